// Retrieval runs: the starts ("&Get Mail", the toolbar, the periodic check) and
// the account driver, which prepares one account and starts its log-on or dials.
#include "mainwin/frmMain.h"

#include "app/Failure.h"
#include "app/State.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/dialup/DialupControl.h"
#include "platform/mail/MailControl.h"
#include "retrieve/RetrievalEnd.h"
#include "retrieve/SocketErrorAction.h"
#include "retrieve/frmFreshMail.h"
#include "retrieve/frmMailSelect.h"
#include "retrieve/frmMailStatus.h"
#include "retrieve/frmPassword.h"
#include "retrieve/frmRAS.h"

#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>

using namespace Globals;

namespace {

// A run is under way in the status window (a server operation, a dial, or the
// driver waiting in a prompt): a new start would take its connection away.
bool runBusy() { return Forms::isLoaded<frmMailStatus>() && Forms::get<frmMailStatus>()->RunBusy(); }

} // namespace

void frmMain::initRetrieval()
{
    connect(mnuGetMail, &QAction::triggered, this,
            [this] { Failure::ignored([this] { mnuGetMail_Click(); }); });
    connect(Timer2, &QTimer::timeout, this, Failure::handler(QStringLiteral("frmMain.Timer2_Timer"), [this] { Timer2_Timer(); }));
}

void frmMain::StartRetrievalRun(bool showStatus, bool clearNewMail)
{
    frmMailStatus* status = Forms::get<frmMailStatus>();
    if (showStatus)
        Failure::ignored([&] { status->showOwnedByMain(); });
    Failure::ignored([&] { status->lstBoxes->clear(); });
    Failure::ignored([&] { MailStuff::ClearBoxFlags(); });
    if (clearNewMail)
        Failure::ignored([&] { NewMailArrived = 0; });
    Failure::ignored([&] { status->beginRun(); });
    Failure::ignored([&] { RetrieveMail(); });
}

void frmMain::mnuGetMail_Click()
{
    if (runBusy()) {
        // The run in progress goes on; the user sees it.
        Failure::ignored([&] { Forms::get<frmMailStatus>()->showOwnedByMain(); });
        return;
    }
    Failure::ignored([&] { CurrentAccount = 0; });
    if (MailBoxTotal == 0) {
        Failure::ignored([&] { Dialogs::msgBox(QStringLiteral("Select Accounts to Retrieve First!")); });
        return;
    }
    if (MailBoxTotal < 0)
        return;
    StartRetrievalRun(true, true);
}

void frmMain::Timer2_Timer()
{
    Failure::ignored([&] { Timer2->setInterval(60000); });
    if (CheckInterval == 0) {
        Failure::ignored([&] { Timer2->stop(); });
        return;
    }
    if (CheckTickCount >= CheckInterval) {
        // A check that falls due while a run is in progress is that run.
        if (!runBusy()) {
            Failure::ignored([&] { CurrentAccount = 0; });
            if (MailBoxTotal == 0)
                Failure::ignored([&] { Dialogs::msgBox(QStringLiteral("Select Accounts to Retrieve First!")); });
            else if (MailBoxTotal > 0)
                StartRetrievalRun(false, true);
        }
        CheckTickCount = 0;
    } else {
        CheckTickCount = int16_t(CheckTickCount + 1);
    }
}

void frmMain::SelectAccounts_Click()
{
    frmMailSelect* f = Forms::get<frmMailSelect>();
    f->show();
    f->raise();
    f->activateWindow();
}

void frmMain::FreshMail_Click() { Forms::showModal<frmFreshMail>(this); }

