// "&Compact Folders".
#include "mainwin/frmMain.h"

#include "platform/dialogs/Dialogs.h"
#include "store/MailDB.h"

#include <QTreeWidget>

void frmMain::mnuFileCompact_Click()
{
    if (Dialogs::msgBox(QStringLiteral("This will clean and compact the message database. If you have deleted a number "
                                       "of messages this could save considerable disk space. If you have a lot of "
                                       "messages it could take several minutes. Do you want to proceed?"),
                        Dialogs::vbYesNo) != Dialogs::vbYes)
        return;
    MailDB::CompactMailDatabase();
    // The store's cursors are new: list the selected folder again so that the
    // items and the listed folder's cursor agree.
    if (tvwFolders->currentItem())
        MailStuff::ShowSelectedFolder();
}
