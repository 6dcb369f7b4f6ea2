/*
 * Lets the user choose the accounts for the next retrieval runs and start one. Form_Activate fills
 * the list from the account addresses and marks the stored choice; OK and Get Mail go through
 * takeSelection, which writes MailBoxTotal and SelectedAccounts, the globals that
 * frmMailStatus::beginRun copies for its run. While a run is busy, this window neither starts
 * another nor resets CurrentAccount. A row number serves as the account index, so the list must
 * stay unsorted.
 */
#include "retrieve/frmMailSelect.h"

#include "app/Failure.h"
#include "app/State.h"
#include "mainwin/frmMain.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/layout/twips.h"
#include "retrieve/frmMailStatus.h"

#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>

using namespace Globals;

frmMailSelect::frmMailSelect()
{
    setObjectName(QStringLiteral("frmMailSelect"));
    setWindowTitle(QStringLiteral("Select Mail Boxes"));
    // A fixed tool window: no minimise or maximise button, no taskbar entry.
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    setModal(false);

    Frame1 = new QGroupBox(QStringLiteral("Select Boxes to Retrieve"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(Twips::rect(120, 120, 3975, 3015));

    lstAccountSelect = new QListWidget(Frame1);
    lstAccountSelect->setObjectName(QStringLiteral("lstAccountSelect"));
    lstAccountSelect->setSelectionMode(QAbstractItemView::MultiSelection);
    lstAccountSelect->setGeometry(Twips::rect(120, 300, 3735, 2055));

    cmdSelectAll = new QPushButton(QStringLiteral("Select All"), Frame1);
    cmdSelectAll->setObjectName(QStringLiteral("cmdSelectAll"));
    cmdSelectAll->setAutoDefault(false);
    cmdSelectAll->setGeometry(Twips::rect(240, 2475, 1575, 375));

    cmdSelectNone = new QPushButton(QStringLiteral("Select None"), Frame1);
    cmdSelectNone->setObjectName(QStringLiteral("cmdSelectNone"));
    cmdSelectNone->setAutoDefault(false);
    cmdSelectNone->setGeometry(Twips::rect(2160, 2475, 1575, 375));

    cmdGetMail = new QPushButton(QStringLiteral("Get Mail"), this);
    cmdGetMail->setObjectName(QStringLiteral("cmdGetMail"));
    cmdGetMail->setAutoDefault(false);
    cmdGetMail->setGeometry(Twips::rect(120, 3255, 1215, 375));

    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setDefault(true);
    cmdOK->setGeometry(Twips::rect(1500, 3255, 1215, 375));

    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setAutoDefault(false);
    cmdCancel->setGeometry(Twips::rect(2880, 3255, 1215, 375));

    setFixedSize(Twips::toPx(4215), Twips::toPx(3750));

    // The name passed here labels the handler for Failure: cmdOK_Click becomes
    // "frmMailSelect.cmdOK_Click".
    const auto wire = [this](QPushButton* b, const char* name, void (frmMailSelect::*f)()) {
        connect(b, &QPushButton::clicked, this,
                Failure::handler(QStringLiteral("frmMailSelect.") + QLatin1String(name), [this, f] { (this->*f)(); }));
    };
    wire(cmdSelectAll, "cmdSelectAll_Click", &frmMailSelect::cmdSelectAll_Click);
    wire(cmdSelectNone, "cmdSelectNone_Click", &frmMailSelect::cmdSelectNone_Click);
    wire(cmdGetMail, "cmdGetMail_Click", &frmMailSelect::cmdGetMail_Click);
    wire(cmdOK, "cmdOK_Click", &frmMailSelect::cmdOK_Click);
    wire(cmdCancel, "cmdCancel_Click", &frmMailSelect::cmdCancel_Click);
}

void frmMailSelect::Form_Activate()
{
    // Marks not taken over by OK or Get Mail are dropped here, and the stored choice is shown
    // again.
    lstAccountSelect->clear();
    // value() gives an empty text for a missing address, so row i still stands for account i.
    for (int i = 0; i < NumAccounts; ++i)
        lstAccountSelect->addItem(AccountEmailAddress.value(i));
    AppError e;
    const bool ok = Failure::capture(
        [&] {
            // The first MailBoxTotal elements are the choice. The zeros takeSelection puts after
            // them are padding and would wrongly mark row 0.
            for (int i = 0; i < MailBoxTotal; ++i) {
                if (i >= SelectedAccounts.size())
                    throw AppError(9, QStringLiteral("Subscript out of range"));
                int row = SelectedAccounts.at(i);
                // An index past the end falls back to the last row: with 3 rows, a stored 5 marks
                // row 2. With no rows it becomes -1, which the next check turns into an error.
                if (row >= lstAccountSelect->count())
                    row = lstAccountSelect->count() - 1;
                if (row < 0)
                    throw AppError(381, QStringLiteral("Invalid property array index"));
                lstAccountSelect->item(row)->setSelected(true);
            }
        },
        &e);
    // The failure ends the marking, but rows marked before it stay marked and the window remains
    // usable.
    if (!ok)
        Dialogs::msgBox(QStringLiteral("There is an error with your default accounts."));
}

void frmMailSelect::cmdSelectAll_Click()
{
    // Bounded by both counts, because NumAccounts can differ from the rows listed at the last
    // activation and item() returns null past the end.
    for (int i = 0; i < NumAccounts && i < lstAccountSelect->count(); ++i)
        lstAccountSelect->item(i)->setSelected(true);
}

void frmMailSelect::cmdSelectNone_Click()
{
    for (int i = 0; i < NumAccounts && i < lstAccountSelect->count(); ++i)
        lstAccountSelect->item(i)->setSelected(false);
}

void frmMailSelect::takeSelection()
{
    QList<int16_t> chosen;
    for (int i = 0; i < NumAccounts && i < lstAccountSelect->count(); ++i)
        if (lstAccountSelect->item(i)->isSelected())
            chosen << int16_t(i);
    // Taken before the padding, so it counts chosen accounts and not elements: rows 0 and 2 of 4
    // give MailBoxTotal 2 and the list 0, 2, 0, 0, 0.
    MailBoxTotal = int16_t(chosen.size());
    // Room for every row plus the spare element such lists have.
    chosen.resize(lstAccountSelect->count() + 1, 0);
    SelectedAccounts = chosen;
}

void frmMailSelect::cmdOK_Click()
{
    // Unlike Get Mail, OK accepts an empty choice, which sets MailBoxTotal to 0.
    takeSelection();
    hide();
}

void frmMailSelect::cmdGetMail_Click()
{
    takeSelection();
    // The empty choice is already stored at this point; the window stays open so that accounts can
    // be marked.
    if (MailBoxTotal == 0) {
        Dialogs::msgBox(QStringLiteral("Select Accounts to Retrieve First!"));
        return;
    }
    frmMain* w = Forms::get<frmMain>();
    if (Forms::isLoaded<frmMailStatus>() && Forms::get<frmMailStatus>()->RunBusy()) {
        // The run in progress keeps its own accounts; the choice is for the next runs.
        Forms::get<frmMailStatus>()->showOwnedByMain();
        hide();
        return;
    }
    // A position among the chosen accounts, not an account index: 0 is the first one chosen.
    CurrentAccount = 0;
    w->StartRetrievalRun(true, false);
    hide();
}

// The marks are not read, so MailBoxTotal and SelectedAccounts keep the earlier choice.
void frmMailSelect::cmdCancel_Click()
{
    // A run in progress keeps its place in the list.
    if (!(Forms::isLoaded<frmMailStatus>() && Forms::get<frmMailStatus>()->RunBusy()))
        CurrentAccount = 0;
    hide();
}

void frmMailSelect::reject()
{
    // The base reject() is not needed, since cmdCancel_Click hides the window itself.
    Failure::unhandled(QStringLiteral("frmMailSelect.cmdCancel_Click"), [this] { cmdCancel_Click(); });
}
