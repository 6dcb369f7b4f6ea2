// The message list: listing a folder, sorting, marking read, its keys and menus;
// and the wiring of the folder tree's and the list's events.
#include "mainwin/frmMain.h"

#include "app/AppError.h"
#include "app/ErrorNumbers.h"
#include "app/Failure.h"
#include "app/ProgramDir.h"
#include "app/State.h"
#include "mainwin/MailStuff_batch.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/mail/MailControl.h"
#include "platform/twips.h"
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

constexpr int vbKeyDelete = 46;

// Case folding; for ASCII text that only lowers A-Z, which is done here without
// the Unicode tables (and without a copy when there is nothing to lower).
QString folded(const QString& s)
{
    const auto* p = reinterpret_cast<const char16_t*>(s.constData());
    const qsizetype n = s.size();
    bool upper = false;
    for (qsizetype i = 0; i < n; ++i) {
        if (p[i] >= 0x80)
            return s.toCaseFolded();
        upper = upper || (p[i] >= u'A' && p[i] <= u'Z');
    }
    if (!upper)
        return s;
    QString out(n, Qt::Uninitialized);
    auto* o = reinterpret_cast<char16_t*>(out.data());
    for (qsizetype i = 0; i < n; ++i)
        o[i] = p[i] >= u'A' && p[i] <= u'Z' ? char16_t(p[i] + (u'a' - u'A')) : p[i];
    return out;
}

// List items compare the texts shown in a column, as the list view does,
// without regard to case. Each item folds a column's text once, when it is
// first sorted by.
// An item keeps its texts, picture and key in members of its own rather than in
// the generic per-role store, which costs several allocations per role and row;
// the key is made from the row's position when asked for. Changes made while the
// item is listed also go through the generic store, which tells the view.
class MessageItem : public QTreeWidgetItem {
public:
    static constexpr int Columns = 3;

    explicit MessageItem(int position) : position_(position) {}

    const QString& sortText(int column) const
    {
        if (!folded_[column])
            folded_[column] = folded(text(column));
        return *folded_[column];
    }

    QVariant data(int column, int role) const override
    {
        if (column >= 0 && column < Columns) {
            if (role == Qt::DisplayRole || role == Qt::EditRole)
                return texts_[column];
            if (column == 0) {
                if (role == Qt::DecorationRole)
                    return decoration_;
                if (role == frmMain::ImageRole)
                    return image_;
                if (role == frmMain::KeyRole && position_ >= 0)
                    return QString(QStringLiteral("R ") + QString::number(position_));
            }
        }
        return QTreeWidgetItem::data(column, role);
    }

    void setData(int column, int role, const QVariant& value) override
    {
        bool own = column >= 0 && column < Columns;
        if (own && (role == Qt::DisplayRole || role == Qt::EditRole)) {
            texts_[column] = value.toString();
            folded_[column].reset();
        } else if (own && column == 0 && role == Qt::DecorationRole) {
            decoration_ = value;
        } else if (own && column == 0 && role == frmMain::ImageRole) {
            image_ = value;
        } else {
            if (column == 0 && role == frmMain::KeyRole)
                position_ = -1;
            own = false;
        }
        if (!own || treeWidget())
            QTreeWidgetItem::setData(column, role, value);
    }

    bool operator<(const QTreeWidgetItem& other) const override
    {
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        if (column < 0 || column >= Columns)
            return QTreeWidgetItem::operator<(other);
        return sortText(column) < static_cast<const MessageItem&>(other).sortText(column);
    }

private:
    int position_;
    QString texts_[Columns];
    QVariant decoration_;
    QVariant image_;
    mutable std::optional<QString> folded_[Columns];
};