void frmMain::RetrieveMail()
{
    QPointer<frmMailStatus> status = Forms::get<frmMailStatus>();
    // The run's own list and place (beginRun), whatever other windows wrote meanwhile.
    const int16_t account = status->RunAccounts.value(status->RunNext);
    const QString address = AccountEmailAddress.value(account);

    // Step 1: failures here are not handled.
    status->cmdStop->setEnabled(true);
    status->lblTotalBoxes->setText(QString::number(status->RunTotal()));
    status->lblCurrentBox->setText(QString::number(status->RunNext + 1));
    setCursor(Qt::WaitCursor);
    status->setBusyPointer(true);

    const auto normalPointers = [&] {
        unsetCursor();
        if (status)
            status->setBusyPointer(false);
    };
    const auto showStatus = [&](const QString& text) {
        StatusBar1Panels[0]->setText(text);
        if (status)
            status->lblStatus->setText(text);
    };
    const auto stopQuietly = [&] {
        normalPointers();
        showStatus(QString());
        if (status)
            status->hide();
    };

    // Steps 2 to 10 run under one handler: a network failure goes through the
    // table, whose answer says whether the driver goes on with the next step.
    bool stopped = false;
    const auto step = [&](const std::function<void()>& f) {
        if (stopped)
            return;
        AppError e;
        if (Failure::capture(f, &e))
            return;
        if (!ErrNo::isNetwork(e.number)) {
            Dialogs::msgBox(QString::number(e.number) + QStringLiteral(", ") + e.description);
            stopped = true;
            return;
        }
        const std::optional<int> answer = MailStuff::SocketErrorAction(int16_t(e.number));
        if (!answer || *answer == MailStuff::socketGoOn)
            return;
        if (*answer == MailStuff::socketStop) {
            Dialogs::msgBox(e.description + QStringLiteral(", ") + address);
            normalPointers();
            stopped = true;
            return;
        }
        switch (e.number) {
        case ErrNo::NetIsConnected:
            return;
        case ErrNo::NetNotConnected:
            Dialogs::msgBox(QStringLiteral("The current socket has not been connected, please try again."));
            stopQuietly();
            break;
        case ErrNo::NetDisconnected:
            Dialogs::msgBox(QStringLiteral("Socket has been disconnected."));
            stopQuietly();
            break;
        case ErrNo::NetNoDestination:
            stopQuietly();
            break;
        default:
            break;
        }
        stopped = true;
    };

    step([&] { TargetFolder = address; });
    step([&] { showStatus(QStringLiteral("Connecting to ") + address); });

    // The account is left out and the run goes on with the next one, or ends
    // after the last.
    const auto goOnWithNextAccount = [&] {
        normalPointers();
        if (status && status->RunNext < status->RunTotal())
            RetrieveMail();
        else
            MailStuff::FinishRetrieval();
        normalPointers();
    };

    QString password = AccountPassword.value(account);
    bool skipped = false;
    step([&] {
        if (!password.isEmpty())
            return;
        {
            PromptOpen prompt(status);
            password = frmPassword::ask(QStringLiteral("Please Enter Your Password for ") + address, this);
        }
        if (!password.isEmpty())
            return;
        skipped = true;
        normalPointers();
        showStatus(QStringLiteral("Canceling ") + address);
        if (status)
            status->nextRunAccount();
        goOnWithNextAccount();
    });
    if (skipped || stopped)
        return;

    step([&] { MailState = mailStatePopConnect; });
    step([&] {
        status->AccountInHand = account;
        status->mMail1->setHost(AccountPOPServer.value(account));
        status->mMail1->setUserName(AccountUserName.value(account));
        status->mMail1->setPassword(password);
    });
    step([&] { status->nextRunAccount(); });

    bool connected = false;
    step([&] {
        if (Network == 1) {
            connected = true;
            return;
        }
        DialupControl* ras = status->mRAS1;
        const int count = ras->EntryCount();
        // No dial-up entry to offer: the network is whatever the machine has, as on a LAN.
        if (count == 0 && Dialup.isEmpty()) {
            connected = true;
            return;
        }
        for (int i = 0; i < count; ++i) {
            ras->setEntryName(ras->Entries(i));
            if (ras->EntryConnected()) {
                connected = true;
                break;
            }
        }
    });
    if (stopped)
        return;
    // A log-on or a dial whose start failed and was passed over (the table's "go
    // on") leaves nothing to carry the account: the run goes on with the next one
    // instead of waiting for an event that never comes.
    bool started = false;
    const auto startOrGoOn = [&](const std::function<void()>& start) {
        step([&] {
            start();
            started = true;
        });
        if (!started && !stopped && status)
            step([&] { goOnWithNextAccount(); });
    };
    if (connected) {
        startOrGoOn([&] { status->startMail(mailActionConnect); });
        return;
    }
    bool ownConnection = false;
    step([&] { ownConnection = status->mRAS1->ConnectionState() == DialupControl::StateConnected; });
    if (ownConnection) {
        startOrGoOn([&] { status->startMail(mailActionConnect); });
        return;
    }

    bool cancelled = false;
    step([&] {
        DialupControl* ras = status->mRAS1;
        if (!Dialup.isEmpty()) {
            ras->setEntryName(Dialup);
        } else if (ras->EntryCount() == 1) {
            ras->setEntryName(ras->Entries(0));
        } else {
            {
                PromptOpen prompt(status);
                Forms::showModal<frmRAS>(this);
            }
            if (DialupCancelled == 1) {
                DialupCancelled = 0;
                cancelled = true;
            }
        }
    });
    if (cancelled) {
        // The run ends here: no "Connecting to" stays behind it.
        normalPointers();
        StatusBar1Panels[0]->setText(QString());
        return;
    }
    if (stopped || !status)
        return;
    step([&] { status->mRAS1->PrepareDial(); });
    if (stopped || !status)
        return;
    startOrGoOn([&] { status->startDial(); });
}
