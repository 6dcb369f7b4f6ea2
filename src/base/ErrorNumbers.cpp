/*
 * Holds the one table of network failure numbers and answers lookups in it. Both text functions go
 * through networkRow: networkMessage gives what the user is shown, networkFailureText what the
 * failure itself carries, falling back to the message when the row has no separate text. The
 * array's size is written out, so it has to change along with the rows: a row too many does not
 * compile, while a size too large adds blank rows with number 0.
 */
#include "base/ErrorNumbers.h"

#include <array>

namespace ErrNo {

namespace {

// The network numbers: what a user is shown, what the run does next (0 go on,
// 1 stop, 2 the caller decides by the number) and, where it differs from the
// message, what the failure itself says.
constexpr std::array<NetworkRow, 42> kNetwork{{
    {10004, "System level interrupt interrupted socket operation.", false, 1, nullptr},
    {10009, "Mail Format Error ", true, 1, nullptr},
    {10013, "Mail Access Violation Error ", true, 1, nullptr},
    {10014, "Mail Fault Error ", true, 0, nullptr},
    {10022, "Invalid Mail Format, Error ", true, 1, nullptr},
    {10024, "Mail File Error ", true, 1, nullptr},
    {10025, "The IP address provided is not valid or the host specified by the IP does not exist.", false, 1, nullptr},
    {10035, nullptr, false, 0, nullptr},
    {10036, nullptr, false, 0, "A mail operation is already in progress."},
    {10037, nullptr, false, 1, nullptr},
    {10038, "Invalid socket or not connected to remote.", false, 1, nullptr},
    {10039, "A destination address is required.", false, 2, nullptr},
    {10040, "Socket Error ", true, 1, nullptr},
    {10041, "The specified port is the wrong type for this socket.", false, 1, nullptr},
    {10042, nullptr, false, 0, nullptr},
    {10043, "The specified port is not supported.", false, 1, nullptr},
    {10044, "The specified socket type is not supported in this address family.", false, 1, nullptr},
    {10045, "The referenced socket is not a type that supports connection-oriented service.", false, 1, nullptr},
    {10047, "Addresses in the specified family cannot be used with this socket.", false, 1, nullptr},
    {10048, "The specified address is already in use.", false, 1, nullptr},
    {10049, "The specified address is not available.", false, 1, nullptr},
    {10050, "The connected network is not available.", false, 1, nullptr},
    {10051, "The connected network is not reachable.", false, 1, nullptr},
    {10052, "The connected network connection has been reset.", false, 1, nullptr},
    {10053, "The current connection has been aborted by the network or intermediate services.", false, 1, nullptr},
    {10054, "The current socket connection has been reset.", false, 1, nullptr},
    {10055, "No buffer space is available. The socket cannot be connected.", false, 1, nullptr},
    {10056, nullptr, false, 2, nullptr},
    {10057, nullptr, false, 2, "Invalid socket or not connected to remote."},
    {10058, "The connection has been shutdown.", false, 1, nullptr},
    {10060, "The current connection has timed out.", false, 1, nullptr},
    {10061, "The requested connection has been refused by the remote host.", false, 1, nullptr},
    {10063, "Specified host name is too long.", false, 1, nullptr},
    {10064, "Remote host is currently unavailable.", false, 1, nullptr},
    {10065, "Remote host is currently unreachable.", false, 1, nullptr},
    {10091, "Remote system is not ready.", false, 1, nullptr},
    {10092, "Current socket version not supported by application. Contact Technical support", false, 1, nullptr},
    {10093, "Socket API is not initialized.", false, 1, nullptr},
    {10101, "Socket has been disconnected.", false, 2, nullptr},
    {11001, "Remote host could not be found.", false, 1, nullptr},
    {11002, "Remote host could not be found, try again.", false, 1, nullptr},
    {11004, "Remote host could not be found.", false, 1, nullptr},
}};

} // namespace

// A number can lie within the range isNetwork() accepts and still have no row, such as 10005, so
// callers have to expect nullptr. A row found belongs to the constant table: it stays valid for
// the whole run and is not to be freed.
const NetworkRow* networkRow(int32_t number)
{
    for (const NetworkRow& r : kNetwork)
        if (r.number == number)
            return &r;
    return nullptr;
}

// An empty result has two causes: the number is not listed, or its row shows nothing, as with
// 10035. A caller that must tell them apart asks networkRow.
QString networkMessage(int32_t number)
{
    const NetworkRow* r = networkRow(number);
    if (!r || !r->message)
        return QString();
    QString text = QString::fromLatin1(r->message);
    // The number is appended directly, so these messages end in a space: 10009 gives "Mail Format
    // Error 10009".
    if (r->withNumber)
        text += QString::number(number);
    return text;
}

// For 10057 networkMessage is empty, but this gives "Invalid socket or not connected to remote.".
// For 10060 the row has no failure text, so both return the time-out message. 10035 has neither
// and yields an empty string although it is listed.
QString networkFailureText(int32_t number)
{
    const NetworkRow* r = networkRow(number);
    if (r && r->failure)
        return QString::fromLatin1(r->failure);
    return networkMessage(number);
}

} // namespace ErrNo
