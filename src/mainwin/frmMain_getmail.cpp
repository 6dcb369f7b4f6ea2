// "&Get Mail": the start of a retrieval run.
#include "mainwin/frmMain.h"

#include "app/Failure.h"
#include "app/State.h"
#include "platform/dialogs/Dialogs.h"

using namespace Globals;

void frmMain::mnuGetMail_Click()
{
    Failure::ignored([&] { CurrentAccount = 0; });
    if (MailBoxTotal == 0) {
        Failure::ignored([&] { Dialogs::msgBox(QStringLiteral("Select Accounts to Retrieve First!")); });
        return;
    }
    // With default mailboxes the run goes through the retrieval status window,
    // which the retrieval work adds; the menu item and button stay disabled until then.
}
