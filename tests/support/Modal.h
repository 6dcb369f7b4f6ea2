#pragma once
// Runs a test's callback inside a modal window of ours once it is shown.
#include "app/Forms.h"

#include <QCoreApplication>
#include <QStringList>
#include <functional>

namespace TestSupport {

template <class T> void onModal(std::function<void(T*)> fn)
{
    Forms::queueModalHook(QString::fromLatin1(T::staticMetaObject.className()),
                          [fn](QWidget* w) { fn(static_cast<T*>(w)); });
}

// Modal windows shown with no callback queued: closed at once and named here.
QStringList& unexpectedModals();
void installModalGuard();

} // namespace TestSupport
