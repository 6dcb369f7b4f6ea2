#pragma once
#include "app/Forms.h"

#include <QDialog>
#include <QPointer>
#include <cstdint>
#include <functional>

class QLabel;
class QPushButton;
class MailControl;
class DialupControl;
class frmNewMail;

// "Sending Mail": owns the mail control that holds and sends the outgoing
// message, and the dial-up control used when a connection must be dialled.
// Hidden while a message is built and sent over an existing connection; the
// send runs in the events of its two controls.
class frmSendingMail : public QDialog, public FormBase {
    Q_OBJECT
public:
    frmSendingMail();
    ~frmSendingMail() override;

    MailControl* mMail1;
    DialupControl* mRAS1;
    QLabel* lblStatus;
    QPushButton* cmdCancel;

    int16_t KeepCompose = 0;
    QString LastDebugMessage;
    // The state of the send (the mailState values of sending). A retrieval has
    // MailState to itself, so the two may run at once.
    int16_t SendState = 0;
    // The compose window whose message this send is; a window opened since is
    // another message and is never touched by this send.
    QPointer<frmNewMail> Owner;
    // The stored row ("Outbox" or "Sent", by bookmark) this message was opened from
    // to be sent again; it goes to "Trash" once the server has the message.
    QByteArray SentFromRow;
    QString SentFromFolder;

    // A send is under way (from its start in SendMail to its quit handling).
    static bool Busy();
    // The stored message a message was made from leaves its folder for "Trash",
    // unless the user has moved or deleted it meanwhile; ShowMoved then shows the
    // folder tree (and the folder, when it is listed) as they now are.
    static void MoveToTrash(const QByteArray& row, const QString& folder);
    // Stores the message that m built as a new, unread message in folder.
    static void StoreMessage(MailControl* m, const QString& folder);
    static void ShowMoved(const QString& folder);

    void Form_Load() override;
    void Form_Unload(bool& cancel) override;

    void mMail1_Done();
    void mMail1_AsyncError(int ErrorCode, const QString& ErrorMessage);
    void mMail1_Debug(const QString& Message);
    void mRAS1_Done();
    void mRAS1_Progress(int ConnectState);
    void cmdCancel_Click();

    // The end of a send: the compose window closed, the connection question.
    void QuitHandling();
    // errorlog.txt in the program directory, replaced by each error.
    static void WriteErrorLog(int code, const QString& message, const QString& lastLine);

signals:
    // The send has ended (its quit handling ran, or the window was unloaded).
    void SendEnded();

public slots:
    void reject() override; // Esc answers as Cancel

private:
    // Starts the next action of mMail1; one the control refuses at once is
    // handled as that step's error.
    void startAction(const std::function<void()>& f);
    // The copy in "Sent" (and the queued copy this message was sent from moved to
    // "Trash"), written as soon as the server has accepted the message.
    void StoreSentCopy();
    bool accepted_ = false; // the server took the message
    bool stored_ = false;   // ... and its copy is in "Sent"
};
