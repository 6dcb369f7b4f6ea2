// Moving the selected messages to another folder, sending them to the Trash and
// the priority flag. A move only rewrites the rows' Folder; nothing is copied.
#include "mainwin/frmMain.h"

#include "base/AppError.h"
#include "base/ErrorNumbers.h"
#include "app/Failure.h"
#include "app/State.h"
#include "app/WaitCursor.h"
#include "mainwin/MessageList.h"
#include "mainwin/frmMoveSelect.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/mail/MailControl.h"

#include <QAction>
#include <QMenu>
#include <QTreeWidget>

using namespace Globals;

namespace {

[[noreturn]] void objectNotSet()
{
    throw AppError(ErrNo::DbClosed, QStringLiteral("Object variable or With block variable not set"));
}

// The list's selected item: the current one when it is selected, else the first
// selected item in the order shown.
MessageItem* selectedItem(MessageList* list)
{
    MessageItem* current = list->currentItem();
    if (current && current->isSelected())
        return current;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->isSelected())
            return list->topLevelItem(i);
    return nullptr;
}

} // namespace

void frmMain::GroupedWrites(const std::function<void()>& writes)
{
    if (!UserMailDB)
        objectNotSet();
    Db::Database& db = *UserMailDB;
    // A caller that already groups its writes keeps its own transaction.
    const bool grouped = Failure::ignored([&] { db.beginTrans(); });
    if (!grouped) {
        writes();
        return;
    }
    const auto commit = [&] {
        try {
            db.commitTrans();
        } catch (...) {
            // The transaction must not stay open: nothing later would ever be stored.
            Failure::ignored([&] { db.rollback(); });
            throw;
        }
    };
    try {
        writes();
    } catch (...) {
        Failure::ignored(commit);
        throw;
    }
    commit();
}

void frmMain::MoveMessage(const QString& strDestination)
{
    // Positions first: the rewrites below must not depend on the list's state.
    QList<int> positions;
    for (int i = 0; i < lsvMailHeader->topLevelItemCount(); ++i) {
        const MessageItem* item = lsvMailHeader->topLevelItem(i);
        if (item->isSelected())
            positions << item->position();
    }

    CurrentFolderNode = ExtractTVWKey(tvwFolders->currentItem());

    WaitCursor wait;
    QTreeWidgetItem* source = tvwFolders->currentItem();
    if (!source)
        objectNotSet();
    if (FolderName(source) == strDestination) {
        wait.restore();
        Dialogs::msgBox(QStringLiteral("You can not move a message onto itself!"));
        return;
    }

    // The viewer's control lets go of the message it was showing.
    if (!Mail1)
        objectNotSet();
    Mail1->setActionFlags(mailFlagFromText);
    Mail1->setMessageText(QString());
    Mail1->setAction(mailActionGet);

    if (!positions.isEmpty()) {
        if (!EmailRS)
            objectNotSet();
        Db::Recordset& rs = *EmailRS;
        // A rewritten row stays in the listed folder's cursor until the folder is
        // listed again, so every position still names the row listed there.
        GroupedWrites([&] {
            for (int position : positions) {
                rs.MoveFirst();
                if (position > 0)
                    rs.Move(position);
                rs.Edit();
                rs.setField(QStringLiteral("Folder"), strDestination);
                rs.Update();
            }
        });
    }

    // The tree's counts and the list are rebuilt once for the whole move.
    const QString rebuildFailed = QStringLiteral("Error Rebuilding Message List. Reselect Folder.");
    const auto step = [&](const std::function<void()>& f) {
        if (!Failure::ignored(f))
            Dialogs::msgBox(rebuildFailed);
    };
    step([&] { LoadFolderCombo(); });
    step([&] {
        QTreeWidgetItem* node = tvwFolders->topLevelItem(CurrentFolderNode - 1);
        if (!node)
            throw AppError(35600, QStringLiteral("Index out of bounds"));
        tvwFolders->setCurrentItem(node);
    });
    step([&] { MailStuff::ShowSelectedFolder(); });
    wait.restore();
}

void frmMain::mnuDelete_Click()
{
    if (!FoldersRS)
        objectNotSet();
    Db::Recordset& folders = *FoldersRS;
    bool found = false;
    if (folders.RecordCount() > 0) {
        folders.MoveFirst();
        while (!folders.isEOF()) {
            if (folders.text(QStringLiteral("FolderName")) == QLatin1String("Trash")) {
                found = true;
                break;
            }
            folders.MoveNext();
        }
    }
    if (!found) {
        folders.AddNew();
        folders.setField(QStringLiteral("FolderName"), QStringLiteral("Trash"));
        folders.Update();
    }
    MoveMessage(QStringLiteral("Trash"));
}

void frmMain::mnuPopDelete_Click() { mnuDelete_Click(); }

void frmMain::mnupopfolders_Click(int Index) { MoveMessage(mnuPopFolders.at(Index)->text()); }

void frmMain::mnuMove_Click()
{
    frmMoveSelect* chooser = Forms::get<frmMoveSelect>();
    chooser->show();
    chooser->raise();
    chooser->activateWindow();
}

void frmMain::mnuPopMove_Click()
{
    if (tvwFolders->topLevelItemCount() > 15)
        mnuMove_Click();
}

void frmMain::mnuPopPriority_Click()
{
    if (lsvMailHeader->topLevelItemCount() == 0)
        return;
    MessageItem* item = selectedItem(lsvMailHeader);
    if (!item)
        return;
    ReachItemRow(item);
    if (!EmailRS)
        objectNotSet();
    Db::Recordset& rs = *EmailRS;
    const bool flag = Image(item) != imgFlagged;
    rs.Edit();
    rs.setField(QStringLiteral("Read"), flag ? 2 : 1);
    rs.Update();
    setImage(item, flag ? imgFlagged : imgRead);
}
