// quillet_otherinstance PROGRAM_DIR USER PASSWORD: the program started a second
// time on the same installation. It logs the user in through the log-in window,
// says "logged in" (or "not logged in: " and the boxes it was shown), and stays
// logged in until its standard input closes.
#include "LoginFixture.h"
#include "Modal.h"
#include "ScriptedDialogs.h"
#include "app/AppEnd.h"

#include <QApplication>
#include <QSettings>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: quillet_otherinstance PROGRAM_DIR USER PASSWORD\n");
        return 2;
    }
    qputenv("QUILLET_HOME", argv[1]);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // The machine-wide settings where the test's program directory keeps them.
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, QString::fromLocal8Bit(argv[1]) + "/system-config");
    App::setEndHook([](int) {});
    TestSupport::installModalGuard();
    TestSupport::ScriptedDialogs dialogs; // boxes answer by themselves
    TestSupport::loadLoginWindow();
    if (TestSupport::logIn(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3])))
        std::printf("logged in\n");
    else
        std::printf("not logged in: %s\n", dialogs.messages().join(" | ").toUtf8().constData());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
