#pragma once
// Attachment parts copied out of the sending control and put back into it, for
// when the control must hold another message (a forward loaded over it, a second
// try, a sending window that was closed after a refused send).
#include <QList>
#include <QString>

class MailControl;

namespace Compose {

struct PartCopy {
    QString type, subType, parameters, disposition, description, encoding;
    QByteArray bytes; // decoded
};

// The last count parts of the message's top level, in order.
QList<PartCopy> lastParts(MailControl* m, int count);
// Appends the parts at the end of the message's top level (making it multipart/mixed).
void appendParts(MailControl* m, const QList<PartCopy>& parts);
// Makes text (CR LF lines) the content of the text part at index of the top level,
// in place of what it held, whatever transfer encoding that had.
void replaceText(MailControl* m, int index, const QString& text);

} // namespace Compose
