/*
 * Keeps the list of loaded windows and takes each one from loading to destruction. Every
 * registered window gets an event filter that turns Qt's activate, deactivate and close events
 * into calls on its form, while unload() drives the same two closing handlers from code. Both ways
 * drop the entry before destruction, and destruction is deferred, so a window can linger for a
 * while without being registered. g_unloading ties the two together: it marks the window that code
 * is already closing, so the filter does not ask again.
 */
#include "app/Forms.h"

#include "app/Failure.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/dialogs/ModalRun.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QHash>
#include <QList>
#include <QTimer>
#include <deque>
#include <map>

namespace Forms {

namespace {

struct Entry {
    std::type_index type;
    QPointer<QWidget> widget;
    FormBase* form;
};

std::vector<Entry>& registry()
{
    static std::vector<Entry> r;
    return r;
}

// The pointer goes into the vector, so it holds only until the next add() or forget().
Entry* entryOf(QWidget* w)
{
    for (auto& e : registry())
        if (e.widget == w)
            return &e;
    return nullptr;
}

// Also sweeps out entries whose window was destroyed elsewhere, since their QPointer has turned
// null. With nullptr it does only that sweep.
void forget(QWidget* w)
{
    auto& r = registry();
    r.erase(std::remove_if(r.begin(), r.end(), [w](const Entry& e) { return e.widget == w || e.widget.isNull(); }),
            r.end());
}

// The window unload() or destroyAll() is taking down right now, otherwise null. Both save and
// restore the former value, so a nested unload leaves the outer one's mark in place.
QWidget* g_unloading = nullptr;

// Delivers window events to the form's handlers.
class FormEvents : public QObject {
public:
    // The window is the filter's QObject parent, so the filter is destroyed with it.
    FormEvents(QWidget* w, FormBase* f) : QObject(w), w_(w), f_(f) {}

    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (o != w_)
            return false;
        switch (e->type()) {
        case QEvent::WindowActivate:
            // A window already unloaded (waiting to be destroyed) has no handlers left
            // to run: its activation would load its form anew, without a log-in.
            if (!entryOf(w_))
                break;
            // Coming back from a message or file box is no activation of the window.
            if (deactivatedForBox_) {
                // Uses the mark up: one box gives one skipped deactivation and one skipped
                // activation, and the next activation runs the handler again.
                deactivatedForBox_ = false;
                break;
            }
            if (!f_->activating) {
                f_->activating = true;
                // The handler may destroy its own window, and with it this filter and the form;
                // the flag is reset only if the window survived.
                QPointer<QWidget> guard(w_);
                run("Form_Activate", [this] { f_->Form_Activate(); });
                if (guard)
                    f_->activating = false;
            }
            break;
        case QEvent::WindowDeactivate:
            if (Dialogs::systemDialogOpen()) {
                deactivatedForBox_ = true;
                break;
            }
            run("Form_Deactivate", [this] { f_->Form_Deactivate(); });
            break;
        case QEvent::Close:
            if (g_unloading == w_)
                return false; // unload() already asked
            {
                bool cancel = false;
                // A question that failed has no answer: the window stays.
                if (!run("Form_QueryUnload", [&] { f_->Form_QueryUnload(cancel, vbFormControlMenu); }))
                    cancel = true;
                // Form_Unload can still refuse by setting cancel. Unlike a failed question, a
                // failure here does not hold the window: the result of run() is not looked at.
                if (!cancel)
                    run("Form_Unload", [&] { f_->Form_Unload(cancel); });
                if (cancel) {
                    e->ignore();
                    return true;
                }
                forget(w_);
                w_->deleteLater();
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    // The window's handlers are event handlers: nothing they throw reaches the event loop.
    bool run(const char* handler, const std::function<void()>& f)
    {
        return Failure::unhandled(QString::fromLatin1(w_->metaObject()->className()) + u'.' + QLatin1String(handler), f);
    }

    QWidget* w_;
    FormBase* f_;
    bool deactivatedForBox_ = false;
};

} // namespace

namespace detail {

QWidget* find(std::type_index t)
{
    for (auto& e : registry())
        if (e.type == t && e.widget)
            return e.widget;
    return nullptr;
}

// get() calls this before Form_Load, so a load handler that asks for its own window finds this
// instance instead of building a second one.
void add(std::type_index t, QWidget* w, FormBase* f)
{
    forget(nullptr);
    registry().push_back({t, w, f});
    w->installEventFilter(new FormEvents(w, f));
}

int execModal(QDialog* d, QWidget* owner) { return Dialogs::execModal(d, owner); }

} // namespace detail

// The handlers are called directly here, not through run(), so what they throw reaches the caller,
// with the window still registered.
bool unload(QWidget* w, int mode)
{
    Entry* e = entryOf(w);
    if (!e) {
        w->close();
        return true;
    }
    // Copied out because the handlers may load or unload other windows, which can move or erase
    // the entry e points to.
    FormBase* f = e->form;
    bool cancel = false;
    f->Form_QueryUnload(cancel, mode);
    if (cancel)
        return false;
    f->Form_Unload(cancel);
    if (cancel)
        return false;
    forget(w);
    QWidget* was = g_unloading;
    g_unloading = w;
    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
        d->reject(); // ends its exec()
    w->hide();
    g_unloading = was;
    // Deferred because the call may come from one of the window's own handlers, which still has to
    // return into it.
    w->deleteLater();
    return true;
}

QList<QWidget*> loaded()
{
    QList<QWidget*> out;
    for (auto& e : registry())
        if (e.widget)
            out << e.widget;
    return out;
}

// Walks a copy, as unload() erases from the registry. A refusal does not stop the round: if the
// second of three windows refuses, the third is still asked and only the second is returned.
QList<QWidget*> unloadAll()
{
    QList<QWidget*> left;
    for (QWidget* w : loaded())
        if (!unload(w, vbAppWindows))
            left << w;
    return left;
}

void destroyAll()
{
    const QList<QWidget*> all = loaded();
    // Emptied first, so an activation that arrives during the teardown finds no entry and runs no
    // Form_Activate.
    registry().clear();
    for (QWidget* w : all) {
        QWidget* was = g_unloading;
        g_unloading = w;
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
            d->reject();
        w->hide();
        g_unloading = was;
        w->deleteLater();
    }
}

void queueModalHook(const QString& className, std::function<void(QWidget*)> hook)
{
    Dialogs::queueModalHook(className, std::move(hook));
}

void setUnexpectedModalHandler(std::function<void(QWidget*)> handler)
{
    Dialogs::setUnexpectedModalHandler(std::move(handler));
}
void clearModalHooks() { Dialogs::clearModalHooks(); }
int pendingModalHooks() { return Dialogs::pendingModalHooks(); }

} // namespace Forms
