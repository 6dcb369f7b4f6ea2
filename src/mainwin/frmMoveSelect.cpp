#include "mainwin/frmMoveSelect.h"

#include "app/Failure.h"
#include "mainwin/frmMain.h"
#include "platform/layout/twips.h"

#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

namespace {

// A sorted list box orders its rows alphabetically, capitals and small letters alike.
class FolderRow : public QListWidgetItem {
public:
    using QListWidgetItem::QListWidgetItem;
    bool operator<(const QListWidgetItem& other) const override
    {
        return QString::compare(text(), other.text(), Qt::CaseInsensitive) < 0;
    }
};

QWidget* mainWindow() { return Forms::isLoaded<frmMain>() ? Forms::get<frmMain>() : nullptr; }

} // namespace

frmMoveSelect::frmMoveSelect() : QDialog(mainWindow())
{
    setObjectName(QStringLiteral("frmMoveSelect"));
    setWindowTitle(QStringLiteral("Select Destination"));
    setModal(false);

    lstFolders = new QListWidget(this);
    lstFolders->setObjectName(QStringLiteral("lstFolders"));
    lstFolders->setSelectionMode(QAbstractItemView::SingleSelection);
    lstFolders->setSortingEnabled(true);
    lstFolders->setGeometry(Twips::rect(120, 360, 2775, 3960));

    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setAutoDefault(false);
    cmdCancel->setGeometry(Twips::rect(840, 4560, 1335, 375));

    // The focus starts on Cancel: in the list it would mark a row as if chosen,
    // and an arrow key there chooses (and moves to) the next row at once.
    cmdCancel->setFocus();

    // The design size is the smallest that shows every control.
    resize(Twips::toPx(3000), Twips::toPx(5070));
    setMinimumSize(size());

    connect(lstFolders, &QListWidget::itemSelectionChanged, this, [this] {
        if (!lstFolders->selectedItems().isEmpty())
            Failure::unhandled(QStringLiteral("frmMoveSelect.lstFolders_Click"), [this] { lstFolders_Click(); });
    });
    connect(cmdCancel, &QPushButton::clicked, this,
            Failure::handler(QStringLiteral("frmMoveSelect.cmdCancel_Click"), [this] { cmdCancel_Click(); }));
}

void frmMoveSelect::Form_Load()
{
    frmMain* w = Forms::get<frmMain>();
    for (int i = 0; i < w->tvwFolders->topLevelItemCount(); ++i)
        lstFolders->addItem(new FolderRow(frmMain::FolderName(w->tvwFolders->topLevelItem(i))));

    // While it is open the list follows the tree: a folder deleted meanwhile must
    // not be offered, or the messages moved there would belong to no folder shown.
    QAbstractItemModel* tree = w->tvwFolders->model();
    const auto changed = [this] {
        if (refillPending_)
            return;
        refillPending_ = true;
        QTimer::singleShot(0, this, Failure::handler(QStringLiteral("frmMoveSelect.Form_Load"), [this] {
            refillPending_ = false;
            lstFolders->clear();
            Form_Load();
        }));
    };
    if (!followingTree_) {
        followingTree_ = true;
        connect(tree, &QAbstractItemModel::modelReset, this, changed);
        connect(tree, &QAbstractItemModel::rowsInserted, this, changed);
        connect(tree, &QAbstractItemModel::rowsRemoved, this, changed);
        connect(tree, &QAbstractItemModel::dataChanged, this, changed);
    }
}

void frmMoveSelect::resizeEvent(QResizeEvent* e)
{
    QDialog::resizeEvent(e);
    Form_Resize();
}

void frmMoveSelect::Form_Resize()
{
    QRect r = lstFolders->geometry();
    r.setWidth(std::max(0, Twips::toPx(Twips::fromPx(width()) - 200)));
    lstFolders->setGeometry(r);
}

void frmMoveSelect::lstFolders_Click()
{
    const QList<QListWidgetItem*> selected = lstFolders->selectedItems();
    if (selected.isEmpty())
        return;
    const QString destination = selected.first()->text();
    Forms::get<frmMain>()->MoveMessage(destination);
    Forms::unload(this);
}

void frmMoveSelect::cmdCancel_Click() { Forms::unload(this); }

void frmMoveSelect::reject()
{
    // Esc and the close box close it as "Cancel" does, so the next opening refills it.
    if (Forms::isLoaded<frmMoveSelect>() && Forms::get<frmMoveSelect>() == this) {
        Failure::unhandled(QStringLiteral("frmMoveSelect.cmdCancel_Click"), [this] { cmdCancel_Click(); });
        return;
    }
    QDialog::reject();
}
