// The message commands that hand the shown message to the compose window: reply
// (with its quoting), forward (the whole message travels in fwd.mml), sending a
// stored message again, and the account preselection by the listed folder.
#include "mainwin/frmMain.h"

#include "app/Failure.h"
#include "base/ProgramDir.h"
#include "app/State.h"
#include "compose/frmNewMail.h"
#include "platform/mail/MailControl.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTreeWidget>

using namespace Globals;

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// No message has been shown since the log-in (or the shown one was let go).
bool holdsNoMessage(MailControl& m)
{
    bool none = true;
    Failure::ignored([&] { none = m.HeaderText().isEmpty() && (m.BodyCount() == 0 || m.Body(0).isEmpty()); });
    return none;
}

// The lines of temp/textm.txt, each followed by CR LF; a file that cannot be read
// gives what was read before the failure (nothing at all when it cannot be opened).
QString readQuotedFile()
{
    QFile f(App::programFile(QStringLiteral("temp/textm.txt")));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    QString text;
    while (!f.atEnd()) {
        QByteArray line = f.readLine();
        if (line.isEmpty() && f.error() != QFileDevice::NoError)
            break;
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        text += QString::fromUtf8(line) + kCrLf;
    }
    return text;
}

void showCompose(frmNewMail* compose)
{
    compose->show();
    compose->raise();
    compose->activateWindow();
}

} // namespace

std::unique_ptr<MailControl> frmMain::LoadShownMessage()
{
    if (!Mail1 || holdsNoMessage(*Mail1))
        return nullptr;
    auto m = std::make_unique<MailControl>();
    m->setActionFlags(mailFlagFromText);
    m->setMessageText(ShownMessage);
    m->setAction(mailActionGet);
    return m;
}

QString frmMain::MarkQuotedText(const QString& strText)
{
    if (strText.isEmpty())
        return QString();
    // No length limit: a long text is quoted whole rather than not at all.
    const qsizetype first = strText.at(0).isHighSurrogate() && strText.size() > 1 ? 2 : 1;
    QString text = strText.left(first).toUpper() + strText.mid(first);
    text.replace(kCrLf, kCrLf + QLatin1Char('<'));
    QString from;
    Failure::ignored([&] {
        if (const auto m = LoadShownMessage())
            from = m->From();
    });
    return QStringLiteral("Quoted Message from ") + from + QStringLiteral("---") + kCrLf + kCrLf + QLatin1Char('<') + text;
}

void frmMain::mnuReply_Click()
{
    const auto m = LoadShownMessage();
    if (!m)
        return;
    // Every step is tried; a failing one is skipped.
    QString text;
    Failure::ignored([&] { text = readQuotedFile(); });
    frmNewMail* compose = nullptr;
    Failure::ignored([&] {
        compose = Forms::get<frmNewMail>();
        showCompose(compose);
    });
    if (!compose)
        return;
    Failure::ignored([&] { compose->txtSubject->setText(QStringLiteral("Re: ") + m->Subject()); });
    Failure::ignored([&] { compose->txtSendTo->setText(m->From()); });
    if (QuoteReply == 1)
        Failure::ignored([&] { compose->txtBody->setPlainText(MarkQuotedText(text)); });
    Failure::ignored([&] { PreselectAccount(); });
}

void frmMain::mnuForward_Click()
{
    const auto shown = LoadShownMessage();
    if (!shown)
        return;
    MailControl& m = *shown;
    const QString text = QStringLiteral("[Forwarded Message: ") + m.Subject() + QStringLiteral("]") + kCrLf
                         + QStringLiteral("[From: ") + m.From() + QStringLiteral("]") + kCrLf + QStringLiteral("[To: ")
                         + m.To() + QStringLiteral("]") + kCrLf + QStringLiteral("[Date: ") + m.Date()
                         + QStringLiteral("]") + kCrLf + kCrLf;
    frmNewMail* compose = Forms::get<frmNewMail>();
    showCompose(compose);
    compose->txtSubject->setText(QStringLiteral("[FWD: ") + m.Subject() + QStringLiteral("]"));
    ForwardPending = 1;
    m.setActionFlags(mailFlagToFile);
    m.setTargetFile(App::programFile(QStringLiteral("fwd.mml")));
    m.setAction(mailActionPut);
    PreselectAccount();
    compose->txtBody->setPlainText(text);
}

void frmMain::mnuSendNow_Click()
{
    const auto shown = LoadShownMessage();
    if (!shown)
        return;
    // The shown message's row: it stays where it is until the server has the
    // message, so that a send that never ends loses nothing.
    QByteArray row;
    Failure::ignored([&] {
        if (MessageItem* item = lsvMailHeader->currentItem()) {
            ReachItemRow(item);
            if (EmailRS->text(QStringLiteral("FullMessage")) == ShownMessage)
                row = EmailRS->bookmark();
        }
    });
    QString folder;
    if (QTreeWidgetItem* node = tvwFolders->currentItem())
        folder = FolderName(node);
    frmNewMail* compose = Forms::get<frmNewMail>();
    showCompose(compose);
    compose->LoadQueuedMessage(ShownMessage, row, folder);
    showCompose(compose);
    compose->txtBody->setFocus();
}

void frmMain::PreselectAccount()
{
    QTreeWidgetItem* node = tvwFolders->currentItem();
    if (!node)
        return;
    const QString folder = FolderName(node);
    frmNewMail* compose = Forms::get<frmNewMail>();
    QComboBox* accounts = compose->cmbAccountSelect;
    for (int i = 0; i < accounts->count(); ++i) {
        if (accounts->itemText(i) == folder) {
            accounts->setCurrentIndex(i);
            compose->cmbAccountSelect_Click();
            return;
        }
    }
}

void frmMain::mnuPopReply_Click() { mnuReply_Click(); }
void frmMain::mnuPopForward_Click() { mnuForward_Click(); }
