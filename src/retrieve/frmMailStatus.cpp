#include "retrieve/frmMailStatus.h"

#include "app/Failure.h"
#include "app/MailStuff.h"
#include "app/State.h"
#include "mainwin/frmMain.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/dialup/DialupControl.h"
#include "platform/mail/MailControl.h"
#include "platform/layout/twips.h"
#include "retrieve/ReceivedHeaders.h"
#include "retrieve/RetrievalEnd.h"
#include "retrieve/frmPassword.h"
#include "store/MailDB.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>

#include <optional>

using namespace Globals;

// True while the message in hand has had just its headers requested. It tells fetchStep what has
// arrived and GetNextMessage whether to move on to a new number.
bool frmMailStatus::CheckingHeaders = false;
// The result of the last header check; while set, fetchStep does not store the message in hand.
bool frmMailStatus::DuplicateFound = false;
// Starts as the server's message count and drops by one for each duplicate found. What is left at
// disconnect decides between "NEW MAIL" and "old mail".
int16_t frmMailStatus::NewMessageCount = 0;

namespace {

frmMain* mainWindow() { return Forms::get<frmMain>(); }

// A step of the mail control's Done: a failure is shown and logged, and the
// handler goes on with the next step. Returns true when the step succeeded.
void reportStepFailure(const AppError& e)
{
    Dialogs::msgBox(QStringLiteral("Error Getting Mail: ") + e.description + QStringLiteral(", ") +
                    QString::number(e.number));
    MailStuff::LogError(QStringLiteral("frmMailStatus.mMail1_Done"), e.description, e.number);
}

bool doneStep(const std::function<void()>& f, AppError* failure = nullptr)
{
    AppError e;
    if (Failure::capture(f, &e))
        return true;
    if (failure)
        *failure = e;
    reportStepFailure(e);
    return false;
}

} // namespace

