/*
 * Enters the program as a mail client in the registry store and, if the user agrees, as the
 * desktop's mailto handler. RegisterMailClient() uses the client key's default value as its
 * marker: once that is filled, later calls return at once and the question is not asked again. On
 * a yes it hands the unquoted program path to RegisterDesktopMailHandler(), which writes the
 * desktop entry and then runs xdg-mime.
 */
#include "registry/RegisterMailClient.h"

#include "app/Failure.h"
#include "base/ProgramDir.h"
#include "platform/dialogs/Dialogs.h"
#include "registry/Registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

const QString kClientKey = QStringLiteral("Software\\Clients\\Mail\\Quillet");
const QString kMailKey = QStringLiteral("Software\\Clients\\Mail");
const QString kDesktopFile = QStringLiteral("quillet.desktop");

QString programBaseName() { return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName(); }

// The program path as one argument of a desktop entry's Exec line: quoted, with
// the characters the quoting reserves escaped, then escaped again as a string value.
QString execArgument(const QString& path)
{
    // Two layers of escaping, in this order: for the quoting, then for the string value. A path
    // /opt/a$b becomes "/opt/a\$b" and then "/opt/a\\$b"; a backslash in the path ends up as four.
    QString quoted;
    for (QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    // A single percent sign would start a field code such as %u in the Exec line.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return quoted;
}

} // namespace

namespace MailStuff {

bool RegisterDesktopMailHandler(const QString& programPath)
{
    // A line break in the path would end the Exec line and add lines of its own.
    for (QChar c : programPath)
        if (c.category() == QChar::Other_Control)
            return false;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return false;
    // The text goes to a temporary file that replaces the entry at commit(), so a failure leaves
    // an existing entry whole. A failed write also makes commit() return false, which is why
    // write() is not tested.
    QSaveFile entry(folder + QLatin1Char('/') + kDesktopFile);
    if (!entry.open(QIODevice::WriteOnly))
        return false;
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Quillet\n"
                                        "GenericName=Mail Client\n"
                                        "Comment=Read and write electronic mail\n"
                                        "Exec=%1 m/ %u\n"
                                        "Terminal=false\n"
                                        "Categories=Network;Email;\n"
                                        "MimeType=x-scheme-handler/mailto;\n")
                             .arg(execArgument(programPath));
    entry.write(text.toUtf8());
    if (!entry.commit())
        return false;

    // The desktop's choice of mailto handler; without xdg-utils the entry alone stays.
    QProcess mime;
    mime.start(QStringLiteral("xdg-mime"), {QStringLiteral("default"), kDesktopFile,
                                            QStringLiteral("x-scheme-handler/mailto")});
    // Blocks for up to 5 seconds for the start and 10 for the run. If the tool does not start
    // there is nothing to kill. Its outcome does not change the result, which speaks for the entry
    // alone.
    if (mime.waitForStarted(5000) && !mime.waitForFinished(10000))
        mime.kill();
    return true;
}

void RegisterMailClient()
{
    using namespace Registry;
    const QString program = App::programDir() + QLatin1Char('/') + programBaseName();
    // Quoted so that a path with spaces stays one argument in the registry commands.
    const QString quoted = QLatin1Char('"') + program + QLatin1Char('"');

    const QVariant registered = GetRegValue(kClientKey, QString());
    if (registered.isValid() && !registered.toString().isEmpty())
        return;

    const QString mailto = kClientKey + QStringLiteral("\\Protocals\\Mailto");
    const QString mailtoCommand = mailto + QStringLiteral("\\shell\\open\\command");
    const QString mailtoIcon = mailto + QStringLiteral("\\Defaulticon");
    const QString clientCommand = kClientKey + QStringLiteral("\\shell\\open\\command");
    // Naming the deepest keys is enough, since the missing keys above them, the client key and
    // mailto included, are created too. This must come before the values: SetRegValue() does
    // nothing for a key it cannot open.
    CreateRegKey(mailtoCommand, HKEY_LOCAL_MACHINE);
    CreateRegKey(mailtoIcon, HKEY_LOCAL_MACHINE);
    CreateRegKey(clientCommand, HKEY_LOCAL_MACHINE);

    SetRegValue(mailtoCommand, QString(), quoted, REG_SZ);
    SetRegValue(mailtoIcon, QString(), quoted, REG_SZ);
    SetRegValue(clientCommand, QString(), quoted, REG_SZ);
    // Fills the marker tested above. It follows the commands, so a run cut short before this line
    // is repeated in full, and precedes the question, so a "no" is final too.
    SetRegValue(kClientKey, QString(), QStringLiteral("Quillet"), REG_SZ);
    SetRegValue(mailto, QString(), QStringLiteral("URL:MailTo Protocol"), REG_SZ);
    SetRegValue(mailto, QStringLiteral("URL Pro..."), QString(), REG_SZ);

    if (Dialogs::msgBox(QStringLiteral("Would you like to make Quillet your default mail client for Internet Explorer?"),
                        Dialogs::vbYesNo) == Dialogs::vbYes) {
        SetRegValue(kMailKey, QString(), programBaseName(), REG_SZ);
        Failure::ignored([&] { RegisterDesktopMailHandler(program); });
    }
}

} // namespace MailStuff
