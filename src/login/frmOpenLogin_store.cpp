// The log-in's opening of the user's store, and what is offered when the store is
// damaged: a repair into a new store, or the newest compaction backup that is
// surely this user's; the damaged file is always kept aside.
#include "login/frmOpenLogin.h"

#include "base/ErrorNumbers.h"
#include "app/Failure.h"
#include "app/MailStuff.h"
#include "app/State.h"
#include "app/WaitCursor.h"
#include "login/PasswordHash.h"
#include "platform/dialogs/Dialogs.h"
#include "store/MailDB.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

using namespace Globals;

// Fills the shared store variables and throws at the first step that fails. Some cursors may then
// be open already, which is why OpenQuillet calls closeStore before a rescue.
void frmOpenLogin::openStore(const QString& path, const QString& password)
{
    UserMailDB = Db::Database::open(path, password);
    // Set only once the open has succeeded, so a failed open leaves the earlier path and password
    // in place.
    UserMailDBPath = path;
    UserMailDBPassword = password;

    EmailRS = UserMailDB->openTable("Email");
    FoldersRS = UserMailDB->openTable("Folders");
    ConfigRS = UserMailDB->openTable("Config");
    AccountsRS = UserMailDB->openTable("Accounts");
    BookRS = UserMailDB->openTable("Book");

    // Brings the Config table up to 18 fields. With 16 both fields are appended; with 17 only
    // NoDuplicates is. The order matters, as the count alone tells which field is lacking.
    if (ConfigRS->fieldCount() < 18) {
        // The cursor is closed while the table changes and opened again afterwards, so that it
        // knows the new fields.
        ConfigRS->close();
        if (UserMailDB->tableDef("Config").fieldCount() < 17)
            UserMailDB->appendField("Config", {"Disconnect", Db::FieldType::Integer});
        UserMailDB->appendField("Config", {"NoDuplicates", Db::FieldType::Integer});
        ConfigRS = UserMailDB->openTable("Config");
        // Gives the settings a definite 0 in the first row; an empty table has no row to edit.
        if (ConfigRS->RecordCount() > 0) {
            ConfigRS->MoveFirst();
            ConfigRS->Edit();
            ConfigRS->setField("Disconnect", 0);
            ConfigRS->setField("NoDuplicates", 0);
            ConfigRS->Update();
        }
    }
    // A store with 7 Email fields gets MessageID as its eighth, with the same close, append and
    // reopen.
    if (EmailRS->fieldCount() < 8) {
        EmailRS->close();
        UserMailDB->appendField("Email", {"MessageID", Db::FieldType::Text, true});
        EmailRS = UserMailDB->openTable("Email");
    }
    // Without it the duplicate check still sees the accounts' folders.
    Failure::logged(QStringLiteral("frmOpenLogin.OpenQuillet"), [] { MailDB::EnsureDownloadRecord(); });
}

// Can be called on a store that is only partly open. The cursors go before their database, and a
// failing close is ignored because the store may be damaged; the pointer is reset either way.
void frmOpenLogin::closeStore()
{
    for (auto* rs : {&EmailRS, &FoldersRS, &ConfigRS, &AccountsRS, &BookRS})
        rs->reset();
    if (UserMailDB)
        Failure::ignored([] { UserMailDB->close(); });
    UserMailDB.reset();
}

// A refused password counts as damage because ValidateUser has just accepted that password for
// this user.
bool frmOpenLogin::storeDamage(const AppError& e)
{
    return e.number == ErrNo::DbInvalidPassword || e.number == ErrNo::DbCorrupt || e.number == ErrNo::DbUnrecognized;
}

// Compares the password with the list entry of each user of another name. Unlike
// otherUserMayOwnBackup, it does not ask whether that user's store is missing.
bool frmOpenLogin::passwordOfAnotherUser(const QString& userName, const QString& password) const
{
    for (int i = 0; i < LoginUserNames.size(); ++i)
        if (LoginUserNames[i].toLower() != userName.toLower() && PasswordHash::matches(LoginPasswords.value(i), password))
            return true;
    return false;
}

namespace {

void logRescue(const QString& text) { MailStuff::LogError(QStringLiteral("frmOpenLogin.OpenQuillet"), text, 0); }

// Moves the damaged file aside (to `aside`), runs `make` to put a store in its
// place, and puts the damaged file back when that fails.
bool replaceDamaged(const QString& path, const QString& aside, const std::function<void()>& make, AppError* failure)
{
    return Failure::capture(
        [&] {
            // If the move fails nothing has changed yet, so this throw stays outside the inner try
            // and needs no undoing.
            if (!QFile::rename(path, aside))
                throw AppError(ErrNo::PathFileAccess, QStringLiteral("Could not move '%1' aside.").arg(path));
            try {
                make();
            } catch (...) {
                // A failed make may leave a partial file at the path, and QFile::rename does not
                // overwrite, so that file must go before the damaged one can return.
                QFile::remove(path);
                QFile::rename(aside, path);
                // Passes the error on to Failure::capture, which hands it to the caller through
                // `failure`.
                throw;
            }
        },
        failure);
}

} // namespace

