// The address book from the main window: viewing it, adding the shown message's
// sender, and carrying it to another mail database through an exchange file (a
// plain database holding nothing but a Book table). The wiring of this block's
// commands and of the reply/forward commands to their menu items and buttons.
#include "mainwin/frmMain.h"

#include "base/AppError.h"
#include "base/ErrorNumbers.h"
#include "app/Failure.h"
#include "app/MailStuff.h"
#include "app/PrivateFiles.h"
#include "base/ProgramDir.h"
#include "app/State.h"
#include "app/WaitCursor.h"
#include "compose/frmBookEdit.h"
#include "compose/frmNewAddBook.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/mail/MailControl.h"
#include "store/MailDB.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace Globals;

namespace {

const QString kImportBook = QStringLiteral("mnuFileImportBook");

// Asks for a file; false when the user cancelled.
bool askFile(CommonDialog& dialog, bool save)
{
    AppError e;
    const bool ok = Failure::capture([&] { save ? dialog.ShowSave() : dialog.ShowOpen(); }, &e);
    if (!ok && e.number == ErrNo::DlgCancel)
        return false;
    return true;
}

// Every row of a cursor with the values of all its fields, by position.
QList<QList<Db::Value>> allRows(Db::Recordset& rs)
{
    QList<int> fields;
    for (int i = 0; i < rs.fieldCount(); ++i)
        fields << i;
    return rs.readFields(fields);
}

// A name in the folder of `path` that nothing holds yet, for a file that is to
// replace `path` once written.
QString freshPathBeside(const QString& path)
{
    QTemporaryFile reserve(path + QStringLiteral(".XXXXXX"));
    if (!reserve.open())
        throw AppError(ErrNo::PathFileAccess, reserve.errorString());
    const QString name = reserve.fileName();
    reserve.close();
    // The engine makes the file itself and refuses one that exists.
    QFile::remove(name);
    return name;
}

void closeExchange()
{
    if (ExportDB)
        Failure::ignored([] { ExportDB->close(); });
    ExportDB.reset();
}

} // namespace

void frmMain::initHandOffs()
{
    const auto wire = [this](QAction* a, const char* name, void (frmMain::*slot)()) {
        a->setEnabled(true);
        connect(a, &QAction::triggered, this, Failure::handler(QString::fromLatin1(name), [this, slot] { (this->*slot)(); }));
    };
    wire(mnuFileViewBook, "frmMain.mnuFileViewBook_Click", &frmMain::mnuFileViewBook_Click);
    wire(mnuFileExportBook, "frmMain.mnuFileExportBook_Click", &frmMain::mnuFileExportBook_Click);
    wire(mnuFileImportBook, "frmMain.mnuFileImportBook_Click", &frmMain::mnuFileImportBook_Click);
    wire(mnuAddToBook, "frmMain.mnuAddToBook_Click", &frmMain::mnuAddToBook_Click);
    wire(mnuPopAddToBook, "frmMain.mnuPopAddToBook_Click", &frmMain::mnuPopAddToBook_Click);
    wire(mnuReply, "frmMain.mnuReply_Click", &frmMain::mnuReply_Click);
    wire(mnuPopReply, "frmMain.mnuPopReply_Click", &frmMain::mnuPopReply_Click);
    wire(mnuForward, "frmMain.mnuForward_Click", &frmMain::mnuForward_Click);
    wire(mnuPopForward, "frmMain.mnuPopForward_Click", &frmMain::mnuPopForward_Click);
    // "&Send Now" is enabled by the listing of "Outbox" or "Sent" only.
    connect(mnuSendNow, &QAction::triggered, this,
            Failure::handler(QStringLiteral("frmMain.mnuSendNow_Click"), [this] { mnuSendNow_Click(); }));
    for (QAction* button : Toolbar1Buttons)
        if (button->data().toInt() == 3 || button->data().toInt() == 4)
            button->setEnabled(true);
}

void frmMain::mnuFileViewBook_Click()
{
    frmNewAddBook* book = Forms::get<frmNewAddBook>();
    book->lblCC->setText(QStringLiteral("lblCC"));
    book->show();
    book->raise();
    book->activateWindow();
}

void frmMain::mnuAddToBook_Click()
{
    const auto shown = LoadShownMessage();
    showNewBookEntry(shown ? shown->From() : QString());
}

void frmMain::mnuPopAddToBook_Click() { showNewBookEntry(ClickedItemText); }

