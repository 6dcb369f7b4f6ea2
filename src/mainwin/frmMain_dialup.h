#pragma once
// The dial-up controls of the retrieval status window (frmMailStatus.mRAS1) and of
// the sending window (frmSendingMail.mRAS1). Until those windows exist, the main
// window's room holds their controls: each is made on first use, as loading its
// window hidden would, and stays until the main window closes the log-in.
#include "platform/dialup/DialupControl.h"

namespace DialupStandIn {
DialupControl& statusWindowRAS();
DialupControl& sendingWindowRAS();
bool statusWindowLoaded();
bool sendingWindowLoaded();
// The windows close with the main window; their connections end with them.
void unload();
} // namespace DialupStandIn
