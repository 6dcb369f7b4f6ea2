// The message list: listing a folder, sorting, marking read, its keys and menus;
// and the wiring of the folder tree's and the list's events.
#include "mainwin/frmMain.h"

#include "base/AppError.h"
#include "base/ErrorNumbers.h"
#include "app/Failure.h"
#include "base/ProgramDir.h"
#include "app/State.h"
#include "mainwin/MailStuff_batch.h"
#include "mainwin/MessageList.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/mail/MailControl.h"
#include "platform/layout/twips.h"
#include "retrieve/ReceivedHeaders.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTreeWidget>
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

using namespace Globals;

namespace {

// Links each list item to a row of the folder's database cursor by position, so sorting the list
// never breaks the link. LoadDB2Header opens the folder's cursor as EmailRS, turns its rows into
// list rows and ends by running lsvMailHeader_Click, which moves that cursor to the item's row,
// loads the stored text into the mail control and displays it. SortKey and SortOrder are shared by
// listing and column clicks. Mouse and key input reaches the handlers through the event filter and
// the connections made in initFolderTreeAndList.
constexpr int vbKeyDelete = 46;

// "mm/dd/yy     hh:mm": the form every stored date is shown in.
template <class Text> bool hasStoredDateForm(const Text& d)
{
    static const char pattern[] = "##/##/##     ##:##";
    // 8 characters of date, 5 blanks and 5 of time make 18; checking this first keeps d[i] in
    // range below.
    if (d.size() != 18)
        return false;
    for (int i = 0; i < 18; ++i) {
        const auto c = d[i];
        if (pattern[i] == '#' ? !(c >= '0' && c <= '9') : c != pattern[i])
            return false;
    }
    return true;
}

QString shownDate(const QString& stored) { return hasStoredDateForm(stored) ? stored : MailStuff::FormatDate(stored); }

// A stored date as UTF-8 in the form it is shown.
QByteArray shownDate(QByteArrayView stored)
{
    // The stored form is plain ASCII, so its bytes are already the UTF-8 to show and can be copied
    // unchanged.
    if (hasStoredDateForm(stored))
        return stored.toByteArray();
    return MailStuff::FormatDate(QString::fromUtf8(stored)).toUtf8();
}

// Declared ahead because the FieldView overload below passes text values on to it.
int readImage(const Db::Value& read);

// The picture of a Read value read without conversion, as reading it as a value gives.
int readImage(const Db::FieldView& read)
{
    // Null counts as read, in both overloads. Of the numbers, 0 is unread, 2 is flagged and any
    // other, such as 1, is read.
    if (read.kind == Db::FieldView::Kind::Null)
        return frmMain::imgRead;
    if (read.kind == Db::FieldView::Kind::Integer)
        return read.integer == 0 ? frmMain::imgUnread : (read.integer == 2 ? frmMain::imgFlagged : frmMain::imgRead);
    // A Read value that is not an integer is parsed as text: "2" becomes the number 2 and gives
    // the flagged picture, while text that is no number goes on as text for the value's own
    // conversion.
    const QString text = QString::fromUtf8(read.text, read.size);
    bool ok = false;
    const int n = text.toInt(&ok);
    return readImage(ok ? Db::Value(n) : Db::Value(text));
}

int readImage(const Db::Value& read)
{
    if (Db::isNull(read))
        return frmMain::imgRead;
    switch (read.toInt()) {
    case 0:
        return frmMain::imgUnread;
    case 2:
        return frmMain::imgFlagged;
    default:
        return frmMain::imgRead;
    }
}

Db::Recordset& emailRS()
{
    // Throws an AppError instead of dereferencing null, so the Failure wrappers around the callers
    // can deal with it.
    if (!EmailRS)
        throw AppError(ErrNo::DbClosed, QStringLiteral("Object variable or With block variable not set"));
    return *EmailRS;
}

MailControl& mail(frmMain* w)
{
    if (!w->Mail1)
        throw AppError(ErrNo::DbClosed, QStringLiteral("Object variable or With block variable not set"));
    return *w->Mail1;
}

void loadMail(frmMain* w, const QString& text)
{
    MailControl& m = mail(w);
    // Flags and text are handed over before the action, which works on what was set.
    m.setActionFlags(mailFlagFromText);
    m.setMessageText(text);
    m.setAction(mailActionGet);
}

// Writes to whatever row the cursor stands on, so the caller must have moved it to the right one
// first.
void setRead(Db::Recordset& rs)
{
    rs.Edit();
    rs.setField(QStringLiteral("Read"), 1);
    rs.Update();
}

int vbKeyCode(const QKeyEvent* k)
{
    // Qt's code for Delete differs from 46 and has to be translated. Digits and letters have the
    // same codes in both sets (A is 65), and any other key becomes 0, which the list's key handler
    // ignores.
    if (k->key() == Qt::Key_Delete)
        return vbKeyDelete;
    if ((k->key() >= Qt::Key_0 && k->key() <= Qt::Key_9) || (k->key() >= Qt::Key_A && k->key() <= Qt::Key_Z))
        return k->key();
    return 0;
}

// The right button acts on release only: it selects without listing (tree) or
// adds to the selection without showing (list), then offers the pop-up menu.
class TreeAndListEvents : public QObject {
public:
    // The window is the parent, so the filter is deleted along with it.
    explicit TreeAndListEvents(frmMain* w) : QObject(w), w_(w) {}

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        const bool tree = o == w_->tvwFolders->viewport();
        const bool list = o == w_->lsvMailHeader->viewport();
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            // Returning true keeps the press from the view, which would otherwise change the
            // selection. Other buttons pass through as usual.
            return (tree || list) && static_cast<QMouseEvent*>(e)->button() == Qt::RightButton;
        case QEvent::MouseButtonRelease: {
            auto* m = static_cast<QMouseEvent*>(e);
            if (!(tree || list) || m->button() != Qt::RightButton)
                return false;
            const QPoint p = m->position().toPoint();
            if (tree)
                Failure::unhandled(QStringLiteral("frmMain.tvwFolders_MouseUp"),
                                   [&] { w_->tvwFolders_MouseUp(m->button(), m->modifiers(), p.x(), p.y()); });
            else
                Failure::unhandled(QStringLiteral("frmMain.lsvMailHeader_MouseUp"),
                                   [&] { w_->lsvMailHeader_MouseUp(m->button(), m->modifiers(), p.x(), p.y()); });
            // The release is used up here as its press was, so the view never sees half a click.
            return true;
        }
        case QEvent::KeyRelease: {
            auto* k = static_cast<QKeyEvent*>(e);
            // Auto-repeat releases are skipped so that holding a key down acts once, when it is
            // let go. The event still goes on to the list.
            if (o == w_->lsvMailHeader && !k->isAutoRepeat())
                Failure::unhandled(QStringLiteral("frmMain.lsvMailHeader_KeyUp"),
                                   [&] { w_->lsvMailHeader_KeyUp(vbKeyCode(k), k->modifiers()); });
            return false;
        }
        default:
            return false;
        }
    }

