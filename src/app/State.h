#pragma once
// The values every window of a log-in shares, under their own names, with their
// values at process start. MailStuff::ResetGlobals gives them their log-out values.
#include "platform/lock/ProcessLock.h"
#include "platform/db/Database.h"

#include <QList>
#include <QString>
#include <cstdint>

namespace Globals {

// Transfer steps shared by the retrieval and the sending state machines.
enum : int16_t {
    mailStateIdle = 0,
    mailStateTransfer = 1,
    mailStateSmtpConnect = 2,
    mailStateSmtpQuit = 3,
    mailStatePopConnect = 7,
    mailStatePopQuit = 9,
    mailStatePopDelete = 10,
};

inline QString CRLF;

// The account list, one element per account position plus a spare empty one.
inline QList<QString> AccountRealName;
inline QList<QString> AccountUserName;
inline QList<QString> AccountPassword;
inline QList<QString> AccountSMTPServer;
inline QList<QString> AccountPOPServer;
inline QList<QString> AccountEmailAddress;
inline QList<int16_t> AccountDeleteMessage;
inline QList<QString> AccountSigFile;

inline QList<int16_t> SelectedAccounts;
inline int16_t CurrentAccount = 0;
inline int16_t MailBoxTotal = 0;
inline int16_t NumAccounts = 0;
inline QString TargetFolder;

inline QList<QString> BookName;
inline QList<QString> BookEmail;
inline QList<QString> BookPhone;
inline QList<QString> BookNotes;
inline int16_t BookCount = 0;

inline QString SigDir;
inline int16_t CurrentFolderNode = 0;
inline int16_t LinkCount = 0;
inline int16_t QuoteReply = 0;
inline QString DefaultSend;
inline int16_t CheckInterval = 0;
inline int16_t NewMailArrived = 0;
inline QString BrowserPath;
inline int16_t PlayWave = 0;
inline QString WavePath;
inline QList<QString> LinkCaptions;
inline QList<int16_t> AccountHadMail;
inline int16_t CheckOnStart = 0;
inline int16_t ForwardPending = 0;
inline int16_t Network = 0;
inline QString Dialup;
inline int16_t DialupCancelled = 0;

inline Db::DatabasePtr UserMailDB;
// Held for the whole log-in: a user's store is in use by one process at a time.
inline std::shared_ptr<ProcessLock> UserMailDBLock;
inline Db::DatabasePtr ExportDB;
inline Db::RecordsetPtr EmailRS;
inline Db::RecordsetPtr FoldersRS;
inline Db::RecordsetPtr ConfigRS;
inline Db::RecordsetPtr AccountsRS;
inline Db::RecordsetPtr BookRS;
inline QString UserMailDBPassword;
inline QString UserMailDBPath;
inline Db::RecordsetPtr LoginRS;
inline int16_t NoDuplicates = 0;
inline int16_t MailState = mailStateIdle;
inline int16_t CurrentMsgNumber = 0;

// Puts every value back to its process-start value (tests start each case from here).
void ResetToProcessStart();

// Closes the logged-in user's store: its cursors first, then the database. The
// handle and the lock on the file stay as they are (a compaction holds the lock
// while it reopens the file; a log-out releases it).
void CloseUserStore();

} // namespace Globals

namespace MailStuff {
void ResetGlobals();
}
