#include "compose/frmSendingMail.h"

#include "app/Failure.h"
#include "base/ProgramDir.h"
#include "app/State.h"
#include "compose/frmNewMail.h"
#include "mainwin/frmMain.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/dialup/DialupControl.h"
#include "platform/mail/MailControl.h"
#include "platform/layout/twips.h"

#include <QAction>
#include <QDateTime>
#include <QLabel>
#include <QSaveFile>
#include <QPushButton>
#include <QTreeWidget>

using namespace Globals;

frmSendingMail::frmSendingMail()
{
    setObjectName(QStringLiteral("frmSendingMail"));
    setWindowTitle(QStringLiteral("Sending Mail"));
    setModal(false);

    lblStatus = new QLabel(this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setFrameShape(QFrame::Panel);
    lblStatus->setFrameShadow(QFrame::Sunken);
    // Server names and dial-up texts are shown as they come, never read as rich text.
    lblStatus->setTextFormat(Qt::PlainText);
    lblStatus->setGeometry(Twips::rect(120, 120, 4335, 315));

    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    // Keeps Enter from pressing Cancel, which a dialog's button would otherwise do by default.
    cmdCancel->setAutoDefault(false);
    cmdCancel->setGeometry(Twips::rect(1680, 600, 1215, 375));

    setFixedSize(Twips::toPx(4575), Twips::toPx(1095));

    mMail1 = new MailControl(this);
    mMail1->setObjectName(QStringLiteral("mMail1"));
    mMail1->setProtocol(mailProtocolSmtp);
    mRAS1 = new DialupControl(this);
    mRAS1->setObjectName(QStringLiteral("mRAS1"));

    // Each event goes through Failure::handler, which is given the name of the handler it stands
    // for.
    connect(mMail1, &MailControl::Done, this,
            Failure::handler(QStringLiteral("frmSendingMail.mMail1_Done"), [this] { mMail1_Done(); }));
    connect(mMail1, &MailControl::AsyncError, this,
            Failure::handler(QStringLiteral("frmSendingMail.mMail1_AsyncError"),
                             [this](int code, const QString& message) { mMail1_AsyncError(code, message); }));
    connect(mMail1, &MailControl::Debug, this,
            Failure::handler(QStringLiteral("frmSendingMail.mMail1_Debug"), [this](const QString& m) { mMail1_Debug(m); }));
    connect(mRAS1, &DialupControl::Done, this,
            Failure::handler(QStringLiteral("frmSendingMail.mRAS1_Done"), [this] { mRAS1_Done(); }));
    connect(mRAS1, &DialupControl::Progress, this,
            Failure::handler(QStringLiteral("frmSendingMail.mRAS1_Progress"), [this](int state) { mRAS1_Progress(state); }));
    connect(cmdCancel, &QPushButton::clicked, this,
            Failure::handler(QStringLiteral("frmSendingMail.cmdCancel_Click"), [this] { cmdCancel_Click(); }));
}

frmSendingMail::~frmSendingMail() = default;

void frmSendingMail::Form_Load()
{
    // A mark left by an earlier send must not keep the compose window open after this one
    // succeeds.
    KeepCompose = 0;
    mMail1->setDebugLevel(1);
}

bool frmSendingMail::Busy()
{
    return Forms::isLoaded<frmSendingMail>() && Forms::get<frmSendingMail>()->SendState != mailStateIdle;
}

void frmSendingMail::Form_Unload(bool& cancel)
{
    // Stop, Cancel or a refused send: the attachments go with this control, so the
    // compose window takes a copy for its next try.
    frmNewMail* compose = Owner ? Owner.data() : (Forms::isLoaded<frmNewMail>() ? Forms::get<frmNewMail>() : nullptr);
    // Stopped while the reply to QUIT was awaited: the server has the message and
    // its copy is in "Sent", so it ends as sent. Left open, its window would send
    // it again.
    if (Owner && accepted_ && stored_ && KeepCompose != 1)
        Failure::ignored([&] { Forms::unload(Owner.data(), vbFormCode); });
    else if (compose)
        Failure::ignored([&] { compose->KeepAttachments(mMail1); });
    const bool wasBusy = SendState != mailStateIdle;
    SendState = mailStateIdle;
    if (wasBusy)
        emit SendEnded();
}


// Only the latest line is kept. mMail1_AsyncError quotes it as the server's answer and writes it
// to the log.
void frmSendingMail::mMail1_Debug(const QString& Message) { LastDebugMessage = Message; }

namespace {

QString nowText() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

} // namespace

void frmSendingMail::MoveToTrash(const QByteArray& row, const QString& folder)
{
    Db::RecordsetPtr rs = UserMailDB->openTable(QStringLiteral("Email"));
    AppError gone;
    if (!Failure::capture([&] { rs->setBookmark(row); }, &gone))
        return; // deleted meanwhile
    if (rs->text(QStringLiteral("Folder")).compare(folder, Qt::CaseInsensitive) != 0)
        return;
    rs->Edit();
    rs->setField(QStringLiteral("Folder"), QStringLiteral("Trash"));
    rs->Update();
}

void frmSendingMail::StoreMessage(MailControl* m, const QString& folder)
{
    EmailRS->AddNew();
    EmailRS->setField(QStringLiteral("From"), m->From());
    EmailRS->setField(QStringLiteral("Date"), m->Date());
    EmailRS->setField(QStringLiteral("Subject"), m->Subject());
    EmailRS->setField(QStringLiteral("Folder"), folder);
    EmailRS->setField(QStringLiteral("FullMessage"), m->MessageText());
    EmailRS->setField(QStringLiteral("Read"), 0);
    EmailRS->Update();
}

void frmSendingMail::ShowMoved(const QString& folder)
{
    if (!Forms::isLoaded<frmMain>())
        return;
    frmMain* w = Forms::get<frmMain>();
    QTreeWidgetItem* current = w->tvwFolders->currentItem();
    const bool listed = current && frmMain::FolderName(current).compare(folder, Qt::CaseInsensitive) == 0;
    const int16_t node = current ? w->ExtractTVWKey(current) : CurrentFolderNode;
    w->LoadFolderCombo();
    if (QTreeWidgetItem* n = w->tvwFolders->topLevelItem(node - 1))
        w->tvwFolders->setCurrentItem(n);
    // Listed, the message would still be offered for sending again.
    if (listed)
        MailStuff::ShowSelectedFolder();
}

namespace {

// A step of the connect and send states: a failure is told and the handler goes on.
void doneStep(const std::function<void()>& f)
{
    AppError e;
    if (!Failure::capture(f, &e))
        Dialogs::msgBox(QStringLiteral("Unexpected Error ") + e.description + QLatin1Char(' ') +
                        QString::number(e.number));
}

// A step of the quit handling.
void quitStep(const std::function<void()>& f)
{
    AppError e;
    if (!Failure::capture(f, &e))
        Dialogs::msgBox(QStringLiteral("Error saving message to Sent Folder, ") + e.description + QLatin1Char(' ') +
                        QString::number(e.number));
}

} // namespace

void frmSendingMail::mMail1_Done()
{
    auto composeStatus = [this](const QString& text) {
        if (Owner)
            Owner->setStatusText(text);
    };
    switch (SendState) {
    case mailStateSmtpConnect:
        doneStep([&] {
            if (Owner)
                Owner->setBusyPointer(true);
        });
        doneStep([&] {
            // The host this send went to: the account position may have moved since.
            const QString text = QStringLiteral("Sending to ") + mMail1->Host();
            composeStatus(text);
            lblStatus->setText(text);
        });
        SendState = mailStateTransfer;
        startAction([&] {
            mMail1->setActionFlags(mailFlagToServer);
            mMail1->setAction(mailActionPut);
        });
        break;
    case mailStateTransfer:
        doneStep([&] {
            composeStatus(QStringLiteral("Message Sent"));
            lblStatus->setText(QStringLiteral("Message Sent"));
        });
        accepted_ = true;
        // Delivered from here on: the copy is kept before anything else can fail.
        StoreSentCopy();
        SendState = mailStateSmtpQuit;
        startAction([&] { mMail1->setAction(mailActionDisconnect); });
        break;
    case mailStateSmtpQuit:
        QuitHandling();
        break;
    default:
        break;
    }
}

// Runs an action of the mail control and hands an immediate refusal to mMail1_AsyncError, so that
// it takes the same path as an error arriving later by event.
void frmSendingMail::startAction(const std::function<void()>& f)
{
    AppError e;
    if (Failure::capture(f, &e))
        return;
    // The control refused at once: that is this step's error.
    mMail1_AsyncError(e.number, e.description);
}

void frmSendingMail::StoreSentCopy()
{
    const QByteArray row = SentFromRow;
    const QString folder = SentFromFolder;
    SentFromRow.clear();
    AppError e;
    stored_ = Failure::capture(
        [&] {
            mMail1->setDate(nowText());
            mMail1->setActionFlags(mailFlagToText);
            mMail1->setAction(mailActionPut);
            // One commit for both: never a sent message that is also still queued.
            frmMain::GroupedWrites([&] {
                StoreMessage(mMail1, QStringLiteral("Sent"));
                if (!row.isEmpty())
                    MoveToTrash(row, folder);
            });
        },
        &e);
    if (!stored_) {
        // Delivered all the same: left queued, it would be sent again. The queued
        // copy goes to "Trash" on its own; the compose window keeps the message.
        bool moved = false;
        if (!row.isEmpty())
            moved = Failure::ignored([&] { MoveToTrash(row, folder); });
        Dialogs::msgBox(QStringLiteral("Error saving message to Sent Folder, ") + e.description + QLatin1Char(' ') +
                        QString::number(e.number));
        if (moved)
            Failure::ignored([&] { ShowMoved(folder); });
        return;
    }
    if (!row.isEmpty())
        Failure::ignored([&] { ShowMoved(folder); });
}

void frmSendingMail::QuitHandling()
{
    SendState = mailStateIdle;
    // Only a message whose copy is in "Sent" lets the compose window go; one that
    // was refused, or whose copy could not be stored, stays there with everything
    // the user wrote.
    const bool done = accepted_ && stored_;
    frmNewMail* compose = Owner;
    quitStep([&] {
        if (compose)
            compose->setBusyPointer(false);
    });
    quitStep([&] {
        if (KeepCompose == 1 || !done) {
            // Its attachments are kept when this window goes (Form_Unload).
            KeepCompose = 0;
            if (compose)
                compose->tbStop->setEnabled(false);
        } else if (compose) {
            Forms::unload(compose, vbFormCode);
        }
    });
    accepted_ = stored_ = false;
    Owner = nullptr;
    emit SendEnded();
    quitStep([&] {
        if (mRAS1->ConnectionState() == DialupControl::StateConnected) {
            if (Dialogs::msgBox(QStringLiteral("Do you want to disconnect from the Internet?"), Dialogs::vbYesNo) ==
                Dialogs::vbYes)
                Forms::unload(this, vbFormCode);
            else
                hide();
        } else {
            Forms::unload(this, vbFormCode);
        }
    });
}

void frmSendingMail::mMail1_AsyncError(int ErrorCode, const QString& ErrorMessage)
{
    if (ErrorCode == 20002 && SendState == mailStateSmtpQuit) {
        Dialogs::msgBox(QStringLiteral("The Server responded '") + LastDebugMessage +
                        QStringLiteral("' There may have been an error sending the message."));
    } else if (ErrorCode == 20002) {
        Dialogs::msgBox(QStringLiteral("Unable to send the message. The Server responded; ") + LastDebugMessage);
        KeepCompose = 1;
    } else {
        Dialogs::msgBox(QStringLiteral("Error Sending Mail. ") + ErrorMessage + QStringLiteral(", ") + LastDebugMessage);
    }
    Failure::ignored([&] { WriteErrorLog(ErrorCode, ErrorMessage, LastDebugMessage); });

    if (SendState == mailStateSmtpConnect || SendState == mailStateTransfer) {
        SendState = mailStateSmtpQuit;
        if (Owner)
            Owner->setStatusText(QStringLiteral("Disconnecting"));
        AppError e;
        if (!Failure::capture([&] { mMail1->setAction(mailActionDisconnect); }, &e))
            QuitHandling(); // no disconnect to wait for
    } else if (SendState == mailStateSmtpQuit) {
        QuitHandling();
    }
}

// Each call replaces the whole file, so it holds the latest error only. QSaveFile puts the new
// text in place at the commit; until then the old file stays as it was.
void frmSendingMail::WriteErrorLog(int code, const QString& message, const QString& lastLine)
{
    QSaveFile file(App::programFile(QStringLiteral("errorlog.txt")));
    if (!file.open(QIODevice::WriteOnly))
        return;
    // Four lines: the date between # signs, the code, the message in quotes and the last debug
    // line in quotes. The first two could be "#2024-03-05#" and "20002".
    const QString text = QLatin1Char('#') + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) +
                         QStringLiteral("#\r\n") + QString::number(code) + QStringLiteral("\r\n\"") + message +
                         QStringLiteral("\"\r\n\"") + lastLine + QStringLiteral("\"\r\n");
    file.write(text.toUtf8());
    file.commit();
}

