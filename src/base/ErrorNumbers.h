#pragma once
// Stable failure numbers, every one of the program's, and the network numbers'
// texts (their one table is in ErrorNumbers.cpp). Those with a meaning outside the
// program (the database engine's, the dialogs', the network's) keep the numbers
// users and logs know.
#include <QString>
#include <cstdint>

namespace ErrNo {
// General
constexpr int32_t Overflow = 6;                 // a value does not fit its 16-bit field
constexpr int32_t FileNotFound = 53;            // a plain file the program reads is missing
constexpr int32_t FileAlreadyExists = 58;
constexpr int32_t PermissionDenied = 70;
constexpr int32_t PathFileAccess = 75;
constexpr int32_t Internal = 5;                 // invalid call or argument
constexpr int32_t InvalidUseOfNull = 94;        // a Null value read where a text or number is needed

// Database engine
constexpr int32_t DbNoCurrentRecord = 3021;
constexpr int32_t DbFileNotFound = 3024;
constexpr int32_t DbInvalidPassword = 3031;
constexpr int32_t DbTableExists = 3010;
constexpr int32_t DbFileInUse = 3045;
constexpr int32_t DbRecordDeleted = 3167;
constexpr int32_t DbFieldExists = 3191;
constexpr int32_t DbAlreadyExists = 3204;
constexpr int32_t DbUpdateWithoutEdit = 3020;
constexpr int32_t DbItemNotFound = 3265;
constexpr int32_t DbZeroLength = 3315;
constexpr int32_t DbOpenedExclusively = 3356;
constexpr int32_t DbNotCipher = 3400;           // the linked engine cannot encrypt
constexpr int32_t DbEngine = 3146;              // any other engine failure
constexpr int32_t DbClosed = 3420;              // object invalid or no longer set
constexpr int32_t DbTypeMismatch = 3464;
constexpr int32_t DbReadOnly = 3027;             // write on a database or cursor opened read-only
constexpr int32_t DbNoTransaction = 3034;        // commit or rollback without beginTrans
constexpr int32_t DbInvalidPath = 3044;
constexpr int32_t DbCorrupt = 3049;              // damaged file
constexpr int32_t DbInvalidName = 3125;
constexpr int32_t DbInvalidBookmark = 3159;
constexpr int32_t DbUnrecognized = 3343;         // not a database file
constexpr int32_t DbPasswordShared = 3621;       // password change on a shared open

// Dialogs
constexpr int32_t DlgCancel = 32755;
constexpr int32_t DlgInvalidFileName = 20477;

// Printer
constexpr int32_t PrinterError = 482;

// Network failures: the socket numbers, 10004 to 11004
constexpr int32_t NetFirst = 10004;
constexpr int32_t NetLast = 11004;
constexpr int32_t NetInvalidArgument = 10022;  // also a malformed address or port
constexpr int32_t NetInProgress = 10036;       // another operation is running
constexpr int32_t NetNoDestination = 10039;
constexpr int32_t NetNoProtocol = 10043;       // port or protocol not supported
constexpr int32_t NetDown = 10050;
constexpr int32_t NetUnreachable = 10051;
constexpr int32_t NetReset = 10054;
constexpr int32_t NetIsConnected = 10056;
constexpr int32_t NetNotConnected = 10057;
constexpr int32_t NetTimedOut = 10060;
constexpr int32_t NetRefused = 10061;
constexpr int32_t NetNameTooLong = 10063;
constexpr int32_t NetHostUnreachable = 10065;
constexpr int32_t NetDisconnected = 10101;
constexpr int32_t NetHostNotFound = 11001;

inline bool isNetwork(int32_t number) { return number >= NetFirst && number <= NetLast; }

// One row of the network numbers' text table.
struct NetworkRow {
    int32_t number;
    const char* message; // what a user is shown for it; nullptr: nothing is shown
    bool withNumber;     // the number follows the message
    int answer;          // what the run that met it does (MailStuff::SocketAnswer)
    const char* failure; // the description a failure of this number carries, when it is not the message
};
// The number's row; nullptr when the table does not list it.
const NetworkRow* networkRow(int32_t number);
// The message shown for the number ("" when none), with the number when the row says so.
QString networkMessage(int32_t number);
// The description a failure of the number carries ("" for an unlisted number).
QString networkFailureText(int32_t number);

// Mail servers: an error reply
constexpr int32_t ServerError = 20002;
constexpr int32_t SecureChannel = 20003;       // TLS could not be set up or the certificate was not trusted

// Mail control
constexpr int32_t InvalidPropertyValue = 380;  // a value the control cannot take (date, header line)
constexpr int32_t MailBadContent = 20004;      // content not valid in its encoding (BinHex format or CRC)
} // namespace ErrNo
