// The folder tree, its pop-up menu and the folder menus kept in step with it.
#include "mainwin/frmMain.h"
#include "mainwin/MessageList.h"

#include "base/AppError.h"
#include "base/ErrorNumbers.h"
#include "app/Failure.h"
#include "app/MailStuff.h"
#include "app/State.h"
#include "app/WaitCursor.h"
#include "mainwin/MailStuff_batch.h"
#include "platform/dialogs/Dialogs.h"

#include <QAction>
#include <QMenu>
#include <QTreeWidget>
#include <algorithm>
#include <memory>
#include <limits>

using namespace Globals;

// The highest index in use among the "Move To..." items, not their number: four folders give 3.
int16_t MailStuff::FolderMenuCount = 0;

namespace {

// Turns an empty pointer into an AppError that the failure handlers can report, where a plain
// dereference would crash.
template <class T> T& required(const std::shared_ptr<T>& p)
{
    if (!p)
        throw AppError(ErrNo::DbClosed, QStringLiteral("Object variable or With block variable not set"));
    return *p;
}

// The "@" test comes first, so a name with both "@" and "Trash" gets the account picture. "Trash"
// matches anywhere in the name, but only in this case.
int folderImage(const QString& name)
{
    if (name.contains(QLatin1Char('@')))
        return frmMain::imgAccountFolder;
    if (name.contains(QLatin1String("Trash")))
        return frmMain::imgTrash;
    return frmMain::imgFolder;
}

} // namespace

QString frmMain::Key(const QTreeWidgetItem* item)
{
    return item ? item->data(0, KeyRole).toString() : QString();
}

int frmMain::Image(const QTreeWidgetItem* item)
{
    return item ? item->data(0, ImageRole).toInt() : 0;
}

// The number is stored beside the icon because an icon can't be turned back into its list index;
// Image() reads it from there.
void frmMain::setImage(QTreeWidgetItem* item, int image)
{
    item->setData(0, ImageRole, image);
    item->setIcon(0, ImageList2.ListImages(image));
}

// Undoes the caption made by LoadFolderCombo: in "Trash  (0)" the last bracket is at 7, so 5
// characters remain. Searching from the end keeps brackets in the name: "Bills (old)  (3)" gives
// "Bills (old)". The lower bound of 0 matters because left() with a negative length returns the
// whole text.
QString frmMain::FolderName(const QTreeWidgetItem* node)
{
    const QString text = node->text(0);
    const qsizetype open = text.lastIndexOf(QLatin1Char('('));
    if (open < 0)
        return text;
    return text.left(std::max<qsizetype>(0, open - 2));
}

// Rebuilds the tree from the folder table, one count query per folder. Clearing deletes the items
// and the selection, so callers must drop old item pointers and select again.
void frmMain::LoadFolderCombo()
{
    tvwFolders->clear();
    WaitCursor wait;
    Db::Recordset& folders = required(FoldersRS);
    const int rows = folders.RecordCount();
    if (rows <= 0)
        return;
    MailStuff::ReadBatch batch(UserMailDB);
    folders.MoveFirst();
    for (int p = 1; p <= rows; ++p) {
        const QString name = folders.text(QStringLiteral("FolderName"));
        const int count = required(UserMailDB).countWhere(QStringLiteral("Email"), QStringLiteral("Folder"), name);
        auto* node = new QTreeWidgetItem;
        // The key is "t" and the row's position from 1, which ExtractTVWKey() reads back.
        node->setData(0, KeyRole, QStringLiteral("t%1").arg(p));
        node->setText(0, name + QStringLiteral("  (") + QString::number(count) + u')');
        setImage(node, folderImage(name));
        tvwFolders->addTopLevelItem(node);
        folders.MoveNext();
    }
}

// Gets the number from a node's key: "t12" gives 12. It is assigned last, so a missing node or a
// bad key leaves it at 1, the first folder.
int16_t frmMain::ExtractTVWKey(QTreeWidgetItem* nodeItem)
{
    int16_t number = 1;
    Failure::logged(QStringLiteral("frmMain.ExtractTVWKey"), [&] {
        if (!nodeItem)
            throw AppError(ErrNo::DbClosed, QStringLiteral("Object variable or With block variable not set"));
        const QString rest = Key(nodeItem).mid(1);
        qsizetype digits = 0;
        // Only the leading digits count; whatever follows them is ignored.
        while (digits < rest.size() && rest.at(digits).isDigit())
            ++digits;
        if (digits == 0)
            throw AppError(13, QStringLiteral("Type mismatch"));
        bool ok = false;
        const int n = rest.left(digits).toInt(&ok);
        // Guards the narrowing below: 40000 fits an int but not an int16_t, whose limit is 32767.
        if (!ok || n > std::numeric_limits<int16_t>::max())
            throw AppError(ErrNo::Overflow, QStringLiteral("Overflow"));
        number = int16_t(n);
    });
    return number;
}

