/*
 * Lists the folders with fresh mail and opens the one that is clicked. AddFreshMailFolder supplies
 * the rows; lstFreshMail_Click removes the clicked one, finds its folder node through MailStuff
 * and has the main window show it. Cancel, Esc and the close box end in cmdCancel_Click, which
 * hides the window with its rows, whereas a click on the last row unloads it.
 */
#include "retrieve/frmFreshMail.h"

#include "app/Failure.h"
#include "app/State.h"
#include "mainwin/frmMain.h"
#include "platform/layout/twips.h"
#include "retrieve/RetrievalEnd.h"

#include <QListWidget>
#include <QPushButton>

using namespace Globals;

frmFreshMail::frmFreshMail()
{
    setObjectName(QStringLiteral("frmFreshMail"));
    setWindowTitle(QStringLiteral("Fresh Mail!"));

    lstFreshMail = new QListWidget(this);
    lstFreshMail->setObjectName(QStringLiteral("lstFreshMail"));
    lstFreshMail->setSortingEnabled(true);
    lstFreshMail->setGeometry(Twips::rect(120, 120, 3615, 2400));

    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setAutoDefault(false);
    cmdCancel->setGeometry(Twips::rect(1320, 2640, 1215, 375));

    setFixedSize(Twips::toPx(3855), Twips::toPx(3135));

    connect(lstFreshMail, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        // Copied first, because lstFreshMail_Click deletes the clicked item.
        const QString row = item->text();
        Failure::ignored([&] { lstFreshMail_Click(row); });
    });
    connect(cmdCancel, &QPushButton::clicked, this,
            Failure::handler(QStringLiteral("frmFreshMail.cmdCancel_Click"), [this] { cmdCancel_Click(); }));
}

void frmFreshMail::cmdCancel_Click() { QDialog::done(QDialog::Rejected); }

void frmFreshMail::Form_QueryUnload(bool& cancel, int unloadMode)
{
    // The close box hides the list as Cancel does; only an empty list is discarded.
    if (unloadMode != vbFormControlMenu)
        return;
    cancel = true;
    cmdCancel_Click();
}

void frmFreshMail::reject()
{
    // QDialog::done does not come back through reject(), so this call cannot recurse.
    Failure::unhandled(QStringLiteral("frmFreshMail.cmdCancel_Click"), [this] { cmdCancel_Click(); });
}

void frmFreshMail::lstFreshMail_Click(const QString& clickedRow)
{
    // Every step is tried; a failing one is skipped without a message.
    frmMain* w = Forms::get<frmMain>();
    Failure::ignored([&] { lstFreshMail->setCursor(Qt::WaitCursor); });
    QString text = clickedRow;
    Failure::ignored([&] {
        const QList<QListWidgetItem*> rows = lstFreshMail->findItems(clickedRow, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (!rows.isEmpty())
            delete lstFreshMail->takeItem(lstFreshMail->row(rows.first()));
    });
    // The folder is looked up by the text before the first blank: "Work new" looks for "Work". A
    // text without a blank is used whole.
    Failure::ignored([&] {
        const qsizetype blank = text.indexOf(QLatin1Char(' '));
        if (blank >= 0)
            text = text.left(blank);
    });
    // When no folder has that name, CurrentFolderNode keeps its value and the current folder is
    // shown again.
    Failure::ignored([&] { CurrentFolderNode = MailStuff::FolderNodeNamed(text, CurrentFolderNode); });
    // Counted after the removal, so a click on the only row gives true.
    const bool empty = lstFreshMail->count() == 0;
    Failure::ignored([&] {
        lstFreshMail->unsetCursor();
        if (empty) {
            // Takes back the notices: AddFreshMailFolder enabled this button with a new row, and
            // EndOfRunSteps set the new-mail icon.
            w->Toolbar1Buttons.at(11)->setEnabled(false);
            w->setWindowIcon(w->ImageList2.ListImages(frmMain::imgNormal));
            Forms::unload(this);
        } else {
            QDialog::done(QDialog::Accepted);
        }
    });
    // The window may have been unloaded just above, so the last two steps use none of its members.
    Failure::ignored([&] { MailStuff::SelectAndShowFolderNode(CurrentFolderNode); });
    Failure::ignored([&] { w->LSVCLick(); });
}