// Continues what startSending began by dialing. MailState was set to the connect step there, so
// the connect asked for here is answered in mMail1_Done as on a network.
void frmSendingMail::mRAS1_Done()
{
    if (mRAS1->ConnectionState() == DialupControl::StateConnected)
        startAction([&] { mMail1->setAction(mailActionConnect); });
}

void frmSendingMail::mRAS1_Progress(int ConnectState)
{
    // Only while dialing is the entry's name shown; the other states use the dial-up control's own
    // text.
    if (ConnectState == DialupControl::StateConnectDevice)
        lblStatus->setText(QStringLiteral("Dialing ") + mRAS1->EntryName());
    else
        lblStatus->setText(mRAS1->StateText());
}

void frmSendingMail::cmdCancel_Click()
{
    if (frmNewMail* c = Owner) {
        c->setBusyPointer(false);
        c->tbStop->setEnabled(false);
        c->setStatusText(QStringLiteral("Stopped while ") + c->statusText());
    }
    Forms::unload(this, vbFormCode);
}

// An unload closes the dialog as well and comes through here. By then the form no longer counts as
// loaded, so it goes to QDialog::reject; without the test it would cancel, and so unload, a second
// time.
void frmSendingMail::reject()
{
    // Esc and the close box cancel; an unload's own closing does not.
    if (Forms::isLoaded<frmSendingMail>() && Forms::get<frmSendingMail>() == this) {
        Failure::unhandled(QStringLiteral("frmSendingMail.cmdCancel_Click"), [this] { cmdCancel_Click(); });
        return;
    }
    QDialog::reject();
}
