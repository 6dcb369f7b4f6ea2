#pragma once
// The windows around a test case: a fresh start, the log-in window with the
// licence taken as accepted, a user typed in and "Open Quillet" clicked to reach
// the real main window, and every window closed at the end.
#include <QString>

class QWidget;
class frmMain;
class frmOpenLogin;

namespace TestSupport {

// A fresh program directory and the program's state as at process start, with no
// modal callbacks queued and no unexpected modal windows on record.
void startCase();

// Every window of ours unloaded and deleted.
void closeAllWindows();

// closeAllWindows(), then the program's state as at process start.
void endCase();

// Shows a window and waits for it to become active; only a warning when it does not
// (the headless platform may not activate it).
void showActive(QWidget* w, int timeoutMs = 5000);

// The log-in window loaded, which makes and opens the login database.
frmOpenLogin* loadLoginWindow();

// startCase(), then loadLoginWindow(): where each case logs a user in.
frmOpenLogin* startLoginCase();

// Types the user and password into the log-in window and clicks "Open Quillet".
// Returns the main window it opened once the events that follow are handled, or
// nullptr when none opened. A non-zero activeTimeoutMs first waits that long for
// the main window to become active.
frmMain* logIn(const QString& user, const QString& password, int activeTimeoutMs = 0);

} // namespace TestSupport
