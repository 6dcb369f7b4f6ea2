#include "login/Entry.h"

#include "app/AppEnd.h"
#include "base/AppError.h"
#include "app/Failure.h"
#include "app/Forms.h"
#include "app/PlatformLinks.h"
#include "app/PrivateFiles.h"
#include "base/ProgramDir.h"
#include "app/Settings.h"
#include "app/State.h"
#include "login/frmLicense.h"
#include "login/frmOpenLogin.h"
#include "platform/db/Database.h"
#include "platform/dialogs/Dialogs.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace Globals {

bool Main()
{
    App::connectPlatform();
    try {
        // A wrong link would store every database as plain text: refuse to start.
        Db::Database::cipherVersion();

        App::provideProgramFiles();

        if (!App::Settings::licenseAccepted()) {
            if (!QFile::exists(App::programFile("license.txt"))) {
                Dialogs::msgBox(QStringLiteral("The licence agreement (license.txt) is missing from the program "
                                               "directory %1. Please reinstall Quillet, or write to "
                                               "support@quillet.example.org for help.")
                                    .arg(App::programDir()));
                App::End(1);
                return false;
            }
            Forms::showModal<frmLicense>(nullptr);
            if (App::hasEnded())
                return false;
        }
        App::Settings::setLicenseAccepted();

        frmOpenLogin* login = Forms::get<frmOpenLogin>();
        if (App::hasEnded())
            return false; // its login database could not be opened
        login->show();
        login->activateWindow();
        return !App::hasEnded();
    } catch (const AppError& e) {
        Dialogs::msgBox(QStringLiteral("Quillet could not start: ") + e.description);
    } catch (const std::exception& e) {
        Dialogs::msgBox(QStringLiteral("Quillet could not start: ") + QString::fromUtf8(e.what()));
    }
    App::End(1);
    return false;
}

namespace {
// A display to show windows on: a desktop session, or a Qt platform named outright
// (QT_QPA_PLATFORM, -platform).
bool haveDisplay(int argc, char** argv)
{
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(v))
            return true;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    return false;
}
} // namespace

int Main(int argc, char** argv)
{
    App::restrictNewFiles();
    // Qt would abort with advice to reinstall the application: say what is missing.
    if (!haveDisplay(argc, argv)) {
        std::fputs("Quillet needs a desktop session (X11 or Wayland, DISPLAY or WAYLAND_DISPLAY); on a machine "
                   "without one, run it as: xvfb-run ./quillet\n",
                   stderr);
        return 1;
    }
    // The web view's sandbox cannot run as root; ordinary users keep it.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The web view shares its rendering context with the rest of the program.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillet"));
    QApplication::setApplicationVersion(QStringLiteral("%1.%2.%3").arg(App::VersionMajor).arg(App::VersionMinor).arg(App::VersionRevision));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/quillet.png")));
    CRLF = QStringLiteral("\r\n");
    App::guardSessionFiles();
    const bool started = Main();
    // The main loop would start afresh after a signal that came during the start.
    if (App::signalExitCode() == 0 && !started)
        return 1;
    const int code = App::signalExitCode() != 0 ? App::signalExitCode() : app.exec();
    // The windows still standing (and the browser pages in them, before their
    // profiles) go while the web engine still runs.
    Forms::destroyAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return code;
}

} // namespace Globals
