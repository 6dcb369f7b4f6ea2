/*
 * Brings the program's windows and global state to a known start for a test case, drives the real
 * log-in window, and clears up afterwards. The windows go before the globals are reset, so none
 * outlives the state it was made with.
 */
#include "LoginFixture.h"

#include "Modal.h"
#include "ProgramDirFixture.h"
#include "app/Forms.h"
#include "app/AppEnd.h"
#include "app/Settings.h"
#include "app/State.h"
#include "login/frmOpenLogin.h"
#include "mainwin/frmMain.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace TestSupport {

void startCase()
{
    freshProgramDir();
    Globals::ResetToProcessStart();
    App::clearEnded();
    unexpectedModals().clear();
    Forms::clearModalHooks();
}

void closeAllWindows()
{
    Forms::destroyAll();
    // deleteLater() only posts an event, normally handled back in the event loop; sending these
    // events now deletes the windows before the caller goes on.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void endCase()
{
    closeAllWindows();
    Globals::ResetToProcessStart();
}

void showActive(QWidget* w, int timeoutMs)
{
    w->show();
    w->activateWindow();
    if (!QTest::qWaitForWindowActive(w, timeoutMs))
        qWarning("%s did not become active", w->metaObject()->className());
}

frmOpenLogin* loadLoginWindow()
{
    // Set before the window is loaded, so that loading already finds the licence accepted.
    App::Settings::setLicenseAccepted();
    return Forms::get<frmOpenLogin>();
}

frmOpenLogin* startLoginCase()
{
    startCase();
    return loadLoginWindow();
}

frmMain* logIn(const QString& user, const QString& password, int activeTimeoutMs)
{
    frmOpenLogin* w = Forms::get<frmOpenLogin>();
    w->show();
    w->Form_Activate();
    w->txtUserName->setText(user);
    w->txtPassword->setText(password);
    QTest::mouseClick(w->cmdOpenQuillet, Qt::LeftButton);
    // Asked first because Forms::get() would itself load a main window and hide a failed log-in.
    if (!Forms::isLoaded<frmMain>())
        return nullptr;
    frmMain* m = Forms::get<frmMain>();
    if (activeTimeoutMs > 0 && !QTest::qWaitForWindowActive(m, activeTimeoutMs))
        qWarning("main window did not become active");
    QApplication::processEvents();
    return m;
}

} // namespace TestSupport