frmMailStatus::frmMailStatus()
{
    setObjectName(QStringLiteral("frmMailStatus"));
    setWindowTitle(QStringLiteral("Mail Retrieval Status"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setModal(false);

    Label1 = new QLabel(QStringLiteral("Checking Mailbox "), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(Twips::rect(240, 180, 1860, 255));
    lblCurrentBox = new QLabel(this);
    lblCurrentBox->setObjectName(QStringLiteral("lblCurrentBox"));
    lblCurrentBox->setAlignment(Qt::AlignCenter);
    lblCurrentBox->setGeometry(Twips::rect(2100, 180, 420, 255));
    Label2 = new QLabel(QStringLiteral("of"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setAlignment(Qt::AlignCenter);
    Label2->setGeometry(Twips::rect(2520, 180, 300, 255));
    lblTotalBoxes = new QLabel(this);
    lblTotalBoxes->setObjectName(QStringLiteral("lblTotalBoxes"));
    lblTotalBoxes->setAlignment(Qt::AlignCenter);
    lblTotalBoxes->setGeometry(Twips::rect(2820, 180, 420, 255));

    lblStatus = new StatusLabel(this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setGeometry(Twips::rect(240, 540, 5415, 255));

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setGeometry(Twips::rect(240, 900, 3855, 255));
    lblPercent = new QLabel(this);
    lblPercent->setObjectName(QStringLiteral("lblPercent"));
    lblPercent->setGeometry(Twips::rect(4215, 900, 1440, 255));
    lblPercent->hide();

    lstBoxes = new QListWidget(this);
    lstBoxes->setObjectName(QStringLiteral("lstBoxes"));
    lstBoxes->setGeometry(Twips::rect(240, 1260, 5415, 1455));

    chkClose = new QCheckBox(QStringLiteral("Close when finished."), this);
    chkClose->setObjectName(QStringLiteral("chkClose"));
    chkClose->setToolTip(QStringLiteral("Disconnect after downloading mail and close this window"));
    chkClose->setGeometry(Twips::rect(240, 2835, 2895, 315));

    cmdStop = new QPushButton(this);
    cmdStop->setObjectName(QStringLiteral("cmdStop"));
    cmdStop->setIcon(style()->standardIcon(QStyle::SP_BrowserStop));
    cmdStop->setIconSize(QSize(Twips::toPx(300), Twips::toPx(300)));
    cmdStop->setToolTip(QStringLiteral("Stop"));
    cmdStop->setAutoDefault(false);
    cmdStop->setEnabled(false);
    cmdStop->setGeometry(Twips::rect(3240, 2775, 975, 435));

    cmdClose = new QPushButton(QStringLiteral("Close"), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    cmdClose->setAutoDefault(false);
    cmdClose->setEnabled(false);
    cmdClose->setGeometry(Twips::rect(4440, 2775, 1215, 435));

    setFixedSize(Twips::toPx(5895), Twips::toPx(3390));

    mMail1 = new MailControl(this);
    mMail1->setObjectName(QStringLiteral("mMail1"));
    mMail1->setProtocol(mailProtocolPop3);
    mRAS1 = new DialupControl(this);
    mRAS1->setObjectName(QStringLiteral("mRAS1"));

    // The busy flag is cleared before the handler runs, because the handler may start the next
    // action, which sets it again. Clearing it afterwards would mark that new action as finished.
    // It is cleared even after an unload, when the handler itself is skipped.
    connect(mMail1, &MailControl::Done, this, Failure::handler(QStringLiteral("frmMailStatus.mMail1_Done"), [this] {
                serverBusy_ = false;
                if (!unloaded_)
                    mMail1_Done();
            }));
    connect(mMail1, &MailControl::AsyncError, this,
            Failure::handler(QStringLiteral("frmMailStatus.mMail1_AsyncError"), [this](int code, const QString& message) {
                serverBusy_ = false;
                if (!unloaded_)
                    mMail1_AsyncError(code, message);
            }));
    // Progress may be reported often, so a failure in it is dropped without a message and the
    // transfer goes on.
    connect(mMail1, &MailControl::Progress, this, [this](qint64 n, qint64 d) {
        if (!unloaded_)
            Failure::ignored([&] { mMail1_Progress(n, d); });
    });
    connect(mMail1, &MailControl::Debug, this,
            Failure::handler(QStringLiteral("frmMailStatus.mMail1_Debug"), [this](const QString& m) { mMail1_Debug(m); }));
    // Leaves dialBusy_ false before mRAS1_Done starts the log-on to the mail server, which has its
    // own flag.
    connect(mRAS1, &DialupControl::Done, this, Failure::handler(QStringLiteral("frmMailStatus.mRAS1_Done"), [this] {
                dialBusy_ = false;
                if (!unloaded_)
                    mRAS1_Done();
            }));
    connect(mRAS1, &DialupControl::Progress, this, [this](int state) {
        if (!unloaded_)
            Failure::ignored([&] { mRAS1_Progress(state); });
    });
    connect(mRAS1, &DialupControl::AsyncError, this,
            Failure::handler(QStringLiteral("frmMailStatus.mRAS1_AsyncError"), [this](int code) { mRAS1_AsyncError(code); }));

    connect(cmdClose, &QPushButton::clicked, this,
            Failure::handler(QStringLiteral("frmMailStatus.cmdClose_Click"), [this] { cmdClose_Click(); }));
    connect(cmdStop, &QPushButton::clicked, this,
            Failure::handler(QStringLiteral("frmMailStatus.cmdStop_Click"), [this] { cmdStop_Click(); }));
    connect(chkClose, &QCheckBox::clicked, this,
            Failure::handler(QStringLiteral("frmMailStatus.chkClose_Click"), [this] { chkClose_Click(); }));
    connect(lstBoxes, &QListWidget::itemClicked, this,
            Failure::handler(QStringLiteral("frmMailStatus.lstBoxes_Click"), [this] { lstBoxes_Click(); }));
}

frmMailStatus::~frmMailStatus() = default;

// The target folder is named after the account's e-mail address, so one string serves both uses.
QString frmMailStatus::address() const { return TargetFolder; }

void frmMailStatus::beginRun()
{
    storeHeld_ = false;
    RunAccounts.clear();
    for (int i = 0; i < MailBoxTotal; ++i)
        RunAccounts << SelectedAccounts.value(i);
    RunNext = 0;
    CurrentAccount = 0;
}

// RunNext is the position of the account to take next, not of the one in hand. With two accounts
// it is 1 while the first is checked and 2 during the last, which is why RunNext >= RunTotal()
// means nothing is left.
void frmMailStatus::nextRunAccount()
{
    RunNext = int16_t(RunNext + 1);
    CurrentAccount = RunNext;
}

void frmMailStatus::startMail(int code)
{
    // The copies stored in a session are committed together, durably, before its
    // QUIT (a log-on on a live connection sends one too): only then may the server
    // delete them. When they could not be kept, no QUIT goes.
    if ((code == mailActionConnect || code == mailActionDisconnect) && UserMailDB && UserMailDB->isOpen()) {
        try {
            UserMailDB->commitGroup();
        } catch (...) {
            mMail1->Abandon();
            // The session ends as after its QUIT, with every message still on the server.
            if (code == mailActionDisconnect)
                QTimer::singleShot(0, this, [this] {
                    if (!unloaded_ && MailState == mailStatePopQuit)
                        connectionEndStep();
                });
            throw;
        }
    }
    serverBusy_ = true;
    try {
        mMail1->setAction(code);
    } catch (...) {
        serverBusy_ = false;
        throw;
    }
}

// Follows the same pattern as startMail, with the flag of the dial-up control.
void frmMailStatus::startDial()
{
    dialBusy_ = true;
    try {
        mRAS1->Dial();
    } catch (...) {
        dialBusy_ = false;
        throw;
    }
}

void frmMailStatus::showOwnedByMain()
{
    frmMain* w = mainWindow();
    // Changing a widget's parent resets its window flags and hides it. The flags are passed along
    // to keep it a separate dialog, and show() has to come afterwards.
    if (parentWidget() != w) {
        const Qt::WindowFlags flags = windowFlags();
        setParent(w, flags);
    }
    show();
    raise();
}

// The check box and the Stop button get a pointer of their own because a child's cursor overrides
// the dialog's. Unsetting it makes them follow the dialog again.
void frmMailStatus::setBusyPointer(bool busy)
{
    if (busy) {
        setCursor(Qt::WaitCursor);
        chkClose->setCursor(Qt::BusyCursor);
        cmdStop->setCursor(Qt::BusyCursor);
    } else {
        unsetCursor();
        chkClose->unsetCursor();
        cmdStop->unsetCursor();
    }
}

// ------------------------------------------------------------ the state machine

void frmMailStatus::GetNextMessage()
{
    // With the duplicate check on, this function runs twice for a new message: first for the
    // headers, then for the whole message under the same number. A failing step is shown and
    // logged, and the steps after it still run.
    const auto step = [](const std::function<void()>& f) {
        AppError e;
        if (!Failure::capture(f, &e)) {
            Dialogs::msgBox(e.description);
            MailStuff::LogError(QStringLiteral("frmMailStatus.GetNextMessage"), e.description, e.number);
        }
    };
    frmMain* w = mainWindow();
    step([&] { MailState = mailStateTransfer; });
    step([&] {
        // CheckingHeaders is still true on the second call for a message, so the number stays put.
        // On a first call it moves on, from 0 to 1 for an account's first message.
        if (!CheckingHeaders) {
            ++CurrentMsgNumber;
            // A new message: nothing found for the last one may decide this one's fate.
            DuplicateFound = false;
        }
    });
    const auto text = [&](const char* lead) {
        // The number as Str writes it: one blank in front.
        return QString::fromLatin1(lead) + QLatin1Char(' ') + QString::number(CurrentMsgNumber) + QStringLiteral(" of ") +
               QString::number(mMail1->MessageCount()) + QStringLiteral(" From ") + address();
    };
    // Tested before the steps below change CheckingHeaders, so the first call takes this branch
    // and the second one the other.
    if (NoDuplicates == 1 && !CheckingHeaders) {
        step([&] {
            const QString t = text("Checking Message ");
            w->StatusBar1Panels[0]->setText(t);
            lblStatus->setText(t);
        });
        step([&] { CheckingHeaders = true; });
        step([&] { mMail1->setMessageNumber(QString::number(CurrentMsgNumber)); });
        // Number and flags describe the request and have to be in place before startMail sets it
        // off.
        step([&] { mMail1->setActionFlags(mailFlagFromServer + mailFlagHeadersOnly); });
        step([&] { startMail(mailActionGet); });
    } else {
        // Cleared before the fetch, so that fetchStep takes what arrives as a whole message and
        // stores it.
        step([&] { CheckingHeaders = false; });
        step([&] {
            const QString t = text("Getting Message ");
            w->StatusBar1Panels[0]->setText(t);
            lblStatus->setText(t);
        });
        step([&] { mMail1->setMessageNumber(QString::number(CurrentMsgNumber)); });
        step([&] { mMail1->setActionFlags(mailFlagFromServer); });
        step([&] { startMail(mailActionGet); });
    }
}

// Message numbers start at 1. With 3 messages on the server, number 2 leads on to 3, while after
// number 3 the test 3 < 3 fails and the connection is closed.
void frmMailStatus::nextOrQuit()
{
    if (CurrentMsgNumber < mMail1->MessageCount()) {
        GetNextMessage();
    } else {
        MailState = mailStatePopQuit;
        startMail(mailActionDisconnect);
    }
}

void frmMailStatus::mMail1_Done()
{
    frmMain* w = mainWindow();
    switch (MailState) {
    case mailStatePopConnect:
        deletedThisLogOn_.clear();
        if (resumeAfter_ > 0) {
            doneStep([&] { resumeStep(); });
            break;
        }
        listedIds_.clear();
        numbersRead_.clear();
        listedCount_ = mMail1->MessageCount();
        if (mMail1->MessageCount() > 0) {
            doneStep([&] { MailState = mailStateTransfer; });
            doneStep([&] { CurrentMsgNumber = 0; });
            doneStep([&] { NewMessageCount = int16_t(std::min(mMail1->MessageCount(), 32767)); });
            doneStep([&] { CheckingHeaders = false; });
            doneStep([&] { DuplicateFound = false; });
            doneStep([&] {
                MailStuff::ShowRunStatus(QStringLiteral("There are ") + QLatin1Char(' ') +
                                         QString::number(mMail1->MessageCount()) + QStringLiteral(" messages on server"));
            });
            doneStep([&] { MailStuff::AddFreshMailFolder(address()); });
            doneStep([&] { AccountHadMail[AccountInHand] = 1; });
            doneStep([&] { GetNextMessage(); });
        } else {
            doneStep([&] { MailStuff::ShowRunStatus(QStringLiteral("No mail waiting for ") + address()); });
            doneStep([&] {
                if (AccountHadMail.value(AccountInHand) == 1) {
                    lstBoxes->addItem(address() + QStringLiteral(" has NEW MAIL!"));
                    MailStuff::AddFreshMailFolder(address());
                } else {
                    lstBoxes->addItem(address() + QStringLiteral(" has no mail waiting."));
                }
            });
            doneStep([&] { NewMessageCount = 0; });
            doneStep([&] { MailState = mailStatePopQuit; });
            doneStep([&] { startMail(mailActionDisconnect); });
        }
        break;
    case mailStateTransfer:
        fetchStep();
        break;
    case mailStatePopDelete:
        deletedThisLogOn_ << mMail1->MessageNumber().toInt();
        // Deletions made again after a resumed log-on were counted the first time.
        if (resumeAfter_ > 0) {
            doneStep([&] { resumeStep(); });
            break;
        }
        // Still on record: the deletion takes effect only if the server gets the QUIT,
        // and a connection cut before it leaves the message there. The next complete
        // session's list tells.
        doneStep([&] { nextOrQuit(); });
        break;
    case mailStatePopQuit:
        connectionEndStep();
        break;
    default:
        break;
    }
    (void)w;
}

bool frmMailStatus::duplicateStored(const QString& messageId) const
{
    // A message without a Message-ID is never taken for a copy of another one:
    // skipping it (and deleting it on the server) would lose it. A copy is one in
    // the account's folder or one the account downloaded before and the user has
    // since moved or deleted.
    return MailDB::DownloadedBefore(TargetFolder, messageId);
}

void frmMailStatus::noteListed(const QString& messageId)
{
    if (numbersRead_.contains(CurrentMsgNumber))
        return;
    numbersRead_.insert(CurrentMsgNumber);
    currentId_ = messageId;
    if (!currentId_.isEmpty())
        ++listedIds_[currentId_];
}

void frmMailStatus::storeMessage(const QString& messageId)
{
    mMail1->setActionFlags(mailFlagToText);
    mMail1->setAction(mailActionPut);
    UserMailDB->groupWrites();
    EmailRS->AddNew();
    EmailRS->setField(QStringLiteral("From"), mMail1->From());
    EmailRS->setField(QStringLiteral("Date"), MailStuff::FormatDate(mMail1->Date()));
    EmailRS->setField(QStringLiteral("Subject"), mMail1->Subject());
    EmailRS->setField(QStringLiteral("Folder"), TargetFolder);
    EmailRS->setField(QStringLiteral("FullMessage"), mMail1->MessageText());
    EmailRS->setField(QStringLiteral("Read"), 0);
    EmailRS->setField(QStringLiteral("MessageID"), messageId);
    EmailRS->Update();
    NewMailArrived = 1;
}

bool frmMailStatus::storeStep(const std::function<void()>& f, AppError* failure)
{
    AppError e;
    if (Failure::capture(f, &e))
        return true;
    if (failure)
        *failure = e;
    if (e.number == ErrNo::DbFileInUse || e.number == ErrNo::DbOpenedExclusively) {
        storeHeld_ = true;
        MailStuff::LogError(QStringLiteral("frmMailStatus.mMail1_Done"), e.description, e.number);
        return false;
    }
    reportStepFailure(e);
    return false;
}

void frmMailStatus::stopForHeldStore()
{
    // Every later step would wait for the store and fail again: one box, and the
    // messages not yet saved stay on the server, none of them deleted.
    CheckingHeaders = false;
    doneStep([&] { lblPercent->hide(); });
    Dialogs::msgBox(QStringLiteral("Your mail store is in use by another program, so no more mail is fetched now. "
                                   "The messages not yet saved stay on the server; Get Mail again later."));
    doneStep([&] {
        MailState = mailStatePopQuit;
        startMail(mailActionDisconnect);
    });
}

void frmMailStatus::fetchStep()
{
    frmMain* w = mainWindow();
    // The Message-ID of the message in hand, read once (a walk over its header
    // lines) for every step below; a read that fails is tried again by the next.
    std::optional<QString> id;
    const auto messageId = [&]() -> const QString& {
        if (!id)
            id = MailStuff::GetMessageID(*mMail1);
        return *id;
    };
    Failure::ignored([&] { noteListed(messageId()); });
    storeStep([&] {
        bool there = false;
        if (FoldersRS->RecordCount() > 0) {
            FoldersRS->MoveFirst();
            while (!FoldersRS->isEOF()) {
                if (FoldersRS->text(QStringLiteral("FolderName")) == TargetFolder) {
                    there = true;
                    break;
                }
                FoldersRS->MoveNext();
            }
        }
        if (!there) {
            FoldersRS->AddNew();
            FoldersRS->setField(QStringLiteral("FolderName"), TargetFolder);
            FoldersRS->Update();
        }
    });
    const bool checked = !storeHeld_ && storeStep([&] {
        if (NoDuplicates == 1 && CheckingHeaders) {
            DuplicateFound = false;
            DuplicateFound = duplicateStored(messageId());
            if (DuplicateFound)
                Failure::ignored([&] { MailDB::RecordDownload(TargetFolder, currentId_); });
            if (DuplicateFound) {
                CheckingHeaders = false;
                NewMessageCount = int16_t(NewMessageCount - 1);
                w->StatusBar1Panels[0]->setText(QStringLiteral(
                    "Some messages on the server had been downloaded previously and were not saved again."));
            }
        } else if (NoDuplicates == 0) {
            DuplicateFound = false;
        }
    });
    if (storeHeld_) {
        stopForHeldStore();
        return;
    }
    if (!checked && CheckingHeaders) {
        // Whether it is stored already is unknown: it stays on the server for a later run.
        CheckingHeaders = false;
        doneStep([&] { lblPercent->hide(); });
        doneStep([&] { nextOrQuit(); });
        return;
    }
    bool stored = true;
    AppError storeFailure;
    if (!DuplicateFound && !CheckingHeaders) {
        stored = storeStep([&] { storeMessage(messageId()); }, &storeFailure);
        if (stored)
            Failure::ignored([&] { MailDB::RecordDownload(TargetFolder, currentId_); });
        if (storeHeld_) {
            stopForHeldStore();
            return;
        }
    }
    doneStep([&] { lblPercent->hide(); });
    if (!stored && (storeFailure.number == ErrNo::DbEngine || storeFailure.number == ErrNo::DbReadOnly)) {
        // A full disk or a store that takes no writes refuses every later message
        // too: this account's mail stays on the server for a later run.
        doneStep([&] {
            MailState = mailStatePopQuit;
            startMail(mailActionDisconnect);
        });
        return;
    }
    if (!CheckingHeaders) {
        doneStep([&] {
            // A message that could not be stored keeps its server copy.
            if (stored && AccountDeleteMessage.value(AccountInHand) != 0) {
                MailState = mailStatePopDelete;
                startMail(mailActionDeleteMessage);
            } else {
                nextOrQuit();
            }
        });
    } else {
        doneStep([&] { GetNextMessage(); });
    }
}

bool frmMailStatus::resumeStep()
{
    // A server that committed the failed log-on's deletions after all has fewer
    // messages now, numbered anew: marking the old numbers would hit others.
    if (MailState == mailStatePopConnect && mMail1->MessageCount() < countBeforeResume_)
        deleteAgain_.clear();
    if (!deleteAgain_.isEmpty()) {
        MailState = mailStatePopDelete;
        mMail1->setMessageNumber(QString::number(deleteAgain_.takeFirst()));
        startMail(mailActionDeleteMessage);
        return true;
    }
    CurrentMsgNumber = resumeAfter_;
    resumeAfter_ = 0;
    MailState = mailStateTransfer;
    nextOrQuit();
    return true;
}

void frmMailStatus::skipFailedMessage(const QString& why)
{
    const int failed = CurrentMsgNumber;
    // Short enough for the list; why, in the item's tip (the message box said it too).
    lstBoxes->addItem(address() + QStringLiteral(": message ") + QString::number(failed) +
                      QStringLiteral(" left on the server"));
    lstBoxes->item(lstBoxes->count() - 1)->setToolTip(why);
    CheckingHeaders = false;
    DuplicateFound = false;
    // The log-on ended without committing: its deletions are to be made again.
    deleteAgain_ = deletedThisLogOn_;
    deletedThisLogOn_.clear();
    resumeAfter_ = failed;
    countBeforeResume_ = mMail1->MessageCount();
    // The log-on again sends QUIT: when the copies so far cannot be kept, the
    // session ends here instead, every message still on the server.
    AppError e;
    if (!Failure::capture([] { UserMailDB->commitGroup(); }, &e)) {
        mMail1->Abandon();
        reportStepFailure(e);
        connectionEndStep();
        return;
    }
    MailState = mailStatePopConnect;
    startMail(mailActionConnect);
}

void frmMailStatus::connectionEndStep()
{
    resumeAfter_ = 0;
    deleteAgain_.clear();
    frmMain* w = mainWindow();
    QPointer<frmMailStatus> self(this);
    // Every listed message was read: what the record holds beyond them the server
    // no longer has. The record names accounts by address: another account of this
    // address has its own server, whose list this session did not see.
    bool sharedAddress = false;
    for (int i = 0; i < NumAccounts; ++i)
        if (i != AccountInHand && AccountEmailAddress.value(i).compare(address(), Qt::CaseInsensitive) == 0)
            sharedAddress = true;
    if (numbersRead_.size() == listedCount_ && !storeHeld_ && !sharedAddress) {
        const QList<QString> ids = listedIds_.keys();
        Failure::logged(QStringLiteral("frmMailStatus.ForgetDownloads"),
                        [&] { MailDB::ForgetDownloadsExcept(address(), QSet<QString>(ids.begin(), ids.end())); });
    }
    doneStep([&] { MailState = mailStateIdle; });
    doneStep([&] {
        if (NewMessageCount > 0) {
            lstBoxes->addItem(address() + QStringLiteral(" has NEW MAIL!"));
            NewMessageCount = 0;
        } else if (AccountHadMail.value(AccountInHand) == 1 && NewMessageCount == 0) {
            lstBoxes->addItem(address() + QStringLiteral(" has old mail on server."));
        }
    });
    // A store held elsewhere is left alone for the rest of the run.
    if (!storeHeld_)
        doneStep([&] { w->LoadFolderCombo(); });
    bool nextAccount = false;
    doneStep([&] {
        if (RunNext < RunTotal() && !storeHeld_) {
            nextAccount = true;
            w->RetrieveMail();
        }
    });
    // Each end-of-run step and the close when done are steps of their own: a
    // failing one (a held store while the folder is listed again) leaves the rest
    // to run, so Stop is disabled and the window still closes.
    if (!nextAccount)
        MailStuff::EndOfRunSteps([](const std::function<void()>& f) { doneStep(f); }, !storeHeld_);
    doneStep([&] {
        if (nextAccount)
            return;
        if (chkClose->isChecked()) {
            NewMailArrived = 0;
            MailStuff::ClearBoxFlags();
            cmdClose->setEnabled(false);
            if (chkClose->text() == QLatin1String("Disconnect when done."))
                Forms::unload(this);
            else
                hide();
            w->activateWindow();
        }
    });
    doneStep([&] {
        w->unsetCursor();
        if (self)
            setBusyPointer(false);
    });
}

void frmMailStatus::mMail1_AsyncError(int, const QString& ErrorMessage)
{
    AppError e;
    const bool ok = Failure::capture(
        [&] {
            const bool logOn = MailState == mailStatePopConnect;
            const bool resuming = resumeAfter_ > 0;
            if (logOn) {
                resumeAfter_ = 0;
                deleteAgain_.clear();
            }
            Dialogs::msgBox(ErrorMessage);
            // One message that does not come (cut, too large, stalled, refused) must
            // not keep the rest of the mailbox from coming, run after run.
            if (!resuming && (MailState == mailStateTransfer || MailState == mailStatePopDelete) &&
                CurrentMsgNumber > 0) {
                skipFailedMessage(ErrorMessage);
                return;
            }
            if (ErrorMessage != QLatin1String("Invalid password.")) {
                // A log-on that failed (the server unreachable, or refusing for
                // another cause) leaves this account out: one server that is down
                // must not keep the mail of the others from coming in. A failure
                // during a transfer waits where it stopped until Stop.
                if (logOn) {
                    setBusyPointer(false);
                    mainWindow()->unsetCursor();
                    if (RunNext < RunTotal())
                        mainWindow()->RetrieveMail();
                    else
                        MailStuff::FinishRetrieval();
                }
                return;
            }
            QString answer;
            {
                PromptOpen prompt(this);
                answer = frmPassword::ask(QStringLiteral("Please Enter Your Password for ") + address(), this);
            }
            if (!answer.isEmpty()) {
                mMail1->setHost(AccountPOPServer.value(AccountInHand));
                mMail1->setUserName(AccountUserName.value(AccountInHand));
                mMail1->setPassword(answer);
                startMail(mailActionConnect);
                return;
            }
            if (RunNext >= RunTotal()) {
                MailStuff::FinishRetrieval();
                return;
            }
            AccountInHand = RunAccounts.value(RunNext);
            nextRunAccount();
            TargetFolder = AccountEmailAddress.value(AccountInHand);
            mMail1->setHost(AccountPOPServer.value(AccountInHand));
            mMail1->setUserName(AccountUserName.value(AccountInHand));
            mMail1->setPassword(AccountPassword.value(AccountInHand));
            startMail(mailActionConnect);
        },
        &e);
    if (!ok) {
        Dialogs::msgBox(e.description);
        MailStuff::LogError(QStringLiteral("frmMailStatus.mMail1_AsyncError"), e.description, e.number);
        Forms::unload(this);
    }
}

void frmMailStatus::mMail1_Progress(qint64 Numerator, qint64 Denominator)
{
    // Without a total there is nothing to divide by, so the display is reset.
    if (Denominator == 0) {
        ProgressBar1->setValue(0);
        lblPercent->hide();
        return;
    }
    // Worked out in floating point and then cut to a whole number, less one: 50 of 200 gives 24,
    // and a complete 200 of 200 gives 99. A result of 0 or below, as for 1 of 100, leaves the
    // display unchanged.
    const qint64 p = qint64(double(Numerator) / double(Denominator) * 100.0) - 1;
    if (p > 0 && p < 100) {
        ProgressBar1->setValue(int(p));
        lblPercent->setText(QString::number(p) + QStringLiteral("% downloaded"));
        lblPercent->show();
    } else if (p >= 100) {
        lblPercent->setText(QStringLiteral("100% downloaded"));
    }
}

void frmMailStatus::mMail1_Debug(const QString&) {}

// ------------------------------------------------------------ dial-up events

void frmMailStatus::mRAS1_Done()
{
    // The mail log-on waits for an established connection; a Done in another state is ignored.
    if (mRAS1->ConnectionState() != DialupControl::StateConnected)
        return;
    AppError e;
    // A start that fails is shown to the user, and the window stays open with Stop and Close as
    // they were.
    if (!Failure::capture([&] { startMail(mailActionConnect); }, &e))
        Dialogs::msgBox(QStringLiteral("Error connecting: ") + e.description + QStringLiteral(", ") +
                        QString::number(e.number));
}

void frmMailStatus::mRAS1_Progress(int ConnectState)
{
    if (ConnectState == DialupControl::StateConnectDevice)
        lblStatus->setText(QStringLiteral("Dialing ") + mRAS1->EntryName());
    else
        lblStatus->setText(mRAS1->StateText());
    // A lost line gives the window back to the user: Stop goes off, Close comes on, and the busy
    // pointers are removed.
    if (ConnectState == DialupControl::StateDisconnected) {
        cmdStop->setEnabled(false);
        cmdClose->setEnabled(true);
        setBusyPointer(false);
        mainWindow()->unsetCursor();
    }
}

void frmMailStatus::mRAS1_AsyncError(int) {}

// ------------------------------------------------------------ window handlers

void frmMailStatus::Form_Activate()
{
    if (!ConfigRS)
        return;
    // A null or negative value leaves the box as it is. setChecked does not emit clicked, so
    // restoring the choice does not run chkClose_Click and write it back to Config.
    const Db::Value closeStatus = ConfigRS->field(QStringLiteral("CloseStatus"));
    if (!closeStatus.isNull() && closeStatus.toInt() > -1)
        chkClose->setChecked(closeStatus.toInt() != 0);
    // The disconnect setting ticks the box whatever CloseStatus says. The caption set here is also
    // what connectionEndStep compares to decide whether to unload.
    if (ConfigRS->integer(QStringLiteral("Disconnect")) == 1) {
        chkClose->setText(QStringLiteral("Disconnect when done."));
        chkClose->setChecked(true);
    } else {
        chkClose->setText(QStringLiteral("Close when done."));
    }
}

void frmMailStatus::chkClose_Click()
{
    ConfigRS->Edit();
    ConfigRS->setField(QStringLiteral("CloseStatus"), chkClose->isChecked() ? 1 : 0);
    ConfigRS->Update();
}

// Hides the window and does not unload it, so the rows in lstBoxes are there when it is shown
// again. The new-mail marks are cleared because the user has now seen them.
void frmMailStatus::cmdClose_Click()
{
    NewMailArrived = 0;
    MailStuff::ClearBoxFlags();
    cmdClose->setEnabled(false);
    hide();
    mainWindow()->activateWindow();
}

void frmMailStatus::cmdStop_Click()
{
    // Idle comes first, so that nothing treats the transfer as still running while the window goes
    // away.
    MailState = mailStateIdle;
    Forms::unload(this);
}

void frmMailStatus::reject()
{
    // Esc acts as the close box; a code-driven unload passes through.
    if (Forms::isLoaded<frmMailStatus>() && Forms::get<frmMailStatus>() == this && !unloaded_) {
        close();
        return;
    }
    // Reached once Form_Unload has set unloaded_, or when this object is not the loaded status
    // window.
    QDialog::reject();
}

// Has a say just when the user closes the window; an unload from code, such as the one in
// cmdStop_Click, is not questioned.
void frmMailStatus::Form_QueryUnload(bool& cancel, int unloadMode)
{
    if (unloadMode != vbFormControlMenu)
        return;
    if (MailState != mailStateIdle) {
        Dialogs::msgBox(QStringLiteral("Mail Operation in progress. To cancel press the Stop button."));
        cancel = true;
        return;
    }
    // The question is put just while the dial-up line is connected. Answering No cancels the
    // unload and hides the window, so the dial-up control it owns lives on.
    if (mRAS1->ConnectionState() == DialupControl::StateConnected &&
        Dialogs::msgBox(QStringLiteral("Do you want to close your internet connection?"), Dialogs::vbYesNo,
                        QStringLiteral("Disconnect?")) == Dialogs::vbNo) {
        cancel = true;
        hide();
    }
}

void frmMailStatus::Form_Unload(bool&)
{
    // Nothing of the abandoned transfer may reach the handlers any more.
    unloaded_ = true;
    mMail1->disconnect(this);
    mRAS1->disconnect(this);
    // The connection goes without QUIT; what was stored is kept.
    Failure::ignored([] {
        if (UserMailDB && UserMailDB->isOpen())
            UserMailDB->commitGroup();
    });
    if (Forms::isLoaded<frmMain>()) {
        frmMain* w = mainWindow();
        w->activateWindow();
        MailStuff::ClearBoxFlags();
        w->unsetCursor();
    }
}

// Opens the folder of the clicked account in the main window. The rows begin with the account's
// address, as in "<address> has NEW MAIL!", so the part before the first blank is the folder name.
void frmMailStatus::lstBoxes_Click()
{
    QListWidgetItem* item = lstBoxes->currentItem();
    if (!item)
        return;
    QString text = item->text();
    const qsizetype blank = text.indexOf(QLatin1Char(' '));
    if (blank >= 0)
        text = text.left(blank);
    // If no folder has that name, the current one is kept and listed again.
    CurrentFolderNode = MailStuff::FolderNodeNamed(text, CurrentFolderNode);
    MailStuff::SelectAndShowFolderNode(CurrentFolderNode);
    NewMailArrived = 0;
    MailStuff::ClearBoxFlags();
    mainWindow()->activateWindow();
}
