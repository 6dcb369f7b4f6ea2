/*
 * Builds mail stores and Login rows for tests through the program's own creation code and
 * recordsets. makeMailUser() joins the parts: it creates the store, fills it through the other
 * helpers and then adds the Login row, for which the login database must already be open.
 */
#include "MailStoreFixture.h"

#include "base/ProgramDir.h"
#include "app/State.h"
#include "store/MailDB.h"

#include <QDate>
#include <QLocale>

namespace TestSupport {

void makeMailDatabase(const QString& path, const QString& password, const DatabaseFill& fill)
{
    // Creation reads the path and password from these globals. They stay set while fill runs and
    // are cleared afterwards, so the program under test does not start with a store already
    // chosen.
    Globals::UserMailDBPath = path;
    Globals::UserMailDBPassword = password;
    MailDB::CreateMailDatabase();
    if (fill) {
        auto db = Db::Database::open(path, password);
        fill(db);
        db->close();
    }
    Globals::UserMailDBPath.clear();
    Globals::UserMailDBPassword.clear();
}

void addFolders(const Db::DatabasePtr& db, const QStringList& names)
{
    auto f = db->openTable("Folders");
    for (const QString& name : names) {
        f->AddNew();
        f->setField("FolderName", name);
        f->Update();
    }
}

void addEmails(const Db::DatabasePtr& db, const QList<EmailRow>& rows)
{
    auto e = db->openTable("Email");
    for (const EmailRow& m : rows) {
        e->AddNew();
        e->setField("Folder", m.folder);
        e->setField("From", m.from);
        e->setField("Date", m.date);
        e->setField("Subject", m.subject);
        e->setField("FullMessage", m.fullMessage);
        if (m.read.isValid())
            e->setField("Read", m.read);
        e->setField("MessageID", QString());
        e->Update();
    }
}

void addAccount(const Db::DatabasePtr& db, const AccountRow& account)
{
    auto rs = db->openTable("Accounts");
    rs->AddNew();
    rs->setField("RealName", QString("Ann"));
    rs->setField("UserName", account.user);
    rs->setField("Password", account.password);
    rs->setField("SMTPServer", QString("127.0.0.1"));
    rs->setField("POPServer", QString("127.0.0.1"));
    rs->setField("EmailAddress", account.address);
    rs->setField("DeleteMessage", account.deleteMessage);
    rs->setField("SigFile", QString(""));
    rs->Update();
}

void editConfig(const Db::DatabasePtr& db, const std::function<void(Db::Recordset&)>& edit)
{
    auto c = db->openTable("Config");
    // Edit() opens the row for changes and Update() stores them, so the callback should only set
    // fields.
    c->MoveFirst();
    c->Edit();
    edit(*c);
    c->Update();
}

QString loginDate() { return QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat); }

void addLoginRow(const QString& user, const QString& storedPassword, int admin, const QString& dbName,
                 const QString& date)
{
    // Globals::LoginRS is dereferenced unchecked: load the log-in window first, for example with
    // startLoginCase().
    Db::Recordset& rs = *Globals::LoginRS;
    rs.AddNew();
    rs.setField("UserName", user);
    rs.setField("Password", storedPassword);
    rs.setField("Administrator", admin);
    rs.setField("Date", date);
    rs.setField("DBName", dbName);
    rs.Update();
}

void makeMailUser(const QString& user, const QString& password, const QString& file, const QStringList& folders,
                  const QList<EmailRow>& messages, int lastFolder)
{
    makeMailDatabase(App::programFile(file), password, [&](const Db::DatabasePtr& db) {
        // One transaction spares a separate commit for each row. It has to be committed before
        // makeMailDatabase() closes the database.
        db->beginTrans();
        addFolders(db, folders);
        addEmails(db, messages);
        editConfig(db, [&](Db::Recordset& c) {
            c.setField("LastFolder", lastFolder);
            c.setField("Network", 1);
        });
        db->commitTrans();
    });
    // The row holds the bare file name, while the store was created under its full path in the
    // program directory. The same password opens the store and stands in the row.
    addLoginRow(user, password, 0, file);
}

} // namespace TestSupport
