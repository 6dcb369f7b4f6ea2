/*
 * Independent helpers for the error log, the version text, opening links and documents, and
 * cleaning text. The one state they share is the opener hook, which ShellOpen consults before it
 * turns to the desktop.
 */
#include "app/MailStuff.h"

#include "base/ProgramDir.h"

#include <QDate>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QUrl>

namespace MailStuff {

void LogError(const QString& operation, const QString& description, int32_t number)
{
    QFile log(App::programFile("Errlog.txt"));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
        return; // the entry is lost; logging must never fail its caller
    const QString crlf = QStringLiteral("\r\n");
    QString entry;
    // The date follows the system's short format, so its layout differs between machines.
    entry += QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat) + crlf;
    entry += QString::fromLatin1(App::ProgramTitle) + crlf;
    entry += QStringLiteral("%1.%2.%3").arg(App::VersionMajor).arg(App::VersionMinor).arg(App::VersionRevision) + crlf;
    entry += QStringLiteral("Module: ") + operation + crlf;
    entry += QStringLiteral("Err.Description: ") + description + crlf;
    entry += QStringLiteral("Err.#: ") + QString::number(number) + crlf;
    log.write(entry.toUtf8());
}

QString GetVersionString(int16_t withRevision)
{
    QString v = QStringLiteral("Version %1.%2").arg(App::VersionMajor).arg(App::VersionMinor);
    // Exactly 1 adds the revision; 2 or -1 gives the short form.
    if (withRevision == 1)
        v += QStringLiteral(".%1").arg(App::VersionRevision);
    return v;
}

static void (*g_shellHook)(const QString&) = nullptr;

// The hook stays in force until the next call; nullptr brings the desktop opener back.
void setShellOpenHook(void (*hook)(const QString&)) { g_shellHook = hook; }

void ShellOpen(QWidget*, const QString& target)
{
    if (g_shellHook) {
        g_shellHook(target);
        return;
    }
    // A target is opened as a URL, never passed through a command line.
    QUrl url = QUrl::fromUserInput(target, App::programDir(), QUrl::AssumeLocalFile);
    if (url.isValid())
        QDesktopServices::openUrl(url);
}

// Nothing takes the place of a dropped character: "a\r\nb\tc" becomes "abc".
QString WithoutControlChars(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if (c.category() != QChar::Other_Control)
            out += c;
    return out;
}

} // namespace MailStuff
