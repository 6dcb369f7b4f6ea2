#pragma once
// The modal run every window and control dialog goes through: exec() owned by a
// window, with the test hooks that act inside it. The forms registry
// (app/Forms.h) forwards here, so the platform's own dialogs (the spell
// checker's) run the same way as the program's windows.
#include <QDialog>
#include <QString>
#include <QWidget>
#include <functional>

namespace Dialogs {

// Shows the dialog application-modal, owned by owner; returns exec()'s result.
int execModal(QDialog* d, QWidget* owner);

// Test hooks: a callback run on the next modal dialog of that class once it is
// shown (inside its exec); dialogs shown modal with no hook queued go to the
// fallback (tests close them and record a failure).
void queueModalHook(const QString& className, std::function<void(QWidget*)> hook);
void setUnexpectedModalHandler(std::function<void(QWidget*)> handler);
void clearModalHooks();
int pendingModalHooks();

} // namespace Dialogs
