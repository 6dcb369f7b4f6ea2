#pragma once
#include <QString>

namespace MailStuff {
// Registers the program as a mail client on the machine once: the client key with
// its start command, the mailto protocol and icon entries, and, when the user
// agrees, the program as the default mail client (also the desktop's mailto
// handler). Does nothing while the client key has a default value. Reports nothing.
void RegisterMailClient();
// The desktop side of "default mail client": quillet.desktop for the program with
// the mailto scheme, made the default handler with xdg-mime. Missing tools or an
// unwritable folder are passed over quietly; returns whether the entry was written.
bool RegisterDesktopMailHandler(const QString& programPath);
} // namespace MailStuff
