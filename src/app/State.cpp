/*
 * Two ways of resetting the shared values, plus the closing of the user's store.
 * ResetToProcessStart empties everything and lets go of the handles and the lock; ResetGlobals
 * sets log-out values and leaves handles and cursors alone, so it closes nothing.
 */
#include "app/State.h"

#include "base/ProgramDir.h"

namespace Globals {

namespace {
// LoginRS is not among these, so closing the user's store leaves it open.
void resetUserCursors()
{
    EmailRS.reset();
    FoldersRS.reset();
    ConfigRS.reset();
    AccountsRS.reset();
    BookRS.reset();
}
} // namespace

// UserMailDB stays non-null after the close, so a set handle does not prove an open store.
void CloseUserStore()
{
    resetUserCursors();
    if (UserMailDB)
        UserMailDB->close();
}

void ResetToProcessStart()
{
    CRLF.clear();
    for (auto* l : {&AccountRealName, &AccountUserName, &AccountPassword, &AccountSMTPServer,
                    &AccountPOPServer, &AccountEmailAddress, &AccountSigFile, &BookName, &BookEmail,
                    &BookPhone, &BookNotes, &LinkCaptions})
        l->clear();
    for (auto* l : {&AccountDeleteMessage, &SelectedAccounts, &AccountHadMail})
        l->clear();
    CurrentAccount = MailBoxTotal = NumAccounts = BookCount = 0;
    CurrentFolderNode = LinkCount = QuoteReply = CheckInterval = NewMailArrived = 0;
    PlayWave = CheckOnStart = ForwardPending = Network = DialupCancelled = 0;
    NoDuplicates = MailState = CurrentMsgNumber = 0;
    TargetFolder.clear();
    SigDir.clear();
    DefaultSend.clear();
    BrowserPath.clear();
    WavePath.clear();
    Dialup.clear();
    UserMailDBPassword.clear();
    UserMailDBPath.clear();
    resetUserCursors();
    LoginRS.reset();
    ExportDB.reset();
    UserMailDB.reset();
    // Last, so the lock outlives this handle to the store it covers.
    UserMailDBLock.reset();
}

} // namespace Globals

void MailStuff::ResetGlobals()
{
    using namespace Globals;
    // In declaration order; CRLF, the handles, the cursors and NoDuplicates are kept.
    AccountRealName = {QString()};
    // One blank element, not an empty list: the spare that follows the accounts, here with
    // NumAccounts at 0. ResetToProcessStart leaves length 0 instead.
    AccountUserName = {QString()};
    AccountPassword = {QString()};
    AccountSMTPServer = {QString()};
    AccountPOPServer = {QString()};
    AccountEmailAddress = {QString()};
    AccountDeleteMessage = {0};
    AccountSigFile = {QString()};
    SelectedAccounts = {0};
    // Differs from process start, where this is 0; CurrentFolderNode and Network likewise become
    // 1.
    CurrentAccount = 1;
    MailBoxTotal = 0;
    NumAccounts = 0;
    TargetFolder.clear();
    BookName = {QString()};
    BookEmail = {QString()};
    BookPhone = {QString()};
    BookNotes = {QString()};
    BookCount = 0;
    SigDir = App::programDir();
    CurrentFolderNode = 1;
    LinkCount = 0;
    QuoteReply = 0;
    DefaultSend.clear();
    CheckInterval = 0;
    NewMailArrived = 0;
    BrowserPath.clear();
    PlayWave = 0;
    WavePath.clear();
    LinkCaptions = {QString()};
    AccountHadMail = {0};
    CheckOnStart = 0;
    ForwardPending = 0;
    Network = 1;
    Dialup.clear();
    DialupCancelled = 0;
    UserMailDBPassword.clear();
    // A folder rather than an empty string, so testing the path for emptiness does not tell
    // whether someone is logged in.
    UserMailDBPath = App::programDir();
    MailState = mailStateIdle;
    CurrentMsgNumber = 0;
}
