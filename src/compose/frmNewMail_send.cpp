// Building the outgoing message from the compose window's fields, starting its
// send, and Send Now / Send Later.
#include "compose/frmNewMail.h"

#include "app/Failure.h"
#include "base/ProgramDir.h"
#include "app/State.h"
#include "compose/PartCopy.h"
#include "compose/frmSendingMail.h"
#include "mainwin/frmMain.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/dialup/DialupControl.h"
#include "platform/mail/MailControl.h"
#include "retrieve/SocketErrorAction.h"
#include "retrieve/frmRAS.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

using namespace Globals;

namespace {

// CurrentAccount is the shared index into the parallel account lists. An index outside the given
// list, such as -1 when no account is chosen, gives an empty text instead of a read past the
// list's end.
QString account(const QList<QString>& list)
{
    return CurrentAccount >= 0 && CurrentAccount < list.size() ? list[CurrentAccount] : QString();
}

// The local date and time as one text, as the mail control reads it.
QString localNow() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// Year, month, day and the seconds since midnight, run together.
QString messageIdentifier()
{
    // The clock is read once, so that the date and the seconds belong to the same moment even at
    // midnight. Nothing is padded: 5 March 2024 at 01:00:10 is 3610 seconds into the day and gives
    // "2024353610_Quillet".
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const int seconds = now.time().msecsSinceStartOfDay() / 1000;
    return QString::number(d.year()) + QString::number(d.month()) + QString::number(d.day()) +
           QString::number(seconds) + QStringLiteral("_Quillet");
}

// The typed text as the control takes it: CR LF line ends.
QString crlfText(const QString& text)
{
    QString t = text;
    // The order matters. Pairs are folded to LF first, or the next line would turn each CR LF into
    // two breaks; only when LF is the one kind left is it widened. "a CR LF b CR c" becomes "a LF
    // b LF c", then "a CR LF b CR LF c".
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    t.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return t;
}

// Puts the typed text in front of the parts already there. The attachments thus stay the last
// parts of the message, which is where buildMessage looks for them, by attachmentCount_, on the
// next try.
void insertFirstPart(MailControl* m, const QString& body)
{
    m->setPartIndex(0);
    m->setAction(mailActionInsertPart);
    m->setAction(mailActionOpenPart);
    m->setBody(0, body);
    m->setAction(mailActionClosePart);
}

bool hasLineBreak(const QString& s) { return s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n')); }

} // namespace

void frmNewMail::SendMail(int16_t intSend)
{
    SendCancelled = 0;
    buildFailed_ = false;
    const int selected = selectedAccount();
    if (selected >= 0)
        CurrentAccount = int16_t(selected);

    if (txtSendTo->text().isEmpty()) {
        Dialogs::msgBox(QStringLiteral("You must tell me who to send this to!"));
        SendCancelled = 1;
        return;
    }
    // A line break in a field would end its header line and start one of the
    // typist's own.
    if (hasLineBreak(txtSendTo->text()) || hasLineBreak(txtCC->text()) || hasLineBreak(txtBCC->text()) ||
        hasLineBreak(txtSubject->text())) {
        Dialogs::msgBox(QStringLiteral("To, CC, BCC and Subject must each be a single line. Please remove the line "
                                       "break and try again."));
        SendCancelled = 1;
        return;
    }
    if ((txtSubject->text().isEmpty() || txtBody->toPlainText().isEmpty()) &&
        Dialogs::msgBox(QStringLiteral("Subject or Message are blank. Do you really want to send this?"),
                        Dialogs::vbYesNo) == Dialogs::vbNo) {
        SendCancelled = 1;
        return;
    }

    AppError e;
    MailControl* m = nullptr;
    if (!Failure::capture(
            [&] {
                // The text box keeps the line break that ends the text sent.
                QTextCursor end(txtBody->document());
                end.movePosition(QTextCursor::End);
                end.insertText(QStringLiteral("\n"));
                m = OutgoingMessage();
                buildMessage(m);
            },
            &e)) {
        buildFailed_ = true;
        Dialogs::msgBox(e.description + QLatin1Char(' ') + QString::number(e.number));
        return;
    }
    if (intSend != 1)
        return;
    startSending(m);
}

bool frmNewMail::buildMessage(MailControl* m)
{
    const QString body = crlfText(txtBody->toPlainText());
    const bool forward = ForwardPending == 1 || forwardBuilt_;
    const bool queued = !forward && !queuedBase_.isEmpty();
    bool bodyWritten = false;
    // A stored message sent again, also one of text alone that is built afresh.
    builtOnQueued_ = !forward && !queuedRow_.isEmpty();
    if (forward || built_ || queued) {
        // The control is loaded afresh (a forward replaces its message; a second
        // try starts again from the attachments alone), and the attachments the
        // user added go back in after what was loaded.
        const QList<Compose::PartCopy> attachments = Compose::lastParts(m, attachmentCount_);
        if (forward) {
            m->setActionFlags(mailFlagFromFile);
            m->setSourceFile(App::programFile(QStringLiteral("fwd.mml")));
            m->setAction(mailActionGet);
            m->setDate(localNow());
            if (m->PartCount() == 0 && m->ContentType() == QLatin1String("text")) {
                // The typed text goes in front of the forwarded text as the reader
                // saw it; an encoded body is decoded first and the message made
                // afresh around the two, so that no encoding stands over text it
                // does not describe.
                const QString encoding = m->Encoding();
                if (encoding == QLatin1String("base64") || encoding == QLatin1String("quoted-printable")) {
                    m->setAction(mailActionDecodePart);
                    const QString text = crlfText(m->MessageText());
                    const QString date = m->Date();
                    m->setActionFlags(0);
                    m->setMessageText(QString());
                    m->setAction(mailActionGet);
                    m->setDate(date);
                    m->setBody(0, body + text);
                } else {
                    m->setBody(0, body + m->Body(0));
                }
                bodyWritten = true;
            }
        } else if (queued) {
            // A stored message sent again: built on it as it stands, the typed text
            // in place of its own.
            m->setActionFlags(mailFlagFromText);
            m->setMessageText(queuedBase_);
            m->setAction(mailActionGet);
            m->setDate(localNow());
            if (queuedText_ >= 0)
                Compose::replaceText(m, queuedText_, body);
            else
                insertFirstPart(m, body);
            bodyWritten = true;
        } else {
            m->setActionFlags(0);
            m->setMessageText(QString());
            m->setAction(mailActionGet);
        }
        Compose::appendParts(m, attachments);
    }
    m->setTo(txtSendTo->text());
    m->setSubject(txtSubject->text());
    m->setFrom(account(AccountRealName) + QStringLiteral(" <") + account(AccountEmailAddress) + QLatin1Char('>'));
    m->setCc(txtCC->text());
    m->setBcc(txtBCC->text());
    // A message built on a stored one already names its program: the line is ours now.
    int mailerLine = m->HeadersCount();
    for (int i = 0; i < m->HeadersCount(); ++i)
        if (m->Headers(i).startsWith(QLatin1String("X-Mailer:"), Qt::CaseInsensitive)) {
            mailerLine = i;
            break;
        }
    m->setHeaders(mailerLine, QStringLiteral("X-Mailer: Quillet2 %1.%2.%3")
                                         .arg(App::VersionMajor)
                                         .arg(App::VersionMinor)
                                         .arg(App::VersionRevision));
    m->setHost(account(AccountSMTPServer));
    m->setSender(QLatin1Char('"') + account(AccountUserName) + QStringLiteral("\"<") + account(AccountEmailAddress) +
                 QLatin1Char('>'));
    m->setMessageNumber(messageIdentifier());
    // The log-on, for a server that asks for one.
    m->setUserName(account(AccountUserName));
    m->setPassword(account(AccountPassword));

    if (!bodyWritten) {
        // A forwarded message of a single part that is not text (a scanned PDF)
        // follows the typed text as a part of its own.
        if (m->PartCount() > 0 || forward)
            insertFirstPart(m, body);
        else
            m->setBody(0, body);
    }
    if (forward) {
        ForwardPending = 0;
        forwardBuilt_ = true;
    }
    built_ = true;
    return true;
}

void frmNewMail::startSending(MailControl* m)
{
    frmSendingMail* sending = Forms::get<frmSendingMail>();
    if (m != sending->mMail1) {
        // Another message is being sent: this one follows when that send ends.
        waiting_ = true;
        setStatusText(QStringLiteral("Waiting for the message being sent"));
        resumeWhenSent();
        return;
    }
    sending->Owner = this;
    sending->SentFromRow = builtOnQueued_ ? queuedRow_ : QByteArray();
    sending->SentFromFolder = queuedFolder_;
    DialupControl* ras = sending->mRAS1;
    bool stopped = false;
    auto normalPointer = [&] {
        QApplication::restoreOverrideCursor();
        sending->SendState = mailStateIdle;
    };
    // One step of the start, under the network failure table; false ends the call.
    auto step = [&](const std::function<void()>& f) {
        for (;;) {
            AppError e;
            if (Failure::capture(f, &e))
                return true;
            if (!ErrNo::isNetwork(e.number)) {
                Dialogs::msgBox(QString::number(e.number) + QStringLiteral(", ") + e.description);
                sending->SendState = mailStateIdle;
                stopped = true;
                return false;
            }
            const std::optional<int> answer = MailStuff::SocketErrorAction(int16_t(e.number));
            if (!answer || *answer == MailStuff::socketGoOn)
                return true;
            if (*answer == MailStuff::socketStop) {
                normalPointer();
                stopped = true;
                return false;
            }
            switch (e.number) {
            case ErrNo::NetNoDestination: {
                const QString to = Dialogs::inputBox(QStringLiteral("Destination Address?"));
                if (to.isEmpty()) { // Cancel: nothing to try again with
                    normalPointer();
                    stopped = true;
                    return false;
                }
                m->setTo(to);
                continue;
            }
            case ErrNo::NetIsConnected:
                return true;
            case ErrNo::NetNotConnected:
                Dialogs::msgBox(QStringLiteral("The current socket has not been connected, please try again."));
                normalPointer();
                break;
            case ErrNo::NetDisconnected:
                Dialogs::msgBox(QStringLiteral("Socket has been disconnected."));
                normalPointer();
                break;
            default:
                sending->SendState = mailStateIdle;
                break;
            }
            stopped = true;
            return false;
        }
    };
    auto connectNow = [&] { step([&] { m->setAction(mailActionConnect); }); };

    if (!step([&] {
            setBusyPointer(true);
            sending->SendState = mailStateSmtpConnect;
            setStatusText(QStringLiteral("Connecting to ") + account(AccountSMTPServer));
        }))
        return;
    if (Network == 1) {
        connectNow();
        return;
    }
    bool connected = false;
    int entries = 0;
    if (!step([&] {
            entries = ras->EntryCount();
            for (int i = 0; i < entries && !connected; ++i) {
                ras->setEntryName(ras->Entries(i));
                connected = ras->EntryConnected();
            }
        }))
        return;
    if (!connected && ras->ConnectionState() == DialupControl::StateConnected)
        connected = true;
    if (connected) {
        connectNow();
        return;
    }
    if (!step([&] {
            if (!Dialup.isEmpty())
                ras->setEntryName(Dialup);
            else if (entries == 1)
                ras->setEntryName(ras->Entries(0));
            else
                Forms::showModal<frmRAS>(this);
        }))
        return;
    if (DialupCancelled == 1) {
        DialupCancelled = 0;
        sending->SendState = mailStateIdle;
        return;
    }
    if (stopped)
        return;
    step([&] {
        sending->show();
        ras->PrepareDial();
        ras->Dial();
    });
}

bool frmNewMail::sendingThis() const
{
    return waiting_ || (frmSendingMail::Busy() && Forms::get<frmSendingMail>()->Owner == this);
}

void frmNewMail::resumeWhenSent()
{
    frmSendingMail* sending = Forms::get<frmSendingMail>();
    connect(sending, &frmSendingMail::SendEnded, this, [this] {
        // After the ending send has let go of its window.
        QTimer::singleShot(0, this, Failure::handler(QStringLiteral("frmNewMail.SendMail"), [this] {
            if (!waiting_ || frmSendingMail::Busy()) {
                if (waiting_)
                    resumeWhenSent();
                return;
            }
            waiting_ = false;
            // The account of the box, as at Send Now: a retrieval may have moved the
            // current one since.
            const int account = selectedAccount();
            if (account < 0) {
                Dialogs::msgBox(QStringLiteral("Select Account First"));
                tbStop->setEnabled(false);
                setBusyPointer(false);
                return;
            }
            CurrentAccount = int16_t(account);
            MailControl* m = nullptr;
            AppError e;
            if (!Failure::capture(
                    [&] {
                        m = OutgoingMessage();
                        buildMessage(m);
                    },
                    &e)) {
                Dialogs::msgBox(e.description + QLatin1Char(' ') + QString::number(e.number));
                tbStop->setEnabled(false);
                setBusyPointer(false);
                return;
            }
            startSending(m);
            if (!sendingThis()) {
                tbStop->setEnabled(false);
                setBusyPointer(false);
            }
        }));
    }, Qt::SingleShotConnection);
}

void frmNewMail::mnuSendNow_Click()
{
    // One message, one send: a second Send Now while it runs would deliver it twice.
    if (sendingThis())
        return;
    const int account = selectedAccount();
    if (account < 0) {
        Dialogs::msgBox(QStringLiteral("Select Account First"));
        cmbAccountSelect->setFocus();
        return;
    }
    cmbAccountSelect->setCurrentIndex(account);
    tbStop->setEnabled(true);
    SendMail(1);
    // A send that never started leaves nothing to stop, and no pointer to wait on.
    if (!sendingThis()) {
        tbStop->setEnabled(false);
        setBusyPointer(false);
    }
}

void frmNewMail::mnuSendLater_Click()
{
    // Queued while it is being sent, it would go out twice.
    if (frmSendingMail::Busy() && Forms::get<frmSendingMail>()->Owner == this)
        return;
    const int account = selectedAccount();
    if (account < 0) {
        Dialogs::msgBox(QStringLiteral("Select Account First"));
        cmbAccountSelect->setFocus();
        return;
    }
    cmbAccountSelect->setCurrentIndex(account);
    waiting_ = false; // queued instead
    SendMail(0);
    // A message that could not be built stays here with what the user wrote.
    if (SendCancelled == 1 || buildFailed_)
        return;
    MailControl* m = OutgoingMessage();
    m->setDate(localNow());
    m->setActionFlags(mailFlagToText);
    m->setAction(mailActionPut);
    // Queued again, the stored message it was opened from gives way to the new copy.
    const QByteArray replaced = builtOnQueued_ && queuedFolder_.compare(QLatin1String("Outbox"), Qt::CaseInsensitive) == 0
                                    ? queuedRow_
                                    : QByteArray();
    frmMain::GroupedWrites([&] {
        frmSendingMail::StoreMessage(m, QStringLiteral("Outbox"));
        if (!replaced.isEmpty())
            frmSendingMail::MoveToTrash(replaced, queuedFolder_);
    });
    if (!replaced.isEmpty()) {
        Failure::ignored([&] { frmSendingMail::ShowMoved(queuedFolder_); });
    } else if (Forms::isLoaded<frmMain>()) {
        frmMain* w = Forms::get<frmMain>();
        w->LoadFolderCombo();
        if (QTreeWidgetItem* node = w->tvwFolders->topLevelItem(CurrentFolderNode - 1))
            w->tvwFolders->setCurrentItem(node);
    }
    Forms::unload(this, vbFormCode);
}
