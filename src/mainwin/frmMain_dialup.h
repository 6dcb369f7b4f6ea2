#pragma once
// The dial-up controls the main window asks: the retrieval status window's
// (frmMailStatus.mRAS1) and the sending window's (frmSendingMail.mRAS1); asking
// either loads its window hidden on first use.
#include "platform/dialup/DialupControl.h"

namespace DialupStandIn {
DialupControl& statusWindowRAS();
DialupControl& sendingWindowRAS();
bool statusWindowLoaded();
bool sendingWindowLoaded();
// The sending window closes with the main window; its connection ends with it.
// (The status window is one of the main window's windows and closes with them.)
void unload();
} // namespace DialupStandIn
