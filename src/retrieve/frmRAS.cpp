/*
 * Lets the user pick a phone-book entry and passes its name to the dial-up controls that will use
 * it. Loading fills the list from the status window's control; OK and Save write the choice to
 * both controls and unload the window. Declining leaves the entry names alone, but sets
 * DialupCancelled, puts MailState back to idle and unloads the status window too. Cancel and the
 * close box reach that result by separate routines, so a change to one belongs in the other.
 */
#include "retrieve/frmRAS.h"

#include "app/Failure.h"
#include "app/State.h"
#include "mainwin/frmMain_dialup.h"
#include "platform/dialup/DialupControl.h"
#include "platform/layout/twips.h"
#include "retrieve/frmMailStatus.h"

#include <QGuiApplication>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>

using namespace Globals;

frmRAS::frmRAS()
{
    setObjectName(QStringLiteral("frmRAS"));
    setWindowTitle(QStringLiteral("Dial-Up Networking"));

    lstEntries = new QListWidget(this);
    lstEntries->setObjectName(QStringLiteral("lstEntries"));
    lstEntries->setGeometry(Twips::rect(120, 120, 3855, 1815));

    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setDefault(true);
    cmdOK->setGeometry(Twips::rect(120, 2055, 1215, 375));

    cmdSave = new QPushButton(QStringLiteral("Save"), this);
    cmdSave->setObjectName(QStringLiteral("cmdSave"));
    cmdSave->setAutoDefault(false);
    cmdSave->setGeometry(Twips::rect(1440, 2055, 1215, 375));

    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setAutoDefault(false);
    cmdCancel->setGeometry(Twips::rect(2760, 2055, 1215, 375));

    setFixedSize(Twips::toPx(4095), Twips::toPx(2550));
    // Needs the fixed size set above, since rect() supplies half the window's extent. On a 1920 by
    // 1080 area at the origin, a 200 by 100 window goes to (959 - 99, 539 - 49) = (860, 490).
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    connect(cmdOK, &QPushButton::clicked, this,
            Failure::handler(QStringLiteral("frmRAS.cmdOK_Click"), [this] { cmdOK_Click(); }));
    connect(cmdSave, &QPushButton::clicked, this,
            Failure::handler(QStringLiteral("frmRAS.cmdSave_Click"), [this] { cmdSave_Click(); }));
    connect(cmdCancel, &QPushButton::clicked, this,
            Failure::handler(QStringLiteral("frmRAS.cmdCancel_Click"), [this] { cmdCancel_Click(); }));
    connect(lstEntries, &QListWidget::itemDoubleClicked, this,
            Failure::handler(QStringLiteral("frmRAS.lstEntries_DblClick"), [this] { lstEntries_DblClick(); }));
}

void frmRAS::Form_Load()
{
    DialupControl* ras = Forms::get<frmMailStatus>()->mRAS1;
    const int count = ras->EntryCount();
    for (int i = 0; i < count; ++i)
        lstEntries->addItem(ras->Entries(i));
    // A current row from the start lets Enter take the first entry at once.
    if (lstEntries->count() > 0)
        lstEntries->setCurrentRow(0);
    // With an empty phone book there is nothing to choose: only Cancel stays.
    cmdOK->setEnabled(lstEntries->count() > 0);
    cmdSave->setEnabled(lstEntries->count() > 0);
}

// On false, name is left untouched, and both callers return with the window still open.
bool frmRAS::chosen(QString* name) const
{
    QListWidgetItem* item = lstEntries->currentItem();
    if (!item)
        return false;
    *name = item->text();
    return true;
}

void frmRAS::cmdOK_Click()
{
    QString entry;
    if (!chosen(&entry))
        return;
    Forms::get<frmMailStatus>()->mRAS1->setEntryName(entry);
    DialupStandIn::sendingWindowRAS().setEntryName(entry);
    Forms::unload(this);
}

void frmRAS::lstEntries_DblClick() { cmdOK_Click(); }

void frmRAS::cmdSave_Click()
{
    QString entry;
    if (!chosen(&entry))
        return;
    Forms::get<frmMailStatus>()->mRAS1->setEntryName(entry);
    DialupStandIn::sendingWindowRAS().setEntryName(entry);
    // The global serves the running program and the record keeps the choice; both change together
    // so that they agree.
    Dialup = entry;
    ConfigRS->Edit();
    ConfigRS->setField(QStringLiteral("Dialup"), entry);
    ConfigRS->Update();
    Forms::unload(this);
}

void frmRAS::cmdCancel_Click()
{
    // The state is set before either window unloads, so code run by the unloading already finds
    // the transfer declined.
    DialupCancelled = 1;
    MailState = mailStateIdle;
    Forms::unload(this);
    Forms::unload<frmMailStatus>();
}

void frmRAS::Form_QueryUnload(bool&, int unloadMode)
{
    // The close box declines as Cancel does: nothing may be dialled after it.
    if (unloadMode != vbFormControlMenu)
        return;
    // This window is already closing, so only the status window is unloaded here; cancel is left
    // alone and the close goes on.
    DialupCancelled = 1;
    MailState = mailStateIdle;
    Forms::unload<frmMailStatus>();
}

void frmRAS::reject()
{
    // Only the loaded instance answers as Cancel. Any other one just closes, leaving the
    // transfer's state and the status window as they are.
    if (Forms::isLoaded<frmRAS>() && Forms::get<frmRAS>() == this) {
        Failure::unhandled(QStringLiteral("frmRAS.cmdCancel_Click"), [this] { cmdCancel_Click(); });
        return;
    }
    QDialog::reject();
}