private:
    frmMain* w_;
};

} // namespace

void frmMain::initFolderTreeAndList()
{
    tvwFolders->setUniformRowHeights(true);
    tvwFolders->setContextMenuPolicy(Qt::PreventContextMenu);
    tvwFolders->setIconSize(QSize(16, 16));

    lsvMailHeader->setHeaderLabels({QStringLiteral("Sender"), QStringLiteral("Subject"), QStringLiteral("Date")});
    lsvMailHeader->header()->resizeSection(0, Twips::toPx(2000));
    lsvMailHeader->header()->resizeSection(1, Twips::toPx(3700));
    lsvMailHeader->header()->resizeSection(2, Twips::toPx(1400));
    lsvMailHeader->header()->setSectionsClickable(true);
    lsvMailHeader->header()->setSortIndicatorShown(true);
    lsvMailHeader->header()->setSortIndicator(SortKey, Qt::AscendingOrder);
    lsvMailHeader->header()->setStretchLastSection(true);
    lsvMailHeader->setUniformRowHeights(true);
    lsvMailHeader->setContextMenuPolicy(Qt::PreventContextMenu);
    lsvMailHeader->setIconSize(QSize(16, 16));

    auto* events = new TreeAndListEvents(this);
    tvwFolders->viewport()->installEventFilter(events);
    lsvMailHeader->viewport()->installEventFilter(events);
    lsvMailHeader->installEventFilter(events);

    connect(tvwFolders, &QTreeWidget::itemClicked, this,
            Failure::handler(QStringLiteral("frmMain.tvwFolders_Click"), [this] { tvwFolders_Click(); }));
    connect(lsvMailHeader, &MessageList::itemClicked, this,
            Failure::handler(QStringLiteral("frmMain.lsvMailHeader_ItemClick"),
                             [this](MessageItem* item) { lsvMailHeader_ItemClick(item); }));
    connect(lsvMailHeader, &MessageList::itemClicked, this,
            Failure::handler(QStringLiteral("frmMain.lsvMailHeader_Click"), [this] { lsvMailHeader_Click(); }));
    // A row reached by the keyboard is shown as a clicked one, so that every command
    // acts on the message the viewer shows.
    connect(lsvMailHeader, &MessageList::currentMovedByKey, this,
            Failure::handler(QStringLiteral("frmMain.lsvMailHeader_ItemClick"),
                             [this](MessageItem* item) { lsvMailHeader_ItemClick(item); }));
    connect(lsvMailHeader, &MessageList::currentMovedByKey, this,
            Failure::handler(QStringLiteral("frmMain.lsvMailHeader_Click"), [this] { lsvMailHeader_Click(); }));
    connect(lsvMailHeader->header(), &QHeaderView::sectionClicked, this,
            Failure::handler(QStringLiteral("frmMain.lsvMailHeader_ColumnClick"),
                             [this](int section) { lsvMailHeader_ColumnClick(section + 1); }));

    connect(mnuPopTreeNewFolder, &QAction::triggered, this,
            Failure::handler(QStringLiteral("frmMain.mnuPopTreeNewFolder_Click"), [this] { mnuPopTreeNewFolder_Click(); }));
    connect(mnuPopTreeDelete, &QAction::triggered, this,
            Failure::handler(QStringLiteral("frmMain.mnuPopTreeDelete_Click"), [this] { mnuPopTreeDelete_Click(); }));
    connect(mnuPopTreeEmptyTrash, &QAction::triggered, this,
            Failure::handler(QStringLiteral("frmMain.mnuPopTreeEmptyTrash_Click"), [this] { mnuPopTreeEmptyTrash_Click(); }));
    connect(mnuFreshMail, &QMenu::triggered, this,
            Failure::handler(QStringLiteral("frmMain.mnuFolderName_Click"), [this](QAction* a) {
                const int index = int(mnuFolderName.indexOf(a));
                if (index >= 0)
                    mnuFolderName_Click(index);
            }));
}

