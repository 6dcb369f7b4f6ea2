// Finding a message of the listed folder by a piece of its sender or subject.
// The search runs over the list as shown (its current order), not the store.
#include "mainwin/frmMain.h"

#include "base/AppError.h"
#include "base/ErrorNumbers.h"
#include "mainwin/MessageList.h"
#include "platform/dialogs/Dialogs.h"

#include <QTreeWidget>
#include <limits>

namespace {

// A text contains the search text anywhere, case aside; an empty text contains
// nothing, not even the empty search text.
bool matches(const QString& text, const QString& searchText)
{
    return !text.isEmpty() && text.contains(searchText, Qt::CaseInsensitive);
}

} // namespace

// The first item from list position `from` (counted from 1) whose searched column
// matches; 0 when none does.
static int16_t findFrom(MessageList* list, int from, const QString& searchText, int16_t searchField)
{
    const int column = searchField == 0 ? 0 : 1;
    for (int position = std::max(from, 1); position <= list->topLevelItemCount(); ++position) {
        if (matches(list->topLevelItem(position - 1)->text(column), searchText)) {
            if (position > std::numeric_limits<int16_t>::max())
                throw AppError(ErrNo::Overflow, QStringLiteral("Overflow"));
            return int16_t(position);
        }
    }
    return 0;
}

static void showHit(frmMain* w, int16_t position)
{
    MessageList* list = w->lsvMailHeader;
    MessageItem* hit = list->topLevelItem(position - 1);
    list->scrollToItem(hit);
    if (MessageItem* selected = list->currentItem(); selected && selected->isSelected())
        selected->setSelected(false);
    list->setCurrentItem(hit, 0, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    list->setFocus();
    w->lsvMailHeader_Click();
}

void frmMain::mnuFileSearch_Click(int Index)
{
    SearchText = Dialogs::inputBox(QStringLiteral("Enter text to search for"),
                                   Index == 0 ? QStringLiteral("Sender Search") : QStringLiteral("Subject Search"));
    SearchField = int16_t(Index);
    FoundIndex = findFrom(lsvMailHeader, 1, SearchText, SearchField);
    if (FoundIndex == 0) {
        Dialogs::msgBox(QStringLiteral("Search text not found"));
        return;
    }
    showHit(this, FoundIndex);
}

void frmMain::mnuFileFindNext_Click()
{
    FoundIndex = findFrom(lsvMailHeader, FoundIndex + 1, SearchText, SearchField);
    if (FoundIndex != 0)
        showHit(this, FoundIndex);
    else
        Dialogs::msgBox(QStringLiteral("Search text not found"));
}