void frmMain::mnuFileExportBook_Click()
{
    CommonDialog1.FileName = QStringLiteral("QXBook.qdb");
    CommonDialog1.Filter = QStringLiteral("Quillet Database (*.qdb)|*.qdb");
    CommonDialog1.Flags = CommonDialog::cdlOFNOverwritePrompt;
    CommonDialog1.CancelError = true;
    if (!askFile(CommonDialog1, true))
        return;
    const QString path = CommonDialog1.FileName;
    if (App::isProgramOwnFile(path)) {
        Dialogs::msgBox(App::ownFileRefusal(path, QStringLiteral("an address book")));
        return;
    }

    // The new book is made beside the earlier file and takes its place only when
    // complete: a failed or killed export leaves the earlier one whole.
    WaitCursor wait;
    QString part;
    AppError e;
    const bool done = Failure::capture(
        [&] {
            part = freshPathBeside(path);
            MailDB::CreateExportDatabase(part);
            ExportDB = Db::Database::openPlain(part);
            MailDB::CreateExportBookTableDef(ExportDB);
            Db::RecordsetPtr target = ExportDB->openTable(QStringLiteral("Book"));
            UserMailDB->copyTableRows(QStringLiteral("Book"), *ExportDB, QStringLiteral("Book"), true);
            ExportDB->close();
            ExportDB.reset();
            if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) != 0)
                throw AppError(ErrNo::PathFileAccess, QString::fromLocal8Bit(std::strerror(errno)));
        },
        &e);
    closeExchange();
    wait.restore();
    if (!done) {
        if (!part.isEmpty())
            QFile::remove(part);
        Dialogs::msgBox(path + QStringLiteral(" could not be exported: ") + e.description);
        return;
    }
    Dialogs::msgBox(path + QStringLiteral(" has been exported."));
}

void frmMain::mnuFileImportBook_Click()
{
    CommonDialog1.FileName = QStringLiteral("QXBook.qdb");
    // Every export is a .qdb; files of the earlier kind are still offered.
    CommonDialog1.Filter = QStringLiteral("Database (*.qdb;*.mdb)|*.qdb;*.mdb");
    CommonDialog1.Flags = 0;
    CommonDialog1.CancelError = true;
    if (!askFile(CommonDialog1, false))
        return;
    const QString path = CommonDialog1.FileName;

    WaitCursor wait;
    // Without its Book table there is nothing to copy: the failure is logged, the
    // user told, and nothing is added. An encrypted store is never opened here.
    // A file that another SQLite tool made imports too. One with more fields than
    // the book is read whole and copied row by row.
    AppError e;
    QList<QList<Db::Value>> columns;
    int fields = 0;
    const bool opened = Failure::capture(
        [&] {
            ExportDB = Db::Database::openPlain(path);
            fields = ExportDB->tableDef(QStringLiteral("Book")).fieldCount();
            if (fields > BookRS->fieldCount())
                columns = ExportDB->readTable(QStringLiteral("Book"));
        },
        &e);
    if (!opened) {
        closeExchange();
        MailStuff::LogError(kImportBook, e.description, e.number);
        wait.restore();
        Dialogs::msgBox(path + QStringLiteral(" could not be imported: ") + e.description);
        return;
    }

    const int rows = columns.isEmpty() ? 0 : int(columns.first().size());
    int failures = 0;
    const auto step = [&](const std::function<void()>& f) {
        if (!Failure::logged(kImportBook, f))
            ++failures;
    };
    step([&] {
        Db::Recordset& book = *BookRS;
        // The rows in one statement, unless the file has fields the book has not:
        // then row by row, each failing step logged.
        if (fields <= book.fieldCount()) {
            UserMailDB->copyTableRows(QStringLiteral("Book"), *ExportDB, QStringLiteral("Book"), false);
            return;
        }
        GroupedWrites([&] {
            for (int r = 0; r < rows; ++r) {
                step([&] { book.AddNew(); });
                for (int f = 0; f < columns.size(); ++f)
                    step([&] { book.setField(f, columns[f][r]); });
                step([&] { book.Update(); });
            }
        });
    });
    closeExchange();
    wait.restore();
    // What could not be copied is in the error log; the closing message says so.
    Dialogs::msgBox(failures == 0 ? QStringLiteral("Address book import completed.")
                                  : QStringLiteral("Address book import completed with errors: %1 step(s) failed "
                                                   "and were written to the error log.")
                                        .arg(failures));
}
