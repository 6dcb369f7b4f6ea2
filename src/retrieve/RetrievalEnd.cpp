/*
 * Closes a retrieval run and spreads its new-mail notices over the main window, the status window
 * and the fresh-mail list. EndOfRunSteps sets the run idle, reports completion and, unless told
 * not to, lists the current folder again through SelectAndShowFolderNode; FinishRetrieval adds the
 * saved close choice. AddFreshMailFolder fills the menu and the rows that frmFreshMail shows, and
 * FolderNodeNamed turns such a row back into the node position that SelectAndShowFolderNode takes.
 */
#include "retrieve/RetrievalEnd.h"

#include "app/State.h"
#include "mainwin/frmMain.h"
#include "platform/sound/Sound.h"
#include "retrieve/frmFreshMail.h"
#include "retrieve/frmMailStatus.h"

#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QCheckBox>
#include <QStatusBar>
#include <QTreeWidget>

using namespace Globals;

namespace MailStuff {

int16_t FreshMenuCount = 0;

namespace {
// The main window whose menu FreshMenuCount counts: a new log-in's window starts
// with only its first item, so the count starts again with it.
QPointer<frmMain> g_countedMenuOf;
} // namespace

void ShowRunStatus(const QString& text)
{
    frmMain* w = Forms::get<frmMain>();
    w->StatusBar1Panels[0]->setText(text);
    Forms::get<frmMailStatus>()->lblStatus->setText(text);
}

int16_t FolderNodeNamed(const QString& name, int16_t fallback)
{
    frmMain* w = Forms::get<frmMain>();
    // Top-level nodes alone are compared; a folder nested under another node is not found here.
    for (int i = 0; i < w->tvwFolders->topLevelItemCount(); ++i) {
        QTreeWidgetItem* node = w->tvwFolders->topLevelItem(i);
        if (frmMain::FolderName(node) == name)
            return w->ExtractTVWKey(node);
    }
    return fallback;
}

void SelectAndShowFolderNode(int16_t node)
{
    frmMain* w = Forms::get<frmMain>();
    QTreeWidgetItem* found = nullptr;
    for (int i = 0; i < w->tvwFolders->topLevelItemCount() && !found; ++i)
        if (w->ExtractTVWKey(w->tvwFolders->topLevelItem(i)) == node)
            found = w->tvwFolders->topLevelItem(i);
    // A position that no node carries raises the error before the selection changes, so the folder
    // shown stays as it was.
    if (!found)
        throw AppError(35600, QStringLiteral("Index out of bounds"));
    w->tvwFolders->setCurrentItem(found);
    ShowSelectedFolder();
}

void EndOfRunSteps(const StepRunner& stepIn, bool listAgain)
{
    const StepRunner step = stepIn ? stepIn : StepRunner([](const std::function<void()>& f) { f(); });
    frmMain* w = Forms::get<frmMain>();
    frmMailStatus* s = Forms::get<frmMailStatus>();
    step([&] { MailState = mailStateIdle; });
    step([&] { ShowRunStatus(QStringLiteral("Mail Retrieval Completed")); });
    step([&] {
        s->cmdClose->setEnabled(true);
        s->ProgressBar1->setValue(0);
    });
    // Must follow the completion text, since it writes the same status bar panel: with new mail
    // the bar ends on "You have new mail" while lblStatus keeps the completion text. The steps
    // after it wait until the sound has played.
    step([&] {
        if (NewMailArrived == 1) {
            w->StatusBar1Panels[0]->setText(QStringLiteral("You have new mail"));
            w->setWindowIcon(w->ImageList2.ListImages(frmMain::imgNewMail));
            if (PlayWave == 1)
                PlayWaveFile(WavePath);
        }
    });
    if (listAgain)
        step([&] { SelectAndShowFolderNode(CurrentFolderNode); });
    step([&] { s->cmdStop->setEnabled(false); });
}

void FinishRetrieval()
{
    EndOfRunSteps();
    frmMailStatus* s = Forms::get<frmMailStatus>();
    // An unticked box writes nothing here; chkClose_Click stores both states when the user changes
    // it.
    if (s->chkClose->isChecked()) {
        ConfigRS->Edit();
        ConfigRS->setField(QStringLiteral("CloseStatus"), 1);
        ConfigRS->Update();
    }
}

void AddFreshMailFolder(const QString& name)
{
    frmMain* w = Forms::get<frmMain>();
    // A QPointer turns null when its window is destroyed, so a new window counts as different even
    // at the same address.
    if (g_countedMenuOf != w) {
        g_countedMenuOf = w;
        FreshMenuCount = 0;
    }
    bool onMenu = false;
    for (QAction* item : w->mnuFolderName)
        if (item->text() == name)
            onMenu = true;
    if (!onMenu) {
        // The first name fills the item the menu already has: count 0 uses index 0 and becomes 1.
        // The next new name adds mnuFolderName1, uses index 1 and makes the count 2.
        if (FreshMenuCount > 0) {
            QAction* item = w->mnuFreshMail->addAction(QString());
            item->setObjectName(QStringLiteral("mnuFolderName%1").arg(FreshMenuCount));
            w->mnuFolderName << item;
        }
        QAction* item = w->mnuFolderName.at(FreshMenuCount);
        item->setText(name);
        item->setVisible(true);
        w->mnuFreshMail->menuAction()->setVisible(true);
        ++FreshMenuCount;
    }

    frmFreshMail* fresh = Forms::get<frmFreshMail>();
    // Checked apart from the menu: a row clicked away in frmFreshMail leaves the list but keeps
    // its menu item, so later mail must bring back the row alone.
    if (fresh->lstFreshMail->findItems(name, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty()) {
        fresh->lstFreshMail->addItem(name);
        w->Toolbar1Buttons.at(11)->setEnabled(true);
    }
}

void ClearBoxFlags()
{
    // 3 accounts give four zeros; a count of 0 or less still gives one. mMail1_Done writes to this
    // list by account index, so it must be this long before a run.
    AccountHadMail = QList<int16_t>(std::max<int>(0, NumAccounts) + 1, 0);
}

void PlayWaveFile(const QString& path) { Sound::playWaveSync(path); }

} // namespace MailStuff
