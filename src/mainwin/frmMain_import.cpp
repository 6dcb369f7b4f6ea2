// The two imports of the main window: one message from a text file into the listed
// folder (Shift with a right-button release on the window's own surface), and
// "&Import Quillet Data", the messages, new folders and accounts and the address
// book of another mail database.
#include "mainwin/frmMain.h"

#include "base/AppError.h"
#include "base/ErrorNumbers.h"
#include "app/Failure.h"
#include "app/AppEnd.h"
#include "app/MailStuff.h"
#include "app/Settings.h"
#include "app/State.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/mail/MailControl.h"
#include "retrieve/ReceivedHeaders.h"
#include "settings/frmProgOptions.h"
#include "store/MailDB_import.h"

#include <QAction>
#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QMouseEvent>
#include <QPointer>
#include <QTreeWidget>

using namespace Globals;

namespace {

// Mouse releases on the window's own surface, where no control covers it. A press
// there is taken, so that its release comes back to the surface.
class SurfaceMouse : public QObject {
public:
    SurfaceMouse(frmMain* w, QWidget* surface) : QObject(surface), w_(w), surface_(surface) {}

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (o != surface_ || (e->type() != QEvent::MouseButtonPress && e->type() != QEvent::MouseButtonRelease))
            return false;
        auto* m = static_cast<QMouseEvent*>(e);
        const QPoint at = m->position().toPoint();
        if (surface_->childAt(at))
            return false;
        if (e->type() == QEvent::MouseButtonRelease)
            Failure::unhandled(QStringLiteral("frmMain.Form_MouseUp"),
                               [&] { w_->Form_MouseUp(m->button(), m->modifiers(), at.x(), at.y()); });
        return true;
    }

private:
    frmMain* w_;
    QWidget* surface_;
};

// The hourglass over the main window (not over the boxes and the options window it
// opens) until the guard ends or restore() is called.
class WindowHourglass {
public:
    explicit WindowHourglass(QWidget* w) : w_(w) { w->setCursor(Qt::WaitCursor); }
    ~WindowHourglass() { restore(); }
    void restore()
    {
        if (w_)
            w_->unsetCursor();
        w_ = nullptr;
    }
    WindowHourglass(const WindowHourglass&) = delete;
    WindowHourglass& operator=(const WindowHourglass&) = delete;

private:
    QPointer<QWidget> w_;
};

const QString kImportBook = QStringLiteral("mnuFileImportBook");
const QString kImportData = QStringLiteral("mnuFileImportData");

void logFailure(const QString& operation, const AppError& e) { MailStuff::LogError(operation, e.description, e.number); }

// The Open dialog for a file that must exist; false when it was cancelled. Any
// other failure is logged and the command goes on with the name it had.
bool chooseFile(CommonDialog& cd, const QString& name, const QString& filter, const QString& operation)
{
    cd.FileName = name;
    cd.Filter = filter;
    cd.DefaultExt.clear();
    cd.Flags = CommonDialog::cdlOFNFileMustExist | CommonDialog::cdlOFNHideReadOnly;
    cd.CancelError = true;
    AppError e;
    if (!Failure::capture([&] { cd.ShowOpen(); }, &e)) {
        if (e.number == ErrNo::DlgCancel)
            return false;
        logFailure(operation, e);
    }
    return true;
}

} // namespace

void frmMain::initExchange()
{
    for (int i = 0; i < int(mnuExportType.size()); ++i) {
        mnuExportType[i]->setEnabled(true);
        connect(mnuExportType[i], &QAction::triggered, this,
                Failure::handler(QStringLiteral("frmMain.mnuExportType_Click"), [this, i] { mnuExportType_Click(i); }));
    }
    mnuFileImportData->setEnabled(true);
    connect(mnuFileImportData, &QAction::triggered, this,
            Failure::handler(QStringLiteral("frmMain.mnuFileImportData_Click"), [this] { mnuFileImportData_Click(); }));
    centralWidget()->installEventFilter(new SurfaceMouse(this, centralWidget()));
}

