// "&Message" > "Export": the shown message to a text file, as a short header with
// the viewer's text lines ("&Formated") or as the stored message ("&RawMail").
#include "mainwin/frmMain.h"

#include "base/AppError.h"
#include "base/ErrorNumbers.h"
#include "app/Failure.h"
#include "app/PrivateFiles.h"
#include "app/State.h"
#include "mainwin/frmMain_viewer.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/mail/MailControl.h"

#include <QAction>
#include <QSaveFile>

using namespace Globals;

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// Replaces the file by the bytes. The old file stays whole until the new one is complete.
void writeExportFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw AppError(ErrNo::PathFileAccess, QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
}

} // namespace

QString frmMain::ExportProposedName(const QString& subject)
{
    QString name = subject.startsWith(QLatin1Char('[')) ? subject.mid(1, subject.size() - 2) : subject;
    name.remove(QLatin1Char(':'));
    return name.left(40);
}

void frmMain::mnuExportType_Click(int Index)
{
    // The message shown, as Reply and Forward read it: Mail1 may stand on an
    // embedded message after the viewer walked the parts.
    std::unique_ptr<MailControl> shown;
    Failure::ignored([&] { shown = LoadShownMessage(); });
    QString subject;
    Failure::ignored([&] {
        if (shown)
            subject = shown->Subject();
    });
    CommonDialog1.Filter = QStringLiteral("Text (*.txt)|*.txt");
    CommonDialog1.DefaultExt = QStringLiteral(".txt");
    CommonDialog1.Flags = CommonDialog::cdlOFNOverwritePrompt | CommonDialog::cdlOFNPlainName;
    CommonDialog1.CancelError = true;
    CommonDialog1.FileName = ExportProposedName(subject);
    // The dialog object is shared with the window's other file commands: they get
    // it back without this command's extension and name rule.
    struct Restore {
        CommonDialog& cd;
        ~Restore()
        {
            cd.DefaultExt.clear();
            cd.Flags = 0;
        }
    } restore{CommonDialog1};
    // A proposal the dialog refuses as a file name gives way to "message.txt" once.
    for (int attempt = 0;; ++attempt) {
        AppError e;
        if (Failure::capture([&] { CommonDialog1.ShowSave(); }, &e))
            break;
        if (e.number == ErrNo::DlgInvalidFileName && attempt == 0) {
            CommonDialog1.FileName = QStringLiteral("message.txt");
            continue;
        }
        // Cancelled, or no file was chosen: nothing to write to.
        return;
    }
    const QString path = CommonDialog1.FileName;
    if (App::isProgramOwnFile(path)) {
        Dialogs::msgBox(App::ownFileRefusal(path, QStringLiteral("a message")));
        return;
    }

    if (Index == 0) {
        QString header;
        Failure::ignored([&] {
            const auto of = [&](QString (MailControl::*get)() const) { return shown ? ((*shown).*get)() : QString(); };
            header = QStringLiteral("From: ") + of(&MailControl::From) + kCrLf + QStringLiteral("To: ")
                     + of(&MailControl::To) + kCrLf + QStringLiteral("Date: ") + of(&MailControl::Date) + kCrLf + kCrLf;
        });
        QString text;
        Failure::ignored([&] {
            for (const QString& line : Viewer::readLines(Viewer::tempFile(QStringLiteral("textm.txt"))))
                text += line + kCrLf;
        });
        // UTF-8, the form of the viewer's work files.
        Failure::ignored([&] { writeExportFile(path, (header + kCrLf + text + kCrLf).toUtf8()); });
    } else if (Index == 1) {
        // The message's own bytes; with no stored message at hand the file is still made, empty.
        QByteArray bytes;
        Failure::ignored([&] {
            if (!EmailRS)
                throw AppError(ErrNo::DbClosed, QStringLiteral("Object variable or With block variable not set"));
            bytes = MailControl::MessageBytes(EmailRS->text(QStringLiteral("FullMessage"))) + "\r\n";
        });
        Failure::ignored([&] { writeExportFile(path, bytes); });
    }
}
