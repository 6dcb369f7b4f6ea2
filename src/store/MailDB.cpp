#include "store/MailDB.h"

#include "base/AppError.h"
#include "base/ErrorNumbers.h"
#include "base/ProgramDir.h"
#include "app/Settings.h"
#include "app/State.h"

#include <QDir>
#include <QFileInfo>

using Db::FieldType;

namespace MailDB {

// The database being made by CreateMailDatabase.
static Db::DatabasePtr g_creating;

// MessageID is the eighth field, and the import counts on that: it takes a source with more than 7
// fields as one that has MessageID.
Db::TableDef EmailTable(const QString& name)
{
    Db::TableDef t(name);
    t.add("ID", FieldType::Integer)
        .add("Folder", FieldType::Text)
        .add("From", FieldType::Text)
        .add("Date", FieldType::Text)
        .add("Subject", FieldType::Text)
        .add("FullMessage", FieldType::Memo)
        .add("Read", FieldType::Integer)
        .add("MessageID", FieldType::Text);
    // Folder is the one text field not granted zero length here.
    t.allowZeroLength("From").allowZeroLength("Date").allowZeroLength("Subject").allowZeroLength("FullMessage")
        .allowZeroLength("MessageID");
    return t;
}

Db::TableDef FoldersTable()
{
    Db::TableDef t(QStringLiteral("Folders"));
    t.add("FolderName", FieldType::Text);
    return t;
}

// The import copies account rows by field position, so a field moved or inserted here would put
// the values of older stores into the wrong columns.
Db::TableDef AccountsTable()
{
    Db::TableDef t(QStringLiteral("Accounts"));
    t.add("RealName", FieldType::Text)
        .add("UserName", FieldType::Text)
        .add("Password", FieldType::Text)
        .add("SMTPServer", FieldType::Text)
        .add("POPServer", FieldType::Text)
        .add("EmailAddress", FieldType::Text)
        .add("DeleteMessage", FieldType::Integer)
        .add("SigFile", FieldType::Text);
    t.allowZeroLength("RealName").allowZeroLength("UserName").allowZeroLength("Password").allowZeroLength("SigFile");
    return t;
}

Db::TableDef ConfigTable()
{
    Db::TableDef t(QStringLiteral("Config"));
    t.add("LastFolder", FieldType::Integer)
        .add("QuoteReply", FieldType::Integer)
        .add("DefaultSend", FieldType::Text)
        .add("MailBoxTotal", FieldType::Integer)
        .add("Selected", FieldType::Text)
        .add("CheckInterval", FieldType::Integer)
        .add("FontSize", FieldType::Integer)
        .add("WordWrap", FieldType::Integer)
        .add("PlayWave", FieldType::Integer)
        .add("WavePath", FieldType::Text)
        .add("BrowserPath", FieldType::Text)
        .add("CheckOnStart", FieldType::Integer)
        .add("Network", FieldType::Integer)
        .add("Dialup", FieldType::Text)
        .add("MaxAccounts", FieldType::Integer)
        .add("CloseStatus", FieldType::Integer)
        .add("Disconnect", FieldType::Integer)
        .add("NoDuplicates", FieldType::Integer);
    t.allowZeroLength("DefaultSend").allowZeroLength("Selected").allowZeroLength("WavePath")
        .allowZeroLength("BrowserPath").allowZeroLength("Dialup");
    return t;
}

// Serves both the mail store and the export file, which keeps their fields in the same order. The
// import copies address-book rows by position and depends on that.
Db::TableDef BookTable()
{
    Db::TableDef t(QStringLiteral("Book"));
    t.add("Name", FieldType::Text).add("Email", FieldType::Text).add("Phone", FieldType::Text).add("Notes", FieldType::Text);
    t.allowZeroLength("Name").allowZeroLength("Email").allowZeroLength("Phone").allowZeroLength("Notes");
    return t;
}

void CreateMailDBFile(const QString& path, const QString& password)
{
    g_creating = Db::Database::create(path, password);
}

// Makes Folders along with the message table, so a second call on the same database would ask for
// Folders again, whatever name is passed.
void CreateEmailTableDef(const QString& tableName)
{
    g_creating->createTable(EmailTable(tableName));
    g_creating->createTable(FoldersTable());
}

void CreateAccountsTableDef() { g_creating->createTable(AccountsTable()); }
void CreateConfigTableDef() { g_creating->createTable(ConfigTable()); }
void CreateBookTableDef() { g_creating->createTable(BookTable()); }
void CreateExportBookTableDef(const Db::DatabasePtr& db)
{
    if (!db)
        throw AppError(ErrNo::DbClosed, QStringLiteral("Object variable or With block variable not set"));
    db->createTable(BookTable());
}

// The handle is closed at once, so adding the Book table takes a newly opened handle, passed to
// CreateExportBookTableDef.
void CreateExportDatabase(const QString& path)
{
    // An exchange file carries nothing secret and must open in any SQLite tool.
    Db::Database::create(path, QString(), Db::Database::Encryption::Plain)->close();
}

// Lists the directory and compares whole names without regard to case, because a plain existence
// test would miss other spellings on a case-sensitive file system. A file or directory called
// "EMAIL" counts, hidden or not; "email.txt" does not.
static bool programDirHoldsEmail()
{
    const QDir dir(App::programDir());
    const QStringList entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& e : entries)
        if (e.compare(QLatin1String("email"), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void CreateMailDatabase()
{
    using namespace Globals;
    if (QFileInfo::exists(UserMailDBPath))
        return;
    if (programDirHoldsEmail())
        return;

    // Covers a throw while the tables are being made: the half-built database is closed and the
    // static handle cleared, so it does not stay open after this function. On the normal path the
    // handle is already empty when this runs.
    struct Closer {
        ~Closer()
        {
            if (g_creating)
                g_creating->close();
            g_creating.reset();
        }
    } closer;

    CreateMailDBFile(UserMailDBPath, UserMailDBPassword);
    CreateEmailTableDef(QStringLiteral("Email"));
    CreateAccountsTableDef();
    CreateConfigTableDef();
    CreateBookTableDef();
    g_creating->close();
    g_creating.reset();

    // The rows are written through a new handle, opened with the same path and password the file
    // was created with.
    Db::DatabasePtr db = Db::Database::open(UserMailDBPath, UserMailDBPassword);
    Db::RecordsetPtr folders = db->openTable("Folders");
    Db::RecordsetPtr config = db->openTable("Config");
    // The rows go in as Outbox, Sent, Trash.
    for (const char* name : {"Outbox", "Sent", "Trash"}) {
        folders->AddNew();
        folders->setField("FolderName", QString::fromLatin1(name));
        folders->Update();
    }
    // Config is a one-row table here: a single AddNew and Update pair stores all the settings
    // below together.
    config->AddNew();
    config->setField("LastFolder", 1);
    config->setField("QuoteReply", 1);
    config->setField("DefaultSend", QString(""));
    config->setField("MailBoxTotal", 0);
    config->setField("Selected", QString(""));
    config->setField("CheckInterval", 0);
    config->setField("FontSize", 0);
    config->setField("WordWrap", 1);
    config->setField("PlayWave", 1);
    // The program directory is joined in at creation time and the resulting path is stored, not
    // just the file name.
    config->setField("WavePath", App::programFile("ditty1.wav"));
    config->setField("BrowserPath", App::Settings::HomePageUrl());
    config->setField("CheckOnStart", 0);
    config->setField("Network", 0);
    config->setField("Dialup", QString(""));
    config->setField("Disconnect", 0);
    config->setField("NoDuplicates", 1);
    config->setField("MaxAccounts", 0);
    config->Update();
    db->close();
}

} // namespace MailDB
