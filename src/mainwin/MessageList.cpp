#include "mainwin/MessageList.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <algorithm>
#include <cstring>
#include <numeric>

namespace {

constexpr int DateColumn = 2;

// Tests eight bytes at a time: a byte outside ASCII has its top bit set, and the mask picks those
// bits out of all eight at once. Up to seven remaining bytes are tested singly. An empty text
// counts as ASCII.
bool isAscii(const char* p, qsizetype n)
{
    qsizetype i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        // The copy into w avoids reading a 64-bit value from an address that may not be aligned
        // for it.
        if (w & 0x8080808080808080ull)
            return false;
    }
    for (; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) >= 0x80)
            return false;
    return true;
}

// "mm/dd/yy     hh:mm" whose month starts with 0 or 1, as its ten digits read as
// one number: the numbers of two such dates compare as their texts do.
bool packDate(QByteArrayView d, uint32_t* number)
{
    // "12/31/99     23:59" gives 1231992359. With a first digit of 0 or 1 the number is at most
    // 1999999999 and fits 32 bits; a first digit of 9 would not. The digits are not checked as a
    // calendar date, since unpackDate gives back the same text whatever they are.
    static const char pattern[] = "##/##/##     ##:##";
    if (d.size() != 18 || (d[0] != '0' && d[0] != '1'))
        return false;
    uint64_t n = 0;
    for (int i = 0; i < 18; ++i) {
        const char c = d[i];
        if (pattern[i] == '#') {
            if (c < '0' || c > '9')
                return false;
            n = n * 10 + uint64_t(c - '0');
        } else if (c != pattern[i]) {
            return false;
        }
    }
    *number = uint32_t(n);
    return true;
}

void unpackDate(uint32_t n, char* out)
{
    std::memcpy(out, "00/00/00     00:00", 18);
    // The digits are filled from the last place to the first, so leading zeros return by
    // themselves: 102030405 becomes "01/02/03     04:05". Exactly 18 bytes are written, with no
    // terminating zero.
    static const int places[] = {17, 16, 14, 13, 7, 6, 4, 3, 1, 0};
    for (int place : places) {
        out[place] = char('0' + n % 10);
        n /= 10;
    }
}

// A text sorted as the list sorts: case folded. Plain ASCII text is lowered as it
// is read; any other is folded once, before sorting.
struct SortKey {
    // One of the two pointers is set, and a null ascii marks a text that still has to be folded.
    // The key owns nothing: its characters live in the model's buffer or in buffers local to the
    // sort. The size counts bytes for ascii and UTF-16 units for wide.
    const char* ascii = nullptr;
    const char16_t* wide = nullptr;
    uint32_t size = 0;
};

struct Lower {
    unsigned char table[256];
    constexpr Lower() : table()
    {
        // Built at compile time and independent of the locale. Only A to Z change, which is all
        // that case folding does to ASCII, so these keys agree with the folded wide ones.
        for (int i = 0; i < 256; ++i)
            table[i] = (i >= 'A' && i <= 'Z') ? (unsigned char)(i + ('a' - 'A')) : (unsigned char)i;
    }
};
constexpr Lower lower;

} // namespace

// --- MessageItem

QString MessageItem::text(int column) const { return model_ ? model_->textOf(*this, column) : QString(); }

QIcon MessageItem::icon(int column) const { return model_ && column == 0 ? model_->picture(image_) : QIcon(); }

bool MessageItem::isSelected() const
{
    // treeWidget() gives null for an item without a model, so testing the list also guards the use
    // of model_.
    const MessageList* list = treeWidget();
    return list && list->selectionModel()->isSelected(model_->indexOf(this));
}

void MessageItem::setSelected(bool select)
{
    MessageList* list = treeWidget();
    if (!list)
        return;
    list->selectionModel()->select(model_->indexOf(this),
                                   (select ? QItemSelectionModel::Select : QItemSelectionModel::Deselect)
                                       | QItemSelectionModel::Rows);
}

// The place in storage, found by pointer distance because the rows lie in one array. It is not the
// shown row, which rowOf gives and which sorting changes.
int MessageItem::position() const { return model_ ? int(this - model_->rows_.data()) : -1; }

void MessageItem::setImage(int image)
{
    // The number is kept in one byte, so it must lie between 0 and 255. The view is told once the
    // item belongs to a model; before that there is nothing to repaint.
    image_ = uint8_t(image);
    if (model_)
        model_->changed(this, 0);
}

