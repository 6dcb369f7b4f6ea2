#pragma once
#include "app/Forms.h"

#include <QDialog>
#include <cstdint>
#include <functional>

class QLabel;
class QPushButton;
class MailControl;
class DialupControl;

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

    void Form_Load() override;
    void Form_Unload(bool& cancel) override;

    void mMail1_Done();
    void mMail1_AsyncError(int ErrorCode, const QString& ErrorMessage);
    void mMail1_Debug(const QString& Message);
    void mRAS1_Done();
    void mRAS1_Progress(int ConnectState);
    void cmdCancel_Click();

    // The end of a send: the copy in "Sent", the compose window closed, the
    // connection question.
    void QuitHandling();
    // errorlog.txt in the program directory, replaced by each error.
    static void WriteErrorLog(int code, const QString& message, const QString& lastLine);

public slots:
    void reject() override; // Esc answers as Cancel

private:
    // Starts the next action of mMail1; one the control refuses at once is
    // handled as that step's error.
    void startAction(const std::function<void()>& f);
    bool accepted_ = false; // the server took the message
};
