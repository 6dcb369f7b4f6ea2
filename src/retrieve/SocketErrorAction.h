#pragma once
// A network failure's number gives a message for the user and an answer for the
// caller that started the transfer (the table is base/ErrorNumbers.cpp's).
#include "base/ErrorNumbers.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace MailStuff {

enum SocketAnswer : int {
    socketGoOn = 0,   // skip the step that failed and carry on
    socketStop = 1,   // abandon the connection attempt
    socketByNumber = 2, // the caller decides by the number
};

// Shows the number's message (OK button, program title) when the table gives one
// and returns its answer; a number the table does not list shows nothing and
// gives no answer.
std::optional<int> SocketErrorAction(int16_t number);

// The table's message for a number ("" when it has none), as SocketErrorAction shows it.
QString SocketErrorMessage(int16_t number);

} // namespace MailStuff
