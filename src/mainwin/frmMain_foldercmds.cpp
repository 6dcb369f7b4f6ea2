// The folder commands (new folder, delete the selected folder, empty the Trash)
// and the wiring of every command of this block to its menu items.
#include "mainwin/frmMain.h"

#include "base/AppError.h"
#include "base/ErrorNumbers.h"
#include "app/Failure.h"
#include "app/MailStuff.h"
#include "base/ProgramDir.h"
#include "app/State.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/mail/MailControl.h"

#include <QAction>
#include <QMenu>
#include <QTreeWidget>

using namespace Globals;

namespace {

// Stands in for using an object that does not exist yet: callers test the handle and end up here,
// so a missing store or selection becomes an AppError that the Failure wrappers can report, not a
// null dereference.
[[noreturn]] void objectNotSet()
{
    throw AppError(ErrNo::DbClosed, QStringLiteral("Object variable or With block variable not set"));
}

QString programTitle() { return QString::fromLatin1(App::ProgramTitle); }

// The shared folder cursor, tested on every call. It is handed out by reference, so a move or
// delete through it changes the position for all other users of FoldersRS.
Db::Recordset& folders()
{
    if (!FoldersRS)
        objectNotSet();
    return *FoldersRS;
}

Db::Database& mailDB()
{
    if (!UserMailDB)
        objectNotSet();
    return *UserMailDB;
}

// Deletes every row of a cursor, walking it from its first row.
void deleteAll(Db::Recordset& rs)
{
    // An empty cursor has no row to move to, so it is left before the moves below.
    if (rs.RecordCount() == 0)
        return;
    rs.MoveLast();
    rs.MoveFirst();
    // Each pass deletes the current row and then steps on; the loop ends only through MoveNext
    // reaching the end.
    while (!rs.isEOF()) {
        rs.Delete();
        rs.MoveNext();
    }
}

// Takes a position counted from 1, while Qt counts from 0: number 1 selects item 0. Zero or a
// number beyond the last folder finds no item and throws, leaving the selection as it was.
void selectNode(QTreeWidget* tree, int number)
{
    QTreeWidgetItem* node = tree->topLevelItem(number - 1);
    if (!node)
        throw AppError(35600, QStringLiteral("Index out of bounds"));
    tree->setCurrentItem(node);
}

} // namespace

// Meant to run once per window: a second call would connect every command again, and one click
// would then run it twice.
void frmMain::initFolderCommands()
{
    const auto wire = [this](QAction* item, const char* name, std::function<void()> command) {
        item->setEnabled(true);
        connect(item, &QAction::triggered, this, Failure::handler(QString::fromLatin1(name), std::move(command)));
    };
    wire(mnuNewFolder, "frmMain.mnuNewFolder_Click", [this] { mnuNewFolder_Click(); });
    wire(mnuDeleteFolder, "frmMain.mnuDeleteFolder_Click", [this] { mnuDeleteFolder_Click(); });
    wire(mnuEmptyTrash, "frmMain.mnuEmptyTrash_Click", [this] { mnuEmptyTrash_Click(); });
    // Both search items share one handler and one name in failure reports; only the argument tells
    // them apart.
    wire(mnuFileSearch[0], "frmMain.mnuFileSearch_Click", [this] { mnuFileSearch_Click(0); });
    wire(mnuFileSearch[1], "frmMain.mnuFileSearch_Click", [this] { mnuFileSearch_Click(1); });
    wire(mnuFileFindNext, "frmMain.mnuFileFindNext_Click", [this] { mnuFileFindNext_Click(); });
    wire(mnuMove, "frmMain.mnuMove_Click", [this] { mnuMove_Click(); });
    wire(mnuDelete, "frmMain.mnuDelete_Click", [this] { mnuDelete_Click(); });
    wire(mnuPopPriority, "frmMain.mnuPopPriority_Click", [this] { mnuPopPriority_Click(); });
    wire(mnuPopDelete, "frmMain.mnuPopDelete_Click", [this] { mnuPopDelete_Click(); });

    // The folder pop-up's items are wired with the tree; they only need enabling.
    for (QAction* item : {mnuPopTreeNewFolder, mnuPopTreeDelete, mnuPopTreeEmptyTrash})
        item->setEnabled(true);

    // "Move To..." items come and go with the tree; the ones made later copy item 0's state.
    for (QAction* item : mnuPopFolders)
        item->setEnabled(true);
    // Connected to the menu, not to its items, so entries added later need no wiring of their own.
    // The index is looked up at the click, and an action that is not in the list gives -1 and is
    // ignored.
    connect(mnuPopMove, &QMenu::triggered, this,
            Failure::handler(QStringLiteral("frmMain.mnupopfolders_Click"), [this](QAction* item) {
                const int index = int(mnuPopFolders.indexOf(item));
                if (index >= 0)
                    mnupopfolders_Click(index);
            }));
    // Opening the submenu is the "Move To..." item's click.
    connect(mnuPopMove, &QMenu::aboutToShow, this,
            Failure::handler(QStringLiteral("frmMain.mnuPopMove_Click"), [this] { mnuPopMove_Click(); }));

    for (QAction* button : Toolbar1Buttons)
        if (button->data().toInt() == 5) // "Delete"
            button->setEnabled(true);
}

