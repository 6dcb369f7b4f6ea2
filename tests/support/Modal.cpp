/*
 * Records the class name of each unexpected modal window in one shared list and unloads it when it
 * is a QDialog.
 */
#include "Modal.h"

#include <QDialog>

namespace TestSupport {

QStringList& unexpectedModals()
{
    static QStringList l;
    return l;
}

void installModalGuard()
{
    Forms::setUnexpectedModalHandler([](QWidget* w) {
        unexpectedModals() << QString::fromLatin1(w->metaObject()->className());
        if (auto* d = qobject_cast<QDialog*>(w))
            Forms::unload(d);
    });
}

} // namespace TestSupport