void frmMain::Form_MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int, int)
{
    if (button != Qt::RightButton)
        return;
    if ((shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) != Qt::ShiftModifier)
        return;
    // Without a listed folder there is nowhere to put the message.
    QTreeWidgetItem* node = tvwFolders->currentItem();
    if (!node)
        return;
    const QString folder = FolderName(node);

    if (!chooseFile(CommonDialog1, QString(), QStringLiteral("Text (*.txt)|*.txt"), kImportBook))
        return;
    const QString file = CommonDialog1.FileName;

    // A file that cannot be read as a message stores nothing: the control would
    // still hold the message shown before.
    if (!Failure::logged(kImportBook, [&] {
            Mail1->setActionFlags(mailFlagFromFile);
            Mail1->setSourceFile(file);
            Mail1->setAction(mailActionGet);
            if (Mail1->HeadersCount() == 0)
                throw AppError(ErrNo::InvalidPropertyValue,
                               QStringLiteral("The file %1 holds no Internet message.").arg(file));
        }))
        return;
    if (!Failure::logged(kImportBook, [&] {
            Mail1->setActionFlags(mailFlagToText);
            Mail1->setAction(mailActionPut);
        }))
        return;

    Db::Recordset* rs = EmailRS.get();
    const auto field = [&](const QString& name, const std::function<Db::Value()>& value) {
        Failure::logged(kImportBook, [&] {
            if (!rs)
                throw AppError(ErrNo::DbClosed, QStringLiteral("Object variable or With block variable not set"));
            rs->setField(name, value());
        });
    };
    Failure::logged(kImportBook, [&] {
        if (!rs)
            throw AppError(ErrNo::DbClosed, QStringLiteral("Object variable or With block variable not set"));
        rs->AddNew();
    });
    field(QStringLiteral("From"), [&] { return Db::Value(Mail1->From()); });
    field(QStringLiteral("Date"), [&] { return Db::Value(Mail1->Date()); });
    field(QStringLiteral("Subject"), [&] { return Db::Value(Mail1->Subject()); });
    field(QStringLiteral("Folder"), [&] { return Db::Value(folder); });
    field(QStringLiteral("FullMessage"), [&] { return Db::Value(Mail1->MessageText()); });
    field(QStringLiteral("Read"), [] { return Db::Value(0); });
    field(QStringLiteral("MessageID"), [&] { return Db::Value(MailStuff::GetMessageID(*Mail1)); });
    Failure::logged(kImportBook, [&] {
        if (!rs)
            throw AppError(ErrNo::DbClosed, QStringLiteral("Object variable or With block variable not set"));
        rs->Update();
    });
}

void frmMain::mnuFileImportData_Click()
{
    WindowHourglass wait(this);
    if (Dialogs::msgBox(QStringLiteral("This will import all messages, accounts, and address book entries from another "
                                       "Quillet mail Database. Do you want to continue?"),
                        Dialogs::vbYesNo) == Dialogs::vbNo)
        return;

    if (!chooseFile(CommonDialog1, QStringLiteral("Mail1.qdt"), QStringLiteral("Quillet Database (*.qdt)|*.qdt"),
                    kImportData))
        return;
    const QString path = CommonDialog1.FileName;

    // Copying the open store onto itself would double every message in it.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (!canonical.isEmpty() && canonical == QFileInfo(UserMailDBPath).canonicalFilePath()) {
        Dialogs::msgBox(QStringLiteral("The file you chose is your own open mail database; it cannot be imported into "
                                       "itself."));
        return;
    }

    // The single-user edition's file has a fixed password; any other file is a
    // user's store, keyed with that user's log-in password.
    QString password;
    if (QFileInfo(path).fileName().compare(QLatin1String("mail1.qdt"), Qt::CaseInsensitive) == 0)
        password = App::Settings::SingleUserDBPassword();
    else
        password = Dialogs::inputBox(QStringLiteral("Enter User's Password."), QStringLiteral("Password Required"));

    if (Dialogs::msgBox(QStringLiteral("Import all messages from ") + path + QStringLiteral("?"), Dialogs::vbYesNo)
        == Dialogs::vbNo)
        return;

    // The source is only read: it is opened read-only and never changed.
    AppError e;
    Db::DatabasePtr source;
    MailDB::ImportSource tables;
    if (!Failure::capture(
            [&] {
                source = Db::Database::open(path, password, false, true);
                tables.email = source->openTable(QStringLiteral("Email"));
                tables.folders = source->openTable(QStringLiteral("Folders"));
                tables.accounts = source->openTable(QStringLiteral("Accounts"));
                tables.book = source->openTable(QStringLiteral("Book"));
            },
            &e)) {
        MailStuff::LogError(QStringLiteral("mnuFileImportData DBError"), e.description, e.number);
        if (source)
            Failure::ignored([&] { source->close(); });
        wait.restore();
        Dialogs::msgBox(QStringLiteral("Error opening mail database. ") + e.description);
        return;
    }

    const QString importTime = QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
    const bool copied = Failure::capture(
        [&] { MailDB::ImportMailData(tables, importTime, [](const AppError& f) { logFailure(kImportData, f); }); }, &e);
    Failure::logged(kImportData, [&] { source->close(); });
    if (!copied) {
        // The store failed midway: the whole import was undone. The listed folder's
        // cursor held the undone rows, so the folder is listed again.
        logFailure(kImportData, e);
        if (tvwFolders->currentItem())
            Failure::ignored([] { MailStuff::ShowSelectedFolder(); });
        wait.restore();
        Dialogs::msgBox(QStringLiteral("The mail import failed and nothing was imported. ") + e.description);
        return;
    }

    Dialogs::msgBox(QStringLiteral("Mail import completed. You will probably need to change some program options now."));
    Failure::logged(kImportData, [&] { Forms::showModal<frmProgOptions>(this); });
    if (Dialogs::msgBox(QStringLiteral("Close Quillet now?"), Dialogs::vbYesNo) == Dialogs::vbYes) {
        wait.restore();
        if (Forms::unload(this))
            App::End(0);
    }
}