void frmMain::mnuNewFolder_Click()
{
    Failure::boxed(QString(), [&] {
        QTreeWidgetItem* selected = tvwFolders->currentItem();
        if (!selected)
            objectNotSet();
        // The position is worked out before the tree is reloaded, so no item pointer is used after
        // LoadFolderMenus. An item that is not top level gives -1 + 1 = 0 and falls back to the
        // first folder.
        const int index = tvwFolders->indexOfTopLevelItem(selected) + 1;
        const int remembered = index <= 0 ? 1 : ExtractTVWKey(selected);

        const QString name = Dialogs::inputBox(QStringLiteral("New Folder Name?"), programTitle(), QString());
        // An empty answer adds nothing, but the selection below is still set again.
        if (!name.isEmpty()) {
            Db::Recordset& rs = folders();
            rs.AddNew();
            rs.setField(QStringLiteral("FolderName"), name);
            rs.Update();
            LoadFolderCombo();
            int16_t restart = 1;
            MailStuff::LoadFolderMenus(restart);
        }
        // Selected again without listing: the list still shows what it showed.
        selectNode(tvwFolders, remembered);
    });
}

// Asks twice, deletes the folder's row and its messages, then reloads the folder lists and shows
// the start folder from the configuration.
void frmMain::mnuDeleteFolder_Click()
{
    QTreeWidgetItem* selected = tvwFolders->currentItem();
    const QString name = selected ? FolderName(selected) : QString();
    if (name.isEmpty()) {
        Dialogs::msgBox(QStringLiteral("Select a folder first."));
        return;
    }
    if (name == QLatin1String("Outbox") || name == QLatin1String("Sent") || name == QLatin1String("Trash")) {
        Dialogs::msgBox(QStringLiteral("The OUTBOX, SENT, and TRASH folders are required and may not be deleted."));
        return;
    }
    if (Dialogs::msgBox(QStringLiteral("Remove ") + name + QStringLiteral(" and all of it's messages?"),
                        Dialogs::vbYesNo, programTitle()) != Dialogs::vbYes)
        return;

    AppError e;
    // A "No" to this second question leaves only the lambda: that counts as success, so nothing is
    // deleted and no error is shown.
    const bool ok = Failure::capture(
        [&] {
            if (Dialogs::msgBox(QStringLiteral("Are you sure about deleting the ") + name + QStringLiteral(" folder?"),
                                Dialogs::vbYesNo, programTitle()) != Dialogs::vbYes)
                return;

            GroupedWrites([&] {
                Db::Recordset& rs = folders();
                if (rs.RecordCount() > 0) {
                    rs.MoveFirst();
                    // The walk does not stop at the first match, so several rows with the same
                    // name all go.
                    while (!rs.isEOF()) {
                        if (rs.text(QStringLiteral("FolderName")) == name)
                            rs.Delete();
                        rs.MoveNext();
                    }
                }
                // Messages match their folder without regard to case.
                Db::RecordsetPtr messages = mailDB().openWhere(QStringLiteral("Email"), QStringLiteral("Folder"), name);
                deleteAll(*messages);
                messages->close();
            });

            if (!ConfigRS)
                objectNotSet();
            // The start folder is a position counted from 1; without a configuration row it is the
            // first folder.
            if (ConfigRS->RecordCount() > 0) {
                ConfigRS->MoveFirst();
                CurrentFolderNode = int16_t(ConfigRS->integer(QStringLiteral("LastFolder")));
            } else {
                CurrentFolderNode = 1;
            }

            LoadFolderCombo();
            int16_t restart = 1;
            MailStuff::LoadFolderMenus(restart);

            // The start folder's position may now lie beyond the tree: the first
            // folder is listed then, as at start-up.
            const int nodes = tvwFolders->topLevelItemCount();
            // With LastFolder 6 and seven folders left, the sixth is selected; with five left, the
            // first. An empty tree selects nothing.
            if (nodes >= 1)
                selectNode(tvwFolders, nodes >= CurrentFolderNode ? CurrentFolderNode : 1);
            // Selecting a node does not list it, so the click handler is called directly.
            tvwFolders_Click();
        },
        &e);
    if (!ok)
        Dialogs::msgBox(QString::number(e.number) + u' ' + e.description);
}

void frmMain::mnuEmptyTrash_Click()
{
    QTreeWidgetItem* selected = tvwFolders->currentItem();
    // Noted once, before anything changes, because it decides both whether the viewer is cleared
    // and whether the list is rebuilt. FolderName is compared, not the item's text, which also
    // carries the count.
    const bool trashListed = selected && FolderName(selected) == QLatin1String("Trash");
    if (trashListed) {
        // The viewer's control must not keep a message about to be deleted.
        if (!Mail1)
            objectNotSet();
        // The flag and the empty text must be set before the action that reads them. This runs
        // outside the capture below, so a failure here ends the command before any message is
        // deleted.
        Mail1->setActionFlags(mailFlagFromText);
        Mail1->setMessageText(QString());
        Mail1->setAction(mailActionGet);
    }

    AppError e;
    const bool ok = Failure::capture(
        [&] {
            Db::RecordsetPtr trash =
                mailDB().openWhere(QStringLiteral("Email"), QStringLiteral("Folder"), QStringLiteral("Trash"));
            GroupedWrites([&] { deleteAll(*trash); });
            trash->close();

            // Only the label is rewritten, so the tree and its selection stay as they are,
            // whichever folder is selected.
            for (int i = 0; i < tvwFolders->topLevelItemCount(); ++i) {
                QTreeWidgetItem* node = tvwFolders->topLevelItem(i);
                if (FolderName(node) == QLatin1String("Trash")) {
                    node->setText(0, QStringLiteral("Trash  (0)"));
                    break;
                }
            }

            // Listed after the deletion, so that the rows shown match the store; when another
            // folder is selected, its list is left alone.
            if (trashListed)
                LoadDB2Header(QStringLiteral("Trash"));
        },
        &e);
    if (!ok) {
        Dialogs::msgBox(QStringLiteral("Error emptying the Trash Folder. ") + QString::number(e.number) +
                        QStringLiteral(", ") + e.description);
        MailStuff::LogError(QStringLiteral("mnuEmptyTrash"), e.description, e.number);
    }
}
