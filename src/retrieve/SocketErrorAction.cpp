/*
 * Turns a network failure number into a text for the user and an answer for the caller, both taken
 * from one constant table. SocketErrorAction looks the number up, shows the text that
 * SocketErrorMessage builds, if there is one, and returns the row's answer. The lookup is a linear
 * search that yields a null pointer for an unlisted number, which the two public functions turn
 * into an empty text and an empty optional.
 */
#include "retrieve/SocketErrorAction.h"

#include "platform/dialogs/Dialogs.h"

#include <array>

namespace MailStuff {

namespace {

// One failure number with its text and its answer; the answer holds the values of SocketAnswer as
// a plain int.
struct Row {
    int16_t number;
    const char* message; // nullptr: no message
    bool withNumber;     // the number follows the message
    int answer;
};

// The array size counts the closing 0 row, so it has to grow with each added row; too small a size
// does not compile. Texts with withNumber set end in a blank because the number is appended
// directly. A row with a null message is still a listed number: 10035 shows nothing but answers 0.
constexpr std::array<Row, 43> kTable{{
    {10004, "System level interrupt interrupted socket operation.", false, 1},
    {10009, "Mail Format Error ", true, 1},
    {10013, "Mail Access Violation Error ", true, 1},
    {10014, "Mail Fault Error ", true, 0},
    {10022, "Invalid Mail Format, Error ", true, 1},
    {10024, "Mail File Error ", true, 1},
    {10025, "The IP address provided is not valid or the host specified by the IP does not exist.", false, 1},
    {10035, nullptr, false, 0},
    {10036, nullptr, false, 0},
    {10037, nullptr, false, 1},
    {10038, "Invalid socket or not connected to remote.", false, 1},
    {10039, "A destination address is required.", false, 2},
    {10040, "Socket Error ", true, 1},
    {10041, "The specified port is the wrong type for this socket.", false, 1},
    {10042, nullptr, false, 0},
    {10043, "The specified port is not supported.", false, 1},
    {10044, "The specified socket type is not supported in this address family.", false, 1},
    {10045, "The referenced socket is not a type that supports connection-oriented service.", false, 1},
    {10047, "Addresses in the specified family cannot be used with this socket.", false, 1},
    {10048, "The specified address is already in use.", false, 1},
    {10049, "The specified address is not available.", false, 1},
    {10050, "The connected network is not available.", false, 1},
    {10051, "The connected network is not reachable.", false, 1},
    {10052, "The connected network connection has been reset.", false, 1},
    {10053, "The current connection has been aborted by the network or intermediate services.", false, 1},
    {10054, "The current socket connection has been reset.", false, 1},
    {10055, "No buffer space is available. The socket cannot be connected.", false, 1},
    {10056, nullptr, false, 2},
    {10057, nullptr, false, 2},
    {10058, "The connection has been shutdown.", false, 1},
    {10060, "The current connection has timed out.", false, 1},
    {10061, "The requested connection has been refused by the remote host.", false, 1},
    {10063, "Specified host name is too long.", false, 1},
    {10064, "Remote host is currently unavailable.", false, 1},
    {10065, "Remote host is currently unreachable.", false, 1},
    {10091, "Remote system is not ready.", false, 1},
    {10092, "Current socket version not supported by application. Contact Technical support", false, 1},
    {10093, "Socket API is not initialized.", false, 1},
    {10101, "Socket has been disconnected.", false, 2},
    {11001, "Remote host could not be found.", false, 1},
    {11002, "Remote host could not be found, try again.", false, 1},
    {11004, "Remote host could not be found.", false, 1},
    {0, nullptr, false, 0}, // end
}};

// Number 0 is excluded explicitly, otherwise it would match the closing row and count as a listed
// failure with answer 0. The pointer refers to the constant table, so it stays valid and is not to
// be freed.
const Row* find(int16_t number)
{
    for (const Row& r : kTable)
        if (r.number == number && number != 0)
            return &r;
    return nullptr;
}

} // namespace

// For 10009 the result is "Mail Format Error 10009"; for 10054 the text is returned without its
// number. An unlisted number and a listed one without a text both give an empty string, so this
// function cannot tell them apart.
QString SocketErrorMessage(int16_t number)
{
    const Row* r = find(number);
    if (!r || !r->message)
        return QString();
    QString text = QString::fromLatin1(r->message);
    if (r->withNumber)
        text += QString::number(number);
    return text;
}

// An empty optional means the number is not in the table, which differs from an answer of 0. A
// caller has to test for a value before it compares the answer.
std::optional<int> SocketErrorAction(int16_t number)
{
    const Row* r = find(number);
    if (!r)
        return std::nullopt;
    const QString text = SocketErrorMessage(number);
    if (!text.isEmpty())
        Dialogs::msgBox(text);
    return r->answer;
}

} // namespace MailStuff
