#pragma once
// The dial-up controls the main window asks: the retrieval status window's
// (frmMailStatus.mRAS1, which loads that window hidden on first use) and the
// sending window's (frmSendingMail.mRAS1). Until the sending window exists, the
// main window's room holds its control: made on first use, as loading its window
// hidden would, and kept until the main window closes the log-in.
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