MessageList* MessageItem::treeWidget() const { return model_ ? model_->list() : nullptr; }

// --- MessageRows

void MessageRows::reserve(int rows)
{
    rows_.reserve(size_t(rows));
    // An estimate of 64 bytes of text per row. Longer texts still fit, as the buffer grows when
    // needed.
    texts_.reserve(qsizetype(rows) * 64);
}

uint32_t MessageRows::store(QByteArrayView text)
{
    // Texts are remembered by offset and not by pointer, because appending may move the buffer.
    // The offset has 32 bits, so the buffer must stay below 4 GiB.
    const auto at = uint32_t(texts_.size());
    texts_.append(text.data(), text.size());
    return at;
}

void MessageRows::append(QByteArrayView from, QByteArrayView subject, QByteArrayView date, int image)
{
    MessageItem& m = rows_.emplace_back();
    const QByteArrayView texts[] = {from, subject, date};
    for (int c = 0; c < MessageItem::Columns; ++c) {
        uint32_t number = 0;
        if (c == DateColumn && packDate(date, &number)) {
            // A packed date takes no room in the buffer: its number goes where the offset would
            // be, and the size Packed marks it. A date of another form is stored as ordinary text
            // below, so one column may hold both kinds.
            m.offset_[c] = number;
            m.size_[c] = MessageItem::Packed;
            m.ascii_ |= uint8_t(1u << c);
            continue;
        }
        m.offset_[c] = store(texts[c]);
        m.size_[c] = uint32_t(texts[c].size());
        if (isAscii(texts[c].data(), texts[c].size()))
            m.ascii_ |= uint8_t(1u << c);
    }
    m.image_ = uint8_t(image);
}

// --- MessageModel

MessageModel::MessageModel(MessageList* list, std::function<QIcon(int)> pictures)
    : QAbstractItemModel(list), list_(list), pictures_(std::move(pictures))
{
}

QModelIndex MessageModel::index(int row, int column, const QModelIndex& parent) const
{
    // The list is flat, so nothing has children. Bad positions, such as the -1 rowOf gives for an
    // unknown item, yield an invalid index, and indexOf relies on that.
    if (parent.isValid() || row < 0 || row >= rowCount() || column < 0 || column >= MessageItem::Columns)
        return {};
    return createIndex(row, column);
}

int MessageModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(order_.size()); }

int MessageModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : MessageItem::Columns; }

QString MessageModel::textOf(const MessageItem& m, int column) const
{
    if (column < 0 || column >= MessageItem::Columns)
        return {};
    // Packed has to be tested first, because for such a column the offset is a date number and
    // would point to a wrong place in the buffer.
    if (m.size_[column] == MessageItem::Packed) {
        char d[18];
        unpackDate(m.offset_[column], d);
        return QString::fromLatin1(d, 18);
    }
    return QString::fromUtf8(texts_.constData() + m.offset_[column], m.size_[column]);
}

QVariant MessageModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    // The index carries the shown row; order_ leads from it to the stored one.
    const MessageItem& m = rows_[size_t(order_[size_t(index.row())])];
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return textOf(m, index.column());
    if (role == Qt::DecorationRole && index.column() == 0)
        return picture(m.image_);
    return {};
}

QVariant MessageModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < MessageItem::Columns)
        return headers_[section];
    return {};
}

Qt::ItemFlags MessageModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

void MessageModel::setHeaderLabels(const QStringList& labels)
{
    for (int c = 0; c < MessageItem::Columns; ++c)
        headers_[c] = labels.value(c);
    emit headerDataChanged(Qt::Horizontal, 0, MessageItem::Columns - 1);
}

void MessageModel::clear()
{
    // Rows, texts and both tables are emptied inside one reset, so the view cannot ask for a row
    // whose text is gone. Item pointers handed out earlier are invalid from here on.
    beginResetModel();
    rows_ = {};
    texts_ = {};
    order_ = {};
    shown_ = {};
    endResetModel();
}

