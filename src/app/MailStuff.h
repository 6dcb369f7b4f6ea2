#pragma once
// Shared routines of the start-up and store room.
#include <QString>
#include <cstdint>

class QWidget;

namespace MailStuff {
// Appends one six-line entry to Errlog.txt in the program directory; never throws.
void LogError(const QString& operation, const QString& description, int32_t number);
// "Version 1.0", or "Version 1.0.48" when withRevision is 1.
QString GetVersionString(int16_t withRevision);
// Hands a web address or a document to the desktop; reports nothing.
void ShellOpen(QWidget* owner, const QString& target);
// Replaces the desktop opener (tests record what would have been opened).
void setShellOpenHook(void (*hook)(const QString& target));
// The text without its control characters (C0, DEL and C1): what a header, a file
// name or a line of the program may carry from a name someone else chose.
QString WithoutControlChars(const QString& text);
} // namespace MailStuff
