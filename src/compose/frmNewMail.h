#pragma once
#include "app/Forms.h"
#include "platform/dialogs/CommonDialog.h"

#include "compose/PartCopy.h"

#include <QMainWindow>
#include <QPointer>
#include <cstdint>

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QToolBar;
class SpellControl;
class MailControl;

// "New Message": the one window in which an outgoing message is written. Other
// windows (reply, forward, address book, about box, the command line) write into
// its public controls directly; SendMail copies them into the sending window's
// mail control, to send now or to queue in "Outbox".
class frmNewMail : public QMainWindow, public FormBase {
    Q_OBJECT
public:
    frmNewMail();
    ~frmNewMail() override;

    // Toolbar: buttons by tag "1" Send, "2" Address Book, "3" Spell Check, "4" Stop.
    QToolBar* Toolbar1;
    QAction* tbSend;
    QAction* tbAddressBook;
    QAction* tbSpellCheck;
    QAction* tbStop;

    QLabel* Label1;
    QComboBox* cmbAccountSelect;
    QPushButton* cmdSigFile;
    QFrame* Frame1;
    QPushButton* cmdMailTo;
    QLineEdit* txtSendTo;
    QPushButton* cmdAddToBook;
    QPushButton* cmdCC;
    QLineEdit* txtCC;
    QPushButton* cmdBCC;
    QLineEdit* txtBCC;
    QLabel* Label3;
    QLineEdit* txtSubject;
    QPushButton* cmdAttachments;
    QLabel* lblAttachments;
    QPlainTextEdit* txtBody;
    QStatusBar* StatusBar1;
    QLabel* StatusPanel1; // panel 1 of the status bar: the sending status text
    CommonDialog CommonDialog1;
    SpellControl* WSpell1 = nullptr;

    QMenu* mnuFile;
    QAction* mnuSendNow;
    QAction* mnuSendLater;
    QAction* mnuClose;
    QMenu* mnuOptions;
    QAction* mnuGeneral;
    QAction* mnuOptSpell;
    QMenu* mnuEncoding;
    QAction* mnuBinHex40;
    QAction* mnuUU;
    QAction* mnuQuotedPrintable;
    QAction* mnuBase64;
    QAction* mnuSpellCheck;
    QMenu* mnuHelp;
    QAction* mnuHelpTopics;
    QAction* mnuHelpAbout;

    // 1 when the last SendMail stopped at one of its tests (no recipient, No to
    // the blank question); Send Later reads it.
    int16_t SendCancelled = 0;

    // Builds the outgoing message from the fields; with intSend 1 also sends it.
    void SendMail(int16_t intSend);
    // Appends the sending account's signature file to the text.
    void AddSigFile();

    // The outgoing message: the sending window's mail control (loading that window
    // hidden), emptied on the first use by a message begun in this window, so
    // nothing of an earlier message stays in it.
    MailControl* OutgoingMessage();
    // Counts a part that MailStuff::AddAttachment added.
    void AttachmentAdded() { ++attachmentCount_; }
    // Takes a copy of the attachments out of a sending control that is about to
    // go (after a refused send), for the next try of this message.
    void KeepAttachments(MailControl* m);
    // A stored message (of "Outbox" or "Sent", the row by its bookmark) to send
    // again: its To, CC, BCC, Subject, text and sending account go into the
    // fields; everything else of it (attachments, forwarded parts) is built into
    // the message as it stands. The row leaves its folder for "Trash" only once the
    // server has accepted the message.
    void LoadQueuedMessage(const QString& fullMessage, const QByteArray& row, const QString& folder);

    // Panel 1 of the status bar.
    QString statusText() const;
    void setStatusText(const QString& text);
    // The window's own pointer while a send runs.
    void setBusyPointer(bool busy);

    void Form_Load() override;
    void Form_Unload(bool& cancel) override;

    void cmbAccountSelect_Click();
    void cmdAttachments_Click();
    void cmdSigFile_Click();
    void cmdMailTo_Click();
    void cmdCC_Click();
    void cmdBCC_Click();
    void cmdAddToBook_Click();
    void txtSendTo_Change();
    void Toolbar1_ButtonClick(QAction* button);
    void mnuSendNow_Click();
    void mnuSendLater_Click();
    void mnuClose_Click();
    void mnuGeneral_Click();
    void mnuOptSpell_Click();
    void mnuSpellCheck_Click();
    void mnuHelpTopics_Click();
    void mnuHelpAbout_Click();
    void mnuEncoding_Click(QAction* item);

signals:
    // Each text of the status bar's first panel, as it is written.
    void StatusTextChanged(const QString& text);

private:
    bool buildMessage(MailControl* m);
    void startSending(MailControl* m);
    void connectStep(MailControl* m);
    // The account list's position of the text in the account box: -1 when the
    // text names no account.
    int selectedAccount() const;
    // This window's message is being sent, or waits for another send to end.
    bool sendingThis() const;
    // The wait for a send of another message: this one follows when it ends.
    void resumeWhenSent();

    bool buildFailed_ = false; // the last SendMail failed while building
    bool newMessage_ = true;   // the sending control still holds what came before
    bool built_ = false;       // an earlier SendMail of this message built it
    bool forwardBuilt_ = false; // ... on the forwarded message
    int attachmentCount_ = 0;  // attachment parts: the last ones of the message
    QList<Compose::PartCopy> kept_; // attachments of a refused send, for a new control
    QPointer<MailControl> control_; // the sending control this message is in
    MailControl* own_ = nullptr;    // holds this message while another one is being sent
    bool waiting_ = false;          // Send Now waits for that send to end
    QString queuedBase_;            // a stored message sent again: all of it but its text
    int queuedText_ = -1;           // ... the part its text is in (-1: none)
    QByteArray queuedRow_;          // ... its row, and the folder it was in
    QString queuedFolder_;
    bool builtOnQueued_ = false;    // the message built is that stored one, sent again

protected:
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};