void MessageModel::setRows(MessageRows&& rows, int column, Qt::SortOrder order)
{
    // An empty list takes its rows as one insertion, as the view's own items were added.
    const bool insert = rows_.empty() && !rows.rows_.empty();
    if (insert)
        beginInsertRows({}, 0, int(rows.rows_.size()) - 1);
    else
        beginResetModel();
    // The items are moved before they learn their model, since until now they belonged to none.
    // The squeeze gives back what the estimate in reserve took too much.
    rows_ = std::move(rows.rows_);
    texts_ = std::move(rows.texts_);
    texts_.squeeze();
    for (MessageItem& m : rows_)
        m.model_ = this;
    order_.resize(rows_.size());
    std::iota(order_.begin(), order_.end(), 0);
    shown_ = order_;
    // Sorting starts from the order in which the rows were appended, and a column outside the
    // list's range leaves them so. It happens before the insertion or reset ends, so the view sees
    // the final order at once.
    sortRows(column, order);
    if (insert)
        endInsertRows();
    else
        endResetModel();
}

MessageItem* MessageModel::item(int row) const
{
    if (row < 0 || row >= rowCount())
        return nullptr;
    return const_cast<MessageItem*>(&rows_[size_t(order_[size_t(row)])]);
}

int MessageModel::rowOf(const MessageItem* item) const
{
    // The pointer distance below has a meaning only for items of this model's own array, so null
    // and foreign items are turned away first.
    if (!item || item->model_ != this)
        return -1;
    return shown_[size_t(item - rows_.data())];
}

QModelIndex MessageModel::indexOf(const MessageItem* item, int column) const { return index(rowOf(item), column); }

void MessageModel::changed(const MessageItem* item, int column)
{
    const QModelIndex i = indexOf(item, column);
    if (i.isValid())
        emit dataChanged(i, i);
}

void MessageModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= MessageItem::Columns)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<int> rows;
    rows.reserve(size_t(before.size()));
    // Persistent indexes, which carry the selection and the current row, name shown rows. Their
    // stored rows are noted before sorting and looked up again after it. If order_ goes from 0, 1,
    // 2 to 2, 0, 1, an index at shown row 0 moves to row 1.
    for (const QModelIndex& i : before)
        rows.push_back(order_[size_t(i.row())]);
    sortRows(column, order);
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype k = 0; k < before.size(); ++k)
        after << index(shown_[size_t(rows[size_t(k)])], before[k].column());
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Reorders order_ from its present state with stable sorting, so rows with equal texts keep the
// order they had: sorting by date and then by subject leaves equal subjects in date order.
// Descending order swaps the operands of the comparison and does not reverse the result, which
// would turn equal rows round as well.
void MessageModel::sortRows(int column, Qt::SortOrder order)
{
    const size_t n = rows_.size();
    if (n > 1 && column >= 0 && column < MessageItem::Columns) {
        const uint32_t bit = 1u << column;
        bool allPacked = true;
        for (const MessageItem& m : rows_)
            allPacked = allPacked && m.size_[column] == MessageItem::Packed;
        // When the whole column is packed the numbers are compared directly and no keys are built.
        // One unpacked text is enough to need the general way below.
        if (allPacked) {
            const auto less = [&](int a, int b) { return rows_[size_t(a)].offset_[column] < rows_[size_t(b)].offset_[column]; };
            if (order == Qt::AscendingOrder)
                std::stable_sort(order_.begin(), order_.end(), less);
            else
                std::stable_sort(order_.begin(), order_.end(), [&](int a, int b) { return less(b, a); });
        } else {
            // Keys of every row; texts that are not plain ASCII are folded here.
            std::vector<SortKey> keys(n);
            std::vector<QString> folded;
            QByteArray dates;
            for (const MessageItem& m : rows_)
                if (m.size_[column] == MessageItem::Packed)
                    dates.resize(dates.size() + 18);
            // The buffer for the unpacked dates has its full size before the first pointer into it
            // is taken. Growing it in the loop would leave earlier keys pointing at freed memory.
            qsizetype nextDate = 0;
            for (size_t r = 0; r < n; ++r) {
                const MessageItem& m = rows_[r];
                SortKey& k = keys[r];
                if (m.size_[column] == MessageItem::Packed) {
                    unpackDate(m.offset_[column], dates.data() + nextDate);
                    k.ascii = dates.constData() + nextDate;
                    k.size = 18;
                    nextDate += 18;
                } else if (m.ascii_ & bit) {
                    k.ascii = texts_.constData() + m.offset_[column];
                    k.size = m.size_[column];
                }
            }
            folded.reserve(n);
            for (size_t r = 0; r < n; ++r) {
                if (keys[r].ascii)
                    continue;
                const MessageItem& m = rows_[r];
                // The folded strings own the characters the keys point to, so they must live until
                // sorting is done. Folding can change the length, so the size is taken from the
                // result.
                folded.push_back(QString::fromUtf8(texts_.constData() + m.offset_[column], m.size_[column]).toCaseFolded());
                keys[r].wide = reinterpret_cast<const char16_t*>(folded.back().constData());
                keys[r].size = uint32_t(folded.back().size());
            }
            // By chunks of 16 bytes (plain ASCII everywhere) or 8 units (else): rows
            // are sorted by their first chunk held beside them, then each run of rows
            // that share it and go on by their next chunk, so comparing never reaches
            // into the texts. A stable sort at every level keeps equal texts in the
            // order shown.
            const bool bytes = folded.empty();
            // One folded text switches all keys to 16-bit units, four to a word, with ASCII
            // characters widened to the same values. Otherwise a word holds eight bytes.
            const uint32_t perWord = bytes ? 8 : 4, bits = bytes ? 8 : 16, chunk = 2 * perWord;
            struct Entry {
                uint64_t head[2];
                uint32_t rest; // units left from the chunk on, chunk + 1 for more than a chunk
                int row;
            };
            const auto fill = [&](Entry& e, uint32_t depth) {
                const SortKey& k = keys[size_t(e.row)];
                e.head[0] = e.head[1] = 0;
                // An empty text has nothing left even at depth 0. The comparison comes before the
                // subtraction because the sizes are unsigned.
                const uint32_t left = k.size > depth ? k.size - depth : 0;
                e.rest = left > chunk ? chunk + 1 : left;
                const uint32_t units = std::min(left, chunk);
                for (uint32_t i = 0; i < units; ++i) {
                    const uint64_t unit = k.ascii ? lower.table[(unsigned char)k.ascii[depth + i]] : uint64_t(k.wide[depth + i]);
                    // The first unit goes to the highest bits, so comparing the words as numbers
                    // compares the texts from the left. In byte mode "ab" becomes
                    // 0x6162000000000000.
                    e.head[i / perWord] |= unit << ((perWord - 1 - i % perWord) * bits);
                }
            };
            const auto less = [](const Entry& a, const Entry& b) {
                if (a.head[0] != b.head[0])
                    return a.head[0] < b.head[0];
                if (a.head[1] != b.head[1])
                    return a.head[1] < b.head[1];
                // Unused places are zero, so the count of units left settles what the words
                // cannot: a text that ends sorts before one that goes on. In byte mode a text of
                // 16 bytes has 16 here and a longer one 17.
                return a.rest < b.rest;
            };
            const auto same = [](const Entry& a, const Entry& b) {
                return a.head[0] == b.head[0] && a.head[1] == b.head[1] && a.rest == b.rest;
            };
            std::vector<Entry> entries(n);
            for (size_t p = 0; p < n; ++p)
                entries[p].row = order_[p];
            struct Run {
                size_t begin, end;
                uint32_t depth;
            };
            // A stack of ranges takes the place of recursion. The ranges do not overlap, so the
            // order in which they are handled does not matter.
            std::vector<Run> runs{{0, n, 0}};
            while (!runs.empty()) {
                const Run run = runs.back();
                runs.pop_back();
                const auto first = entries.begin() + qsizetype(run.begin), last = entries.begin() + qsizetype(run.end);
                // The words are loaded anew for the depth of this run. Overwriting the earlier
                // ones is harmless, as all its entries were equal up to here.
                for (auto e = first; e != last; ++e)
                    fill(*e, run.depth);
                const auto before = [&](const Entry& a, const Entry& b) {
                    return order == Qt::AscendingOrder ? less(a, b) : less(b, a);
                };
                if (last - first <= 32) {
                    // Short runs (rows sharing a beginning) by insertion, stable too.
                    for (auto i = first + 1; i < last; ++i)
                        for (auto j = i; j > first && before(*j, *(j - 1)); --j)
                            std::iter_swap(j, j - 1);
                } else {
                    std::stable_sort(first, last, before);
                }
                for (size_t i = run.begin; i < run.end;) {
                    size_t j = i + 1;
                    while (j < run.end && same(entries[i], entries[j]))
                        ++j;
                    // A group goes deeper only if its texts continue past the chunk. With 20 bytes
                    // in byte mode rest is 17 at depth 0 and 4 at depth 16, where the work ends.
                    // Groups that end inside the chunk are wholly equal and already in place.
                    if (j - i > 1 && entries[i].rest == chunk + 1)
                        runs.push_back({i, j, run.depth + chunk});
                    i = j;
                }
            }
            for (size_t p = 0; p < n; ++p)
                order_[p] = entries[p].row;
        }
    }
    // The inverse table is rebuilt even when nothing was sorted, because rowOf and the persistent
    // indexes depend on its matching order_.
    shown_.resize(n);
    for (size_t p = 0; p < n; ++p)
        shown_[size_t(order_[p])] = int(p);
}

