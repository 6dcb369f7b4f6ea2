#pragma once
// Files attached to the outgoing message, one MIME part each, at the moment the
// user picks them.
#include <QString>

class MailControl;

namespace MailStuff {

// Adds the file at fullPath (named fileName, without its folder) to the message
// held by the sending window's mail control, encoded as the compose window's
// "Attachment &Encoding" menu says. A file that cannot be read adds no part: the
// user is told, and the result is false.
bool AddAttachment(const QString& fullPath, const QString& fileName);

// The part's media type, subtype, parameters and disposition for a file name:
// from the name's first "." to its end, in lower case. The parameters carry the
// file name only (never the folder of fullPath), without control characters.
struct AttachmentType {
    QString type, subType, parameters, disposition;
};
AttachmentType AttachmentTypeFor(const QString& fullPath, const QString& fileName);

// The boundary of a message's first attachment: a whole number below
// 100,000,000,000 followed by "_boundary".
QString NewBoundary();

} // namespace MailStuff
