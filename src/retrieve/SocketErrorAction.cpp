/*
 * Looks a network error number up in the table, shows its message and hands the table's answer to
 * the caller to act on.
 */
#include "retrieve/SocketErrorAction.h"

#include "base/ErrorNumbers.h"
#include "platform/dialogs/Dialogs.h"

namespace MailStuff {

QString SocketErrorMessage(int16_t number)
{
    return ErrNo::networkMessage(number);
}

std::optional<int> SocketErrorAction(int16_t number)
{
    const ErrNo::NetworkRow* r = ErrNo::networkRow(number);
    if (!r)
        return std::nullopt;
    const QString text = SocketErrorMessage(number);
    if (!text.isEmpty())
        Dialogs::msgBox(text);
    return r->answer;
}

} // namespace MailStuff