// --- MessageList

MessageList::MessageList(QWidget* parent, std::function<QIcon(int)> pictures)
    : QTreeView(parent), model_(new MessageModel(this, std::move(pictures)))
{
    setModel(model_);
    // Lets the view measure one row and use that height for all, which matters in long lists.
    setUniformRowHeights(true);
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (MessageItem* item = model_->item(index.row()))
            emit itemClicked(item, index.column());
    });
}

void MessageList::keyPressEvent(QKeyEvent* event)
{
    MessageItem* before = currentItem();
    QTreeView::keyPressEvent(event);
    MessageItem* after = currentItem();
    if (after && after != before)
        emit currentMovedByKey(after);
}

void MessageList::clear() { model_->clear(); }

void MessageList::setRows(MessageRows&& rows, int column, Qt::SortOrder order)
{
    model_->setRows(std::move(rows), column, order);
}

void MessageList::sortItems(int column, Qt::SortOrder order)
{
    // Sets the header's arrow along with the rows. MessageList::setRows sorts too but leaves the
    // arrow alone, so a caller that changes the order there has to set it.
    header()->setSortIndicator(column, order);
    model_->sort(column, order);
}

MessageItem* MessageList::currentItem() const
{
    const QModelIndex i = currentIndex();
    return i.isValid() ? model_->item(i.row()) : nullptr;
}

void MessageList::setCurrentItem(MessageItem* item) { setCurrentIndex(model_->indexOf(item)); }

void MessageList::setCurrentItem(MessageItem* item, int column, QItemSelectionModel::SelectionFlags command)
{
    selectionModel()->setCurrentIndex(model_->indexOf(item, column), command);
}

QList<MessageItem*> MessageList::selectedItems() const
{
    std::vector<int> rows;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        for (int r = range.top(); r <= range.bottom(); ++r)
            rows.push_back(r);
    // A selection can consist of several ranges over the same row, for example one per column.
    // Sorting and removing repeats gives each row once, from top to bottom as shown.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QList<MessageItem*> out;
    out.reserve(qsizetype(rows.size()));
    for (int r : rows)
        if (MessageItem* item = model_->item(r))
            out << item;
    return out;
}

QList<MessageItem*> MessageList::findItems(const QString& text, Qt::MatchFlags flags, int column) const
{
    QList<MessageItem*> out;
    if (model_->rowCount() == 0)
        return out;
    // The search starts at the first shown row, and -1 asks for all hits. An empty list has
    // returned before, as it has no first row to start from.
    for (const QModelIndex& i : model_->match(model_->index(0, column), Qt::DisplayRole, text, -1, flags))
        out << model_->item(i.row());
    return out;
}

MessageItem* MessageList::itemAt(const QPoint& p) const
{
    const QModelIndex i = indexAt(p);
    return i.isValid() ? model_->item(i.row()) : nullptr;
}

QRect MessageList::visualItemRect(const MessageItem* item) const
{
    QRect rect;
    if (model_->rowOf(item) < 0)
        return rect;
    // Joins the cells of the columns that are not hidden. An item that is not in this list has
    // already given an empty rectangle.
    for (int c = 0; c < MessageItem::Columns; ++c)
        if (!isColumnHidden(c))
            rect |= visualRect(model_->indexOf(item, c));
    return rect;
}

void MessageList::scrollToItem(const MessageItem* item, ScrollHint hint)
{
    const QModelIndex i = model_->indexOf(item);
    if (i.isValid())
        scrollTo(i, hint);
}