void frmMain::sortList()
{
    const Qt::SortOrder order = SortOrder == 0 ? Qt::AscendingOrder : Qt::DescendingOrder;
    // The items compare by the header's sort column: set it before sorting.
    lsvMailHeader->header()->setSortIndicator(SortKey, order);
    lsvMailHeader->sortItems(SortKey, order);
}

QString frmMain::Key(const MessageItem* item)
{
    // An item at position 4 has the key "R 4"; no item gives an empty string.
    return item ? QStringLiteral("R ") + QString::number(item->position()) : QString();
}

int frmMain::Image(const MessageItem* item) { return item ? item->image() : 0; }

void frmMain::setImage(MessageItem* item, int image) { item->setImage(image); }

void frmMain::ReachItemRow(const MessageItem* item)
{
    const int position = item ? item->position() : 0;
    Db::Recordset& rs = emailRS();
    // Going to the first row first makes the relative Move absolute: position 3 ends on the fourth
    // row wherever the cursor stood before. No item, like position 0, leaves it on the first row.
    rs.MoveFirst();
    if (position > 0)
        rs.Move(position);
}

void frmMain::LoadDB2Header(const QString& strFolderName)
{
    // Cleared before anything can fail, so an error further on never leaves another folder's rows
    // on show.
    lsvMailHeader->clear();
    MessageRows rows;
    const auto text = [](const Db::Value& v) { return Db::isNull(v) ? QString() : v.toString(); };
    const auto add = [&](const Db::Value& sender, const Db::Value& readValue, const Db::Value& title, const Db::Value& when) {
        rows.append(text(sender).toUtf8(), text(title).toUtf8(), shownDate(text(when)).toUtf8(), readImage(readValue));
    };
    bool read = false; // the rows were read with the cursor
    // Spans the reading only: it is reset before messages or the list are shown, and an exception
    // on the way out ends it as well.
    std::optional<MailStuff::ReadBatch> batch;
    // Without a folder name no cursor is opened; the one already in EmailRS is listed by the
    // row-by-row walk, and emailRS throws if there is none.
    if (!strFolderName.isEmpty()) {
        if (!UserMailDB)
            throw AppError(ErrNo::DbClosed, QStringLiteral("Object variable or With block variable not set"));
        batch.emplace(UserMailDB);
        // The folder's rows and their list columns in one pass over the file; should
        // that fail, the cursor is opened and walked as the listing describes it.
        Db::RecordsetPtr cursor;
        // The indexes follow the field list given to openWhere below: 0 From, 1 Read, 2 Subject, 3
        // Date. Changing one order means changing the other.
        const auto take = [&rows](int, const Db::FieldView* v) {
            const auto bytes = [](const Db::FieldView& f) { return QByteArrayView(f.text, f.size); };
            const QByteArrayView date = bytes(v[3]);
            if (hasStoredDateForm(date))
                rows.append(bytes(v[0]), bytes(v[2]), date, readImage(v[1]));
            else
                rows.append(bytes(v[0]), bytes(v[2]), shownDate(date), readImage(v[1]));
        };
        read = Failure::ignored([&] {
            cursor = UserMailDB->openWhere(QStringLiteral("Email"), QStringLiteral("Folder"), strFolderName,
                                           {QStringLiteral("From"), QStringLiteral("Read"), QStringLiteral("Subject"),
                                            QStringLiteral("Date")},
                                           take);
        });
        // EmailRS is replaced only once the whole pass has succeeded.
        if (read) {
            EmailRS = cursor;
        } else {
            // Rows taken before the failure are dropped, or the walk below would list them a
            // second time.
            rows = MessageRows();
            EmailRS = UserMailDB->openWhere(QStringLiteral("Email"), QStringLiteral("Folder"), strFolderName);
        }
        // Leaves the cursor on its first row, where the walk below starts. An empty cursor has no
        // row to move to.
        if (EmailRS->RecordCount() > 0) {
            EmailRS->MoveLast();
            EmailRS->MoveFirst();
        }
    }
    Db::Recordset& rs = emailRS();
    const int count = rs.RecordCount();

    if (count <= 0) {
        batch.reset();
        // An empty folder shows an empty message; each failure is reported and the
        // listing goes on, so the caption is still set.
        const auto step = [](const std::function<void()>& f) {
            AppError e;
            if (!Failure::capture(f, &e))
                Dialogs::msgBox(QStringLiteral("Error opening message. ") + QString::number(e.number) + u' ' + e.description);
        };
        step([&] { loadMail(this, QString()); });
        step([&] { DisplayMessageText(); });
        step([&] { setWindowTitle(QString::fromLatin1(App::ProgramTitle) + QStringLiteral(" - ") + strFolderName); });
        return;
    }

    const Qt::SortOrder order = SortOrder == 0 ? Qt::AscendingOrder : Qt::DescendingOrder;
    if (read) {
        // The cursor ends on its last row, as walking it would leave it.
        rs.MoveLast();
    } else {
        // Walked from the current row on; the rows made before a failure are listed
        // in cursor order, as they would be one by one.
        try {
            // Only a listing without a folder name arrives here with no batch.
            if (!batch)
                batch.emplace(UserMailDB);
            // Finds each column once by name, so the loop can read by index. A missing column
            // throws before any row is made.
            const auto position = [&rs](const char* name) {
                for (int i = 0; i < rs.fieldCount(); ++i)
                    if (rs.fieldName(i).compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                        return i;
                throw AppError(ErrNo::DbItemNotFound, QStringLiteral("Item not found in this collection."));
            };
            const int from = position("From"), subject = position("Subject"), date = position("Date"),
                      readField = position("Read");
            rows.reserve(count);
            for (int p = 0; p < count; ++p) {
                add(rs.field(from), rs.field(readField), rs.field(subject), rs.field(date));
                // No step is taken after the last row: 3 rows need 2 moves, and the cursor stays
                // on a row instead of running past the end.
                if (p < count - 1)
                    rs.MoveNext();
            }
        } catch (...) {
            lsvMailHeader->setRows(std::move(rows), -1, order);
            throw;
        }
    }
    batch.reset();

    // Sorted as the list sorts, then shown at once.
    lsvMailHeader->header()->setSortIndicator(SortKey, order);
    lsvMailHeader->setRows(std::move(rows), SortKey, order);

    // The first item in sorted order, which need not be the cursor's first row; hence ReachItemRow
    // before the write.
    MessageItem* first = lsvMailHeader->topLevelItem(0);
    lsvMailHeader->setCurrentItem(first);
    // A flagged message keeps its flag, since storing 1 would overwrite the 2. For the others the
    // picture is already read when lsvMailHeader_Click runs, so the row is not written twice.
    if (Image(first) != imgFlagged) {
        setImage(first, imgRead);
        ReachItemRow(first);
        setRead(rs);
    }
    lsvMailHeader_Click();

    setWindowTitle(QString::fromLatin1(App::ProgramTitle) + QStringLiteral(" - ") + strFolderName);
}

void frmMain::LSVCLick() { lsvMailHeader_Click(); }

void frmMain::lsvMailHeader_Click()
{
    if (lsvMailHeader->topLevelItemCount() == 0)
        return;
    // With no current item the first selected one is used instead.
    MessageItem* item = lsvMailHeader->currentItem();
    if (!item) {
        const QList<MessageItem*> selected = lsvMailHeader->selectedItems();
        if (selected.isEmpty())
            return; // nothing chosen: the message shown stays
        item = selected.first();
    }

    // The previous message's files are removed before the new one is displayed. Each removal is
    // tried by itself, so one file that cannot be deleted does not keep the rest.
    Failure::ignored([] {
        QDir temp(App::programFile(QStringLiteral("temp")));
        for (const QString& name : temp.entryList(QDir::Files))
            Failure::ignored([&] { QFile::remove(temp.filePath(name)); });
    });
    const bool reached = Failure::ignored([&] { ReachItemRow(item); });
    // Unreached, the cursor stands on another row: nothing is marked.
    Failure::ignored([&] {
        // Only unread messages are written; flagged ones keep their 2 and read ones need no
        // change.
        if (reached && Image(item) == imgUnread) {
            setImage(item, imgRead);
            setRead(emailRS());
        }
    });
    // A row that cannot be read shows an empty message, never the one shown before.
    QString text;
    if (!reached || !Failure::ignored([&] { text = emailRS().text(QStringLiteral("FullMessage")); }))
        text.clear();
    // Kept as the full source text because reply, forward and send again parse it anew in a mail
    // control of their own.
    ShownMessage = text;
    Failure::ignored([&] { loadMail(this, text); });
    Failure::ignored([&] { DisplayMessageText(); });
}

void frmMain::lsvMailHeader_ColumnClick(int columnIndex)
{
    const int16_t previous = SortKey;
    SortKey = int16_t(columnIndex - 1);
    // A second click on the same column reverses the order, while a click on another column keeps
    // the current one. Clicking Date gives SortKey 2; clicking it again turns SortOrder from 0 to
    // 1.
    if (SortKey == previous)
        SortOrder = SortOrder == 0 ? 1 : 0;
    sortList();
}

void frmMain::lsvMailHeader_ItemClick(MessageItem* item) { ClickedItemText = item->text(0); }

void frmMain::lsvMailHeader_KeyUp(int keyCode, Qt::KeyboardModifiers)
{
    if (keyCode == vbKeyDelete)
        mnuDelete_Click();
}

void frmMain::lsvMailHeader_MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers, int x, int y)
{
    if (button != Qt::RightButton)
        return;
    // The coordinates are relative to the viewport, as itemAt expects. A click below the last row
    // finds no item and opens no menu.
    MessageItem* item = lsvMailHeader->itemAt(x, y);
    if (!item)
        return;
    // Added to the selection without clearing it, so the menu's commands apply to all messages
    // selected so far.
    item->setSelected(true);
    mnuPopParent->popup(lsvMailHeader->viewport()->mapToGlobal(QPoint(x, y)));
}
