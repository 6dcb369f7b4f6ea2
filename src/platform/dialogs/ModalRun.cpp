/*
 * Runs a dialog modally and lets queued callbacks act on it from inside its own event loop.
 * execModal looks up the dialog's class name in the queue, removes the first match and posts it
 * with a zero timer, because exec() then blocks until the dialog closes. Without a match, the
 * fallback handler is posted the same way if one is set. Queue and fallback are function-local
 * statics shared by all callers in the process.
 */
#include "platform/dialogs/ModalRun.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <deque>

namespace Dialogs {

namespace {

std::deque<std::pair<QString, std::function<void(QWidget*)>>>& hooks()
{
    static std::deque<std::pair<QString, std::function<void(QWidget*)>>> h;
    return h;
}

std::function<void(QWidget*)>& unexpected()
{
    static std::function<void(QWidget*)> f;
    return f;
}

} // namespace

int execModal(QDialog* d, QWidget* owner)
{
    // Reparenting with flags replaces the old ones, so Qt::Dialog is added to keep it a window of
    // its own.
    if (owner && d->parentWidget() != owner)
        d->setParent(owner, d->windowFlags() | Qt::Dialog);
    d->setWindowModality(Qt::ApplicationModal);
    const QString cls = QString::fromLatin1(d->metaObject()->className());
    auto& h = hooks();
    auto it = std::find_if(h.begin(), h.end(), [&](const auto& p) { return p.first == cls; });
    QPointer<QDialog> guard(d);
    if (it != h.end()) {
        // Copied out first, since erase destroys the stored callback; each queued hook runs at
        // most once.
        auto hook = it->second;
        h.erase(it);
        QTimer::singleShot(0, d, [guard, hook] {
            if (guard)
                hook(guard);
        });
    } else if (unexpected()) {
        auto handler = unexpected();
        QTimer::singleShot(0, d, [guard, handler] {
            if (guard)
                handler(guard);
        });
    }
    return d->exec();
}

void queueModalHook(const QString& className, std::function<void(QWidget*)> hook)
{
    hooks().emplace_back(className, std::move(hook));
}

void setUnexpectedModalHandler(std::function<void(QWidget*)> handler) { unexpected() = std::move(handler); }
void clearModalHooks() { hooks().clear(); }
int pendingModalHooks() { return int(hooks().size()); }

} // namespace Dialogs
