#pragma once
// A user's mail database and Login row, made the way the program makes them and
// then filled with the rows a test needs.
#include "platform/db/Database.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

namespace TestSupport {

// One Email row; an invalid `read` leaves Read Null. MessageID is stored empty.
struct EmailRow {
    QString folder;
    QString from;
    QString date;
    QString subject;
    QString fullMessage;
    QVariant read = 1;
};

using DatabaseFill = std::function<void(const Db::DatabasePtr&)>;

// A new mail database at `path` (Outbox, Sent, Trash and the Config row), handed
// open to `fill` and closed again. Globals::UserMailDBPath and ...Password are
// left empty.
void makeMailDatabase(const QString& path, const QString& password, const DatabaseFill& fill = {});

void addFolders(const Db::DatabasePtr& db, const QStringList& names);
void addEmails(const Db::DatabasePtr& db, const QList<EmailRow>& rows);
// One Accounts row for servers on loopback (SMTP and POP3 at 127.0.0.1), with no
// signature file.
struct AccountRow {
    QString address;
    QString user = "ann";
    QString password = "annpw";
    int deleteMessage = 1;
};
void addAccount(const Db::DatabasePtr& db, const AccountRow& account);
// Changes the one Config row.
void editConfig(const Db::DatabasePtr& db, const std::function<void(Db::Recordset&)>& edit);

// Today in the short format the user dialog stores in a Login row.
QString loginDate();

// A Login row added through the log-in window's cursor (Globals::LoginRS), its
// password as stored (hashed, or as typed by an older version).
void addLoginRow(const QString& user, const QString& storedPassword, int admin, const QString& dbName,
                 const QString& date = loginDate());

// A user whose mail database `file` in the program directory holds `folders` after
// the standard three and `messages` in this order, with LastFolder set, on the
// local network (written in one transaction); the Login row keeps the password as
// typed, so that no slow hashing runs in tests.
void makeMailUser(const QString& user, const QString& password, const QString& file, const QStringList& folders,
                  const QList<EmailRow>& messages, int lastFolder);

} // namespace TestSupport