// Makes up to two offers, the repair first and then a backup, if the repair was declined, failed
// or not possible. The caller must have closed the store, and on true must open it again, since
// nothing is opened here.
bool frmOpenLogin::rescueStore(const QString& path, const QString& userName, const QString& password, const AppError& damage)
{
    const QString name = QFileInfo(path).fileName();
    const QString aside = MailDB::DamagedStorePath(path);
    const QString asideName = QFileInfo(aside).fileName();
    // Cleared so that a repair from an earlier log-in does not make OpenQuillet adjust the
    // download record.
    storeRepaired_ = false;
    logRescue(QStringLiteral("The store '%1' of %2 does not open: %3").arg(path, userName, damage.description));
    // A store whose first page is unreadable gives nothing to copy.
    if (damage.number != ErrNo::DbInvalidPassword &&
        Dialogs::msgBox(QStringLiteral("The mail store %1 is damaged. Quillet can copy what can still be read of it into "
                                       "a new store; the damaged file is kept as %2. Repair it now?")
                            .arg(name, asideName),
                        Dialogs::vbYesNo) == Dialogs::vbYes) {
        // Rows read, counted by table name; the message below shows the count for Email.
        QHash<QString, qint64> rows;
        AppError failure;
        WaitCursor wait;
        // salvage reads from `aside`, because the damaged file has already been moved there when
        // the lambda runs, and writes the new store at `path`.
        const bool repaired = replaceDamaged(
            path, aside, [&] { rows = Db::Database::salvage(aside, path, password); }, &failure);
        wait.restore();
        if (repaired) {
            storeRepaired_ = true;
            logRescue(QStringLiteral("'%1' was repaired into a new store; the damaged file is '%2'.").arg(path, aside));
            Dialogs::msgBox(QStringLiteral("The mail store has been repaired: %1 messages could be read. The damaged file is "
                                           "kept as %2.")
                                .arg(rows.value(QStringLiteral("Email")))
                                .arg(asideName));
            return true;
        }
        Dialogs::msgBox(QStringLiteral("The mail store could not be repaired. ") + failure.description);
    }
    // A backup that another user's password opens as well may be that user's.
    const QString backup = passwordOfAnotherUser(userName, password) ? QString() : MailDB::NewestBackupOpeningWith(password);
    // An empty name means that no backup opens with the password, or that another user shares it;
    // the offer is then skipped.
    if (!backup.isEmpty() &&
        Dialogs::msgBox(QStringLiteral("The mail store %1 is damaged. A copy of it that a compaction kept (%2, of %3) opens "
                                       "with your password; mail that came after that is not in it. Put that copy in its "
                                       "place? The damaged file is kept as %4.")
                            .arg(name, QFileInfo(backup).fileName(),
                                 QLocale::system().toString(QFileInfo(backup).lastModified(), QLocale::ShortFormat),
                                 asideName),
                        Dialogs::vbYesNo) == Dialogs::vbYes) {
        AppError failure;
        // A copy: the backup stays where it is, as it was.
        const bool restored = replaceDamaged(
            path, aside,
            [&] {
                // QFile::copy refuses an existing target, so this relies on the damaged file
                // having been moved away first.
                if (!QFile::copy(backup, path))
                    throw AppError(ErrNo::PathFileAccess, QStringLiteral("Could not copy '%1'.").arg(backup));
                // The copy takes over the backup's permissions; a read-only backup would otherwise
                // give a store that cannot be written.
                QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
            },
            &failure);
        // storeRepaired_ stays false here, so the download record is not trimmed for a restored
        // copy.
        if (restored) {
            logRescue(QStringLiteral("'%1' was put in place of the damaged '%2', kept as '%3'.").arg(backup, path, aside));
            return true;
        }
        Dialogs::msgBox(QStringLiteral("The copy could not be put in place. ") + failure.description);
    }
    // Reached when no offer was accepted or none succeeded; after a failed try replaceDamaged has
    // moved the file back.
    Dialogs::msgBox(QStringLiteral("The mail store %1 is damaged and could not be opened. It was left as it is.").arg(name));
    return false;
}
