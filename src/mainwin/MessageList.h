#pragma once
// The message list's view and its rows. A listed message is one compact record:
// its texts as UTF-8 in one buffer shared by all rows, a date of the stored form
// as a number, the picture's number and nothing else; display texts are made
// only for the rows painted. The view offers the item calls the main window and
// its commands use (items by list position, current and selected items, hit
// tests, sorting), with the meaning the tree widget gave them.
#include <QAbstractItemModel>
#include <QByteArray>
#include <QIcon>
#include <QTreeView>
#include <cstdint>
#include <functional>
#include <vector>

class MessageList;
class MessageModel;

// One listed message. Items live until the list is cleared or filled anew.
class MessageItem {
public:
    static constexpr int Columns = 3;

    QString text(int column) const;
    QIcon icon(int column) const;
    bool isSelected() const;
    void setSelected(bool select);
    // The row's position in the listed cursor, from 0.
    int position() const;
    // The picture's number (in the main window's ImageList2).
    int image() const { return image_; }
    void setImage(int image);
    MessageList* treeWidget() const;

private:
    friend class MessageModel;
    friend class MessageRows;
    static constexpr uint32_t Packed = 0xffffffffu; // size_ of a date held as a number

    MessageModel* model_ = nullptr;
    uint32_t offset_[Columns] = {}; // into the shared texts; the number of a packed date
    uint32_t size_[Columns] = {};
    uint8_t image_ = 0;
    uint8_t ascii_ = 0; // bit per column: its text is plain ASCII
};

// The rows of a listing as they are read, in cursor order.
class MessageRows {
public:
    void reserve(int rows);
    // Texts as UTF-8; the date in the form it is shown.
    void append(QByteArrayView from, QByteArrayView subject, QByteArrayView date, int image);
    int size() const { return int(rows_.size()); }

private:
    friend class MessageModel;
    uint32_t store(QByteArrayView text);
    std::vector<MessageItem> rows_;
    QByteArray texts_;
};

class MessageModel : public QAbstractItemModel {
    Q_OBJECT
public:
    MessageModel(MessageList* list, std::function<QIcon(int)> pictures);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex&) const override { return {}; }
    bool hasChildren(const QModelIndex& parent = {}) const override { return !parent.isValid() && !order_.empty(); }
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Stable, by the shown texts without regard to case, from the order shown.
    void sort(int column, Qt::SortOrder order) override;

    void setHeaderLabels(const QStringList& labels);
    void clear();
    // Replaces the rows, sorted by `column` in `order` from cursor order.
    void setRows(MessageRows&& rows, int column, Qt::SortOrder order);

    MessageItem* item(int row) const; // by list position; null outside
    int rowOf(const MessageItem* item) const;
    QModelIndex indexOf(const MessageItem* item, int column = 0) const;
    MessageList* list() const { return list_; }
    QIcon picture(int image) const { return pictures_(image); }
    void changed(const MessageItem* item, int column);

private:
    friend class MessageItem;
    // Sorts `order_` (stable) from its current order.
    void sortRows(int column, Qt::SortOrder order);
    QString textOf(const MessageItem& m, int column) const;

    MessageList* list_;
    std::function<QIcon(int)> pictures_;
    QString headers_[MessageItem::Columns];
    std::vector<MessageItem> rows_; // cursor order
    QByteArray texts_;
    std::vector<int> order_; // list position -> row
    std::vector<int> shown_; // row -> list position
};

class MessageList : public QTreeView {
    Q_OBJECT
public:
    explicit MessageList(QWidget* parent, std::function<QIcon(int)> pictures);

    MessageModel* messages() const { return model_; }
    void setHeaderLabels(const QStringList& labels) { model_->setHeaderLabels(labels); }
    int columnCount() const { return model_->columnCount(); }
    void clear();
    void setRows(MessageRows&& rows, int column, Qt::SortOrder order);
    void sortItems(int column, Qt::SortOrder order);

    int topLevelItemCount() const { return model_->rowCount(); }
    MessageItem* topLevelItem(int index) const { return model_->item(index); }
    int indexOfTopLevelItem(const MessageItem* item) const { return model_->rowOf(item); }
    MessageItem* currentItem() const;
    void setCurrentItem(MessageItem* item);
    void setCurrentItem(MessageItem* item, int column, QItemSelectionModel::SelectionFlags command);
    // In list order.
    QList<MessageItem*> selectedItems() const;
    QList<MessageItem*> findItems(const QString& text, Qt::MatchFlags flags, int column = 0) const;
    MessageItem* itemAt(const QPoint& p) const;
    MessageItem* itemAt(int x, int y) const { return itemAt(QPoint(x, y)); }
    // The item's row across all columns, in viewport coordinates.
    QRect visualItemRect(const MessageItem* item) const;
    void scrollToItem(const MessageItem* item, ScrollHint hint = EnsureVisible);

signals:
    void itemClicked(MessageItem* item, int column);
    // A key moved the current row (arrows, Page keys, Home/End, type-ahead).
    void currentMovedByKey(MessageItem* item);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    MessageModel* model_;
};
