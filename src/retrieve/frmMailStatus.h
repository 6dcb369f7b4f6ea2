#pragma once
#include "base/AppError.h"
#include "app/Forms.h"

#include <QDialog>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QSet>
#include <cstdint>
#include <functional>

class QCheckBox;
class QListWidget;
class QProgressBar;
class QPushButton;
class MailControl;
class DialupControl;

// The status line of a run. A run's texts can follow one another within one event
// (the count of messages at once gives way to the first fetch), faster than the
// screen repaints, so the line tells its listeners every text it takes.
class StatusLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    void setText(const QString& text)
    {
        if (text == QLabel::text())
            return;
        QLabel::setText(text);
        emit textChanged(text);
    }
signals:
    void textChanged(const QString& text);
};

// "Mail Retrieval Status": the window in which a retrieval run happens. Its mail
// control carries the POP3 connection of the account in hand; the run's state
// machine lives in that control's events. Its dial-up control dials when a run
// needs a connection. Loaded hidden by the main window's start-up; the starts
// that come from the user show it, the periodic check runs it hidden.
class frmMailStatus : public QDialog, public FormBase {
    Q_OBJECT
public:
    frmMailStatus();
    ~frmMailStatus() override;

    QLabel* Label1;
    QLabel* lblCurrentBox;
    QLabel* Label2;
    QLabel* lblTotalBoxes;
    StatusLabel* lblStatus;
    QListWidget* lstBoxes;
    QPushButton* cmdClose;
    QPushButton* cmdStop;
    QCheckBox* chkClose;
    QProgressBar* ProgressBar1;
    QLabel* lblPercent;
    MailControl* mMail1;
    DialupControl* mRAS1;

    // Kept for as long as the program runs, across closing and loading the window.
    static bool CheckingHeaders;
    static bool DuplicateFound;
    static int16_t NewMessageCount;

    // The account list position of the account in hand; the driver records it when
    // it prepares an account, so that a window changing CurrentAccount meanwhile
    // cannot send one account's mail into another's folder.
    int16_t AccountInHand = 0;

    // The accounts of the run in hand (positions in the account list, in run order)
    // and the place in them of the next account to start, taken when the run starts.
    // Other windows write SelectedAccounts and CurrentAccount (the accounts of the
    // next runs, the compose window's sending account): the run under way keeps its
    // own list and place. CurrentAccount still follows the run's place.
    QList<int16_t> RunAccounts;
    int16_t RunNext = 0;
    int16_t RunTotal() const { return int16_t(RunAccounts.size()); }
    void beginRun();
    // Moves the run's place on by one account.
    void nextRunAccount();

    // A server operation or a dial is under way, or the driver waits in a prompt:
    // a start now would derail it.
    bool RunBusy() const { return serverBusy_ || dialBusy_ || promptOpen; }
    bool promptOpen = false;

    // Starts a server operation of mMail1 (Action := code), tracking that it runs.
    void startMail(int code);
    // Dials EntryName of mRAS1.
    void startDial();

    void GetNextMessage();
    void mMail1_Done();
    void mMail1_AsyncError(int ErrorCode, const QString& ErrorMessage);
    void mMail1_Progress(qint64 Numerator, qint64 Denominator);
    void mMail1_Debug(const QString& Message);
    void mRAS1_Done();
    void mRAS1_Progress(int ConnectState);
    void mRAS1_AsyncError(int ErrorCode);

    void Form_Activate() override;
    void Form_QueryUnload(bool& cancel, int unloadMode) override;
    void Form_Unload(bool& cancel) override;
    void cmdClose_Click();
    void cmdStop_Click();
    void chkClose_Click();
    void lstBoxes_Click();

    // The hourglass over the window; Stop and the check box keep an arrow with
    // an hourglass so they can still be used during a run.
    void setBusyPointer(bool busy);

    // Shows the window (modeless) owned by the main window.
    void showOwnedByMain();

public slots:
    void reject() override; // Esc closes as the close box does

private:
    void fetchStep();
    void connectionEndStep();
    void nextOrQuit();
    void storeMessage(const QString& messageId);
    bool duplicateStored(const QString& messageId) const;
    QString address() const;

    // A message that failed to come is left on the server and the log-on made
    // anew, to go on after it: the failed log-on committed none of its deletions.
    void skipFailedMessage(const QString& why);
    bool resumeStep();
    // What the server lists for the account in hand, as far as this session read
    // it: the Message-IDs (with how many messages carry each) and which message
    // numbers were read. Deleted messages leave the list.
    void noteListed(const QString& messageId);
    // A step of a transfer that uses the store: a store held by another process is
    // not shown here but ends the run (storeHeld_), with stopForHeldStore's one box.
    bool storeStep(const std::function<void()>& f, AppError* failure = nullptr);
    void stopForHeldStore();
    bool storeHeld_ = false;
    QHash<QString, int> listedIds_;
    QSet<int> numbersRead_;
    int listedCount_ = 0;
    QString currentId_;

    bool serverBusy_ = false;
    bool dialBusy_ = false;
    bool unloaded_ = false;
    QList<int> deletedThisLogOn_; // messages marked for deletion in this log-on
    QList<int> deleteAgain_;      // to mark again after a new log-on
    int resumeAfter_ = 0;         // the message that failed: go on after it
    int countBeforeResume_ = 0;   // the mailbox's count in the failed log-on
};

// promptOpen for the guard's lifetime, however the prompt ends (the window may be
// gone by then), as WaitCursor does for the pointer.
class PromptOpen {
public:
    explicit PromptOpen(frmMailStatus* status) : status_(status) { status_->promptOpen = true; }
    ~PromptOpen()
    {
        if (status_)
            status_->promptOpen = false;
    }
    PromptOpen(const PromptOpen&) = delete;
    PromptOpen& operator=(const PromptOpen&) = delete;

private:
    QPointer<frmMailStatus> status_;
};
