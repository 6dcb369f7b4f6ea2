#pragma once
// The values stored with a received message: its date in the stored form and
// its Message-ID.
#include <QString>

class MailControl;

namespace MailStuff {
// The stored date form, "mm/dd/yy     hh:mm" (the sender's clock; the zone is
// dropped), made from a Date header value or an older stored date. A text that
// cannot be read as a date comes back as the piece cut from its start.
QString FormatDate(const QString& date);
// The text after the first eleven characters of the last header line that begins
// with "MESSAGE-ID" in any case; "" when there is none.
QString GetMessageID(const MailControl& mail);
} // namespace MailStuff