// "mm/dd/yy     hh:mm": the form every stored date is shown in.
bool hasStoredDateForm(const QString& d)
{
    static const char pattern[] = "##/##/##     ##:##";
    if (d.size() != 18)
        return false;
    for (int i = 0; i < 18; ++i) {
        const QChar c = d.at(i);
        if (pattern[i] == '#' ? !(c >= u'0' && c <= u'9') : c != QLatin1Char(pattern[i]))
            return false;
    }
    return true;
}

QString shownDate(const QString& stored) { return hasStoredDateForm(stored) ? stored : MailStuff::FormatDate(stored); }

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
    m.setActionFlags(mailFlagFromText);
    m.setMessageText(text);
    m.setAction(mailActionGet);
}

void setRead(Db::Recordset& rs)
{
    rs.Edit();
    rs.setField(QStringLiteral("Read"), 1);
    rs.Update();
}

int vbKeyCode(const QKeyEvent* k)
{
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
    explicit TreeAndListEvents(frmMain* w) : QObject(w), w_(w) {}

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        const bool tree = o == w_->tvwFolders->viewport();
        const bool list = o == w_->lsvMailHeader->viewport();
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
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
            return true;
        }
        case QEvent::KeyRelease: {
            auto* k = static_cast<QKeyEvent*>(e);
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

    lsvMailHeader->setColumnCount(3);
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
    connect(lsvMailHeader, &QTreeWidget::itemClicked, this,
            Failure::handler(QStringLiteral("frmMain.lsvMailHeader_ItemClick"),
                             [this](QTreeWidgetItem* item) { lsvMailHeader_ItemClick(item); }));
    connect(lsvMailHeader, &QTreeWidget::itemClicked, this,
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

void frmMain::ReachItemRow(const QTreeWidgetItem* item)
{
    const QString rest = Key(item).mid(1).trimmed();
    qsizetype digits = 0;
    while (digits < rest.size() && rest.at(digits).isDigit())
        ++digits;
    const int position = rest.left(digits).toInt();
    Db::Recordset& rs = emailRS();
    rs.MoveFirst();
    if (position > 0)
        rs.Move(position);
}

void frmMain::LoadDB2Header(const QString& strFolderName)
{
    lsvMailHeader->clear();
    if (!strFolderName.isEmpty()) {
        if (!UserMailDB)
            throw AppError(ErrNo::DbClosed, QStringLiteral("Object variable or With block variable not set"));
        EmailRS = UserMailDB->openWhere(QStringLiteral("Email"), QStringLiteral("Folder"), strFolderName);
        if (EmailRS->RecordCount() > 0) {
            EmailRS->MoveLast();
            EmailRS->MoveFirst();
        }
    }
    Db::Recordset& rs = emailRS();
    const int rows = rs.RecordCount();

    if (rows <= 0) {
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

    // Items in cursor order, keyed by position; sorted for display before they are
    // shown, so the view fills once.
    QList<MessageItem*> items;
    items.reserve(rows);
    const auto position = [&rs](const char* name) {
        for (int i = 0; i < rs.fieldCount(); ++i)
            if (rs.fieldName(i).compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return i;
        throw AppError(ErrNo::DbItemNotFound, QStringLiteral("Item not found in this collection."));
    };
    const int from = position("From"), subject = position("Subject"), date = position("Date"), read = position("Read");
    const auto text = [](const Db::Value& v) { return Db::isNull(v) ? QString() : v.toString(); };
    const auto add = [&](int p, const Db::Value& sender, const Db::Value& readValue, const Db::Value& title,
                         const Db::Value& when) {
        auto* item = new MessageItem(p);
        item->setText(0, text(sender));
        setImage(item, readImage(readValue));
        item->setText(1, text(title));
        item->setText(2, shownDate(text(when)));
        items << item;
    };
    const auto show = [this](const QList<MessageItem*>& list) {
        lsvMailHeader->addTopLevelItems(QList<QTreeWidgetItem*>(list.begin(), list.end()));
    };
    try {
        MailStuff::ReadBatch batch(UserMailDB);
        // A folder's new cursor stands on its first row: all its rows are read at
        // once, and the cursor ends on its last row as walking it would leave it.
        // Otherwise, or when that read fails, the rows are read while walking from
        // the current row on, so that a failure leaves the same items and row.
        QList<QList<Db::Value>> values;
        if (!strFolderName.isEmpty()
            && Failure::ignored([&] { values = rs.readFields({from, read, subject, date}); })
            && values.value(0).size() == rows) {
            for (int p = 0; p < rows; ++p)
                add(p, values[0][p], values[1][p], values[2][p], values[3][p]);
            rs.MoveLast();
        } else {
            for (int p = 0; p < rows; ++p) {
                add(p, rs.field(from), rs.field(read), rs.field(subject), rs.field(date));
                if (p < rows - 1)
                    rs.MoveNext();
            }
        }
    } catch (...) {
        // The items made so far are listed, as they would be one by one.
        show(items);
        throw;
    }

    // Sorted as the list sorts (stable, by the folded texts), then shown at once.
    // The texts are gathered side by side, so that comparing them stays in the cache.
    std::vector<std::pair<QString, MessageItem*>> keyed;
    keyed.reserve(items.size());
    for (MessageItem* item : std::as_const(items))
        keyed.emplace_back(folded(item->text(SortKey)), item);
    if (SortOrder == 0)
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    else
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return b.first < a.first; });
    for (qsizetype i = 0; i < items.size(); ++i)
        items[i] = keyed[size_t(i)].second;
    lsvMailHeader->header()->setSortIndicator(SortKey, SortOrder == 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
    show(items);

    QTreeWidgetItem* first = lsvMailHeader->topLevelItem(0);
    lsvMailHeader->setCurrentItem(first);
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
    QTreeWidgetItem* item = lsvMailHeader->currentItem();
    if (!item) {
        const QList<QTreeWidgetItem*> selected = lsvMailHeader->selectedItems();
        if (selected.isEmpty())
            return; // nothing chosen: the message shown stays
        item = selected.first();
    }

    Failure::ignored([] {
        QDir temp(App::programFile(QStringLiteral("temp")));
        for (const QString& name : temp.entryList(QDir::Files))
            Failure::ignored([&] { QFile::remove(temp.filePath(name)); });
    });
    const bool reached = Failure::ignored([&] { ReachItemRow(item); });
    // Unreached, the cursor stands on another row: nothing is marked.
    Failure::ignored([&] {
        if (reached && Image(item) == imgUnread) {
            setImage(item, imgRead);
            setRead(emailRS());
        }
    });
    // A row that cannot be read shows an empty message, never the one shown before.
    QString text;
    if (!reached || !Failure::ignored([&] { text = emailRS().text(QStringLiteral("FullMessage")); }))
        text.clear();
    ShownMessage = text;
    Failure::ignored([&] { loadMail(this, text); });
    Failure::ignored([&] { DisplayMessageText(); });
}

void frmMain::lsvMailHeader_ColumnClick(int columnIndex)
{
    const int16_t previous = SortKey;
    SortKey = int16_t(columnIndex - 1);
    if (SortKey == previous)
        SortOrder = SortOrder == 0 ? 1 : 0;
    sortList();
}

void frmMain::lsvMailHeader_ItemClick(QTreeWidgetItem* item) { ClickedItemText = item->text(0); }

void frmMain::lsvMailHeader_KeyUp(int keyCode, Qt::KeyboardModifiers)
{
    if (keyCode == vbKeyDelete)
        mnuDelete_Click();
}

void frmMain::lsvMailHeader_MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers, int x, int y)
{
    if (button != Qt::RightButton)
        return;
    QTreeWidgetItem* item = lsvMailHeader->itemAt(x, y);
    if (!item)
        return;
    item->setSelected(true);
    mnuPopParent->popup(lsvMailHeader->viewport()->mapToGlobal(QPoint(x, y)));
}
