#pragma once
// A user whose mail database holds an address book, logged in through the log-in
// window into the real main window; readers of the Book table as stored.
#include "LoginFixture.h"
#include "MailStoreFixture.h"
#include "Modal.h"
#include "ProgramDirFixture.h"
#include "ScriptedDialogs.h"
#include "app/Forms.h"
#include "base/ProgramDir.h"
#include "app/State.h"
#include "mainwin/frmMain.h"

#include <QtTest>

namespace BookSupport {

struct Entry {
    QString name, email, phone, notes;
    bool operator==(const Entry& o) const
    {
        return name == o.name && email == o.email && phone == o.phone && notes == o.notes;
    }
};

inline char* toString(const Entry& e)
{
    return qstrdup(qPrintable(QStringLiteral("{%1|%2|%3|%4}").arg(e.name, e.email, e.phone, e.notes)));
}

inline void addBook(const Db::DatabasePtr& db, const QList<Entry>& entries)
{
    Db::RecordsetPtr rs = db->openTable(QStringLiteral("Book"));
    db->beginTrans();
    for (const Entry& e : entries) {
        rs->AddNew();
        rs->setField(0, e.name);
        rs->setField(1, e.email);
        rs->setField(2, e.phone);
        rs->setField(3, e.notes);
        rs->Update();
    }
    db->commitTrans();
}

// A user `user` (password "pw", file "<user>.qdt") with folders, messages and a book.
inline void makeBookUser(const QString& user, const QList<Entry>& entries, const QStringList& folders = {},
                         const QList<TestSupport::EmailRow>& messages = {}, int lastFolder = 1)
{
    const QString file = user + QStringLiteral(".qdt");
    TestSupport::makeMailUser(user, QStringLiteral("pw"), file, folders, messages, lastFolder);
    Db::DatabasePtr db = Db::Database::open(App::programFile(file), QStringLiteral("pw"));
    addBook(db, entries);
    db->close();
}

inline frmMain* logIn(const QString& user = QStringLiteral("ann"))
{
    return TestSupport::logIn(user, QStringLiteral("pw"));
}

// The rows of a Book table in table order; a Null field reads as "<null>".
inline QList<Entry> rowsOf(const Db::RecordsetPtr& rs)
{
    QList<Entry> out;
    const int n = rs->fieldCount();
    const QList<QList<Db::Value>> cols = rs->readFields(n >= 4 ? QList<int>{0, 1, 2, 3} : QList<int>{0, 1});
    const auto text = [](const Db::Value& v) { return Db::isNull(v) ? QStringLiteral("<null>") : v.toString(); };
    for (int r = 0; r < (cols.isEmpty() ? 0 : cols[0].size()); ++r)
        out << Entry{text(cols[0][r]), text(cols[1][r]), cols.size() > 2 ? text(cols[2][r]) : QString(),
                     cols.size() > 3 ? text(cols[3][r]) : QString()};
    return out;
}

// The logged-in user's Book as stored, read through a cursor of its own.
inline QList<Entry> storedBook() { return rowsOf(Globals::UserMailDB->openTable(QStringLiteral("Book"))); }

// The process-wide arrays' entries (BookCount of them).
inline QList<Entry> arrays()
{
    using namespace Globals;
    QList<Entry> out;
    for (int i = 0; i < BookCount; ++i)
        out << Entry{BookName.value(i), BookEmail.value(i), BookPhone.value(i), BookNotes.value(i)};
    return out;
}

} // namespace BookSupport
