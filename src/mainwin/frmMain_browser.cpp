// The browser view's events and the toolbar's "Print": once the user has put the
// focus into the page, a web or mail link clicked in it goes to the desktop and
// the page stays. The view itself refuses every other navigation of the page.
#include "mainwin/frmMain.h"

#include "app/Failure.h"
#include "app/MailStuff.h"
#include "platform/browser/BrowserView.h"
#include "platform/dialogs/Dialogs.h"

void frmMain::brwWebBrowser_GotFocus() { UserNavigating = true; }

void frmMain::brwWebBrowser_BeforeNavigate2(QObject*, const QString& URL, int, const QString&, const QByteArray&,
                                            const QString&, bool& Cancel)
{
    if (!UserNavigating)
        return;
    MailStuff::ShellOpen(this, URL);
    Cancel = true;
}

void frmMain::PrintBrowser()
{
    int status = 0;
    if (!Failure::ignored([&] { status = brwWebBrowserView->QueryStatusWB(BrowserView::OLECMDID_PRINT); }))
        return;
    if (status & BrowserView::OLECMDF_ENABLED)
        Failure::ignored([&] {
            brwWebBrowserView->ExecWB(BrowserView::OLECMDID_PRINT, BrowserView::OLECMDEXECOPT_PROMPTUSER, QString(),
                                      QString());
        });
    else
        Failure::ignored([] { Dialogs::msgBox(QStringLiteral("The Print command is currently disabled.")); });
}