void frmMain::tvwFolders_Click() { MailStuff::ShowSelectedFolder(); }

// Lists the current folder's messages. The list is cleared before the check, so without a
// selection it ends up empty and the caller gets the error.
void MailStuff::ShowSelectedFolder()
{
    frmMain* w = Forms::get<frmMain>();
    w->lsvMailHeader->clear();
    QTreeWidgetItem* node = w->tvwFolders->currentItem();
    if (!node)
        throw AppError(ErrNo::DbClosed, QStringLiteral("Object variable or With block variable not set"));
    const QString name = frmMain::FolderName(node);
    w->LoadDB2Header(name);
    w->mnuSendNow->setEnabled(name == QLatin1String("Outbox") || name == QLatin1String("Sent"));
}

void frmMain::tvwFolders_MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers, int x, int y)
{
    if (button != Qt::RightButton)
        return;
    QTreeWidgetItem* node = tvwFolders->itemAt(x, y);
    if (!node)
        return;
    // The pop-up's commands act on the current item, so the clicked folder has to become current
    // before the menu opens.
    tvwFolders->setCurrentItem(node);
    mnuPopTreeParent->popup(tvwFolders->viewport()->mapToGlobal(QPoint(x, y)));
}

void frmMain::mnuPopTreeNewFolder_Click() { mnuNewFolder_Click(); }
void frmMain::mnuPopTreeDelete_Click() { mnuDeleteFolder_Click(); }
void frmMain::mnuPopTreeEmptyTrash_Click() { mnuEmptyTrash_Click(); }

// Finds the folder by its caption, since menu index and tree position need not agree. With no
// match CurrentFolderNode keeps its value, and that folder is shown.
void frmMain::mnuFolderName_Click(int index)
{
    const QString caption = mnuFolderName.at(index)->text();
    for (int i = 0; i < tvwFolders->topLevelItemCount(); ++i) {
        if (FolderName(tvwFolders->topLevelItem(i)) == caption) {
            CurrentFolderNode = int16_t(i + 1);
            break;
        }
    }
    QTreeWidgetItem* node = tvwFolders->topLevelItem(CurrentFolderNode - 1);
    if (!node)
        throw AppError(35600, QStringLiteral("Index out of bounds"));
    tvwFolders->setCurrentItem(node);
    MailStuff::ShowSelectedFolder();
}

// Brings the "Move To..." items in step with the tree: existing ones are renamed, lacking ones
// added, surplus ones deleted. The tree must be loaded first.
void MailStuff::LoadFolderMenus(int16_t& restart)
{
    frmMain* w = Forms::get<frmMain>();
    AppError e;
    const bool ok = Failure::capture(
        [&] {
            if (restart == 0)
                FolderMenuCount = 0;
            QList<QAction*>& items = w->mnuPopFolders;
            const int n = w->tvwFolders->topLevelItemCount();
            for (int i = 1; i <= n; ++i) {
                const QString name = frmMain::FolderName(w->tvwFolders->topLevelItem(i - 1));
                // With three items (FolderMenuCount 2) and four folders, indexes 0 to 2 are
                // renamed and index 3 is added below.
                if (i - 1 <= FolderMenuCount && i - 1 < items.size()) {
                    items[i - 1]->setText(name);
                } else {
                    QAction* item = w->mnuPopMove->addAction(name);
                    item->setObjectName(QStringLiteral("mnuPopFolders%1").arg(i - 1));
                    item->setEnabled(items.first()->isEnabled());
                    item->setVisible(true);
                    items << item;
                    FolderMenuCount = int16_t(i - 1);
                }
            }
            // An empty tree leaves the menu alone, so item 0 remains for later items to copy their
            // enabled state from.
            if (n >= 1) {
                while (items.size() > n) {
                    // Taken off the list before it is deleted, so that the list holds no dead
                    // pointer.
                    QAction* item = items.takeLast();
                    w->mnuPopMove->removeAction(item);
                    delete item;
                }
                FolderMenuCount = int16_t(n - 1);
            }
        },
        &e);
    if (!ok)
        Dialogs::msgBox(QStringLiteral("Error loading Menus, ") + e.description);
}
