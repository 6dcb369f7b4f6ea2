/*
 * Hands out the two mRAS1 controls by reference; each belongs to its window, so don't keep the
 * reference past that window's unloading.
 */
#include "mainwin/frmMain_dialup.h"

#include "app/Forms.h"
#include "compose/frmSendingMail.h"
#include "retrieve/frmMailStatus.h"

namespace DialupStandIn {

DialupControl& statusWindowRAS() { return *Forms::get<frmMailStatus>()->mRAS1; }

DialupControl& sendingWindowRAS() { return *Forms::get<frmSendingMail>()->mRAS1; }

bool statusWindowLoaded() { return Forms::isLoaded<frmMailStatus>(); }
bool sendingWindowLoaded() { return Forms::isLoaded<frmSendingMail>(); }

void unload() { Forms::unload<frmSendingMail>(); }

} // namespace DialupStandIn
