#pragma once
// Helpers shared by the viewer, the attachment buttons and printing.
#include <QString>
#include <QStringList>

class MailControl;
class frmMain;

namespace Viewer {
// Full path of a work file in temp/ of the program directory.
QString tempFile(const QString& name);
// The main window's mail control; throws when it is not there.
MailControl& mail(frmMain* w);
// Writes text and CR LF at the end of a file (UTF-8); throws when it cannot.
void appendLine(const QString& path, const QString& line);
// Replaces a file by the text (UTF-8); throws when it cannot.
void replaceFile(const QString& path, const QString& text);
// The lines of a text file; CR LF, CR or LF end a line.
QStringList readLines(const QString& path);
// The last component of a name that is neither empty nor "." or "..", with "/"
// and "\" both taken as separators, so a name from a message stays inside the
// folder it is used in; "attachment" when there is none.
QString safeFileName(const QString& name);
// One line piece of the text page: HTML-escaped, its first "http://" address
// (up to and including the next blank) made a link.
QString linkedLine(const QString& piece);
// A text cut at each line break (CR LF or LF): the first piece up to the first
// break, each further piece from a break (included) to the next.
QStringList linePieces(const QString& text);
// The file name of the part open in the control, "" when it has none.
QString partFileName(MailControl& m);
// Whether a part of this display name is shown inline as an image: the image
// kinds the browser view shows, told by the name's ending.
bool isInlineImageName(const QString& displayName);

// Attachment buttons of parts inside an embedded message: their part positions
// would be read against the message Mail1 holds after the walk, which is another
// one. Notes where the part of caption `element` stands in the walk (its message
// and the positions from that message's top, `position` last).
void noteLinkPart(int element, int position);
// Loads the message of caption `element` into `spare` (from its kept text, or from
// `held`, Mail1, when it is the message Mail1 holds) and opens its part; false when
// the caption's part is not known.
bool openLinkPart(int element, MailControl& spare, MailControl& held);
} // namespace Viewer
