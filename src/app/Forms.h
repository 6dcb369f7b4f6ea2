#pragma once
// One instance per window. Forms::get<T>() loads a window on first use (hidden,
// running its Form_Load); Forms::unload() runs Form_QueryUnload / Form_Unload and
// destroys it; Forms::showModal<T>(owner) shows it modal, owned by owner.
// Form_Activate / Form_Deactivate follow the window becoming (in)active.
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <typeindex>

// Why a window is being closed, passed to Form_QueryUnload.
enum UnloadMode { vbFormControlMenu = 0, vbFormCode = 1, vbAppWindows = 2, vbAppTaskManager = 3, vbFormOwner = 5 };

class FormBase {
public:
    virtual ~FormBase() = default;
    virtual void Form_Load() {}
    virtual void Form_Activate() {}
    virtual void Form_Deactivate() {}
    virtual void Form_QueryUnload(bool& cancel, int unloadMode) {}
    virtual void Form_Unload(bool& cancel) {}

    bool activating = false; // guards against an activation inside its own handler
};

namespace Forms {

namespace detail {
QWidget* find(std::type_index t);
void add(std::type_index t, QWidget* w, FormBase* f);
int execModal(QDialog* d, QWidget* owner);
} // namespace detail

template <class T> bool isLoaded() { return detail::find(typeid(T)) != nullptr; }

template <class T> T* get()
{
    if (QWidget* w = detail::find(typeid(T)))
        return static_cast<T*>(w);
    T* f = new T();
    detail::add(typeid(T), f, f);
    f->Form_Load();
    return f;
}

// Closes the window as the code would (vbFormCode); false when it refused.
bool unload(QWidget* w, int mode = vbFormCode);
template <class T> bool unload()
{
    QWidget* w = detail::find(typeid(T));
    return w ? unload(w, vbFormCode) : true;
}

// Asks every loaded window in turn to close (vbAppWindows); returns the windows still open.
QList<QWidget*> unloadAll();
QList<QWidget*> loaded();
// Destroys every window without asking (the program is ending).
void destroyAll();

// Shows a window modeless: loaded when it is not, otherwise only brought forward.
template <class T> T* show()
{
    T* f = get<T>();
    f->show();
    f->raise();
    f->activateWindow();
    return f;
}

template <class T> int showModal(QWidget* owner)
{
    return detail::execModal(get<T>(), owner);
}

// Test hooks: a callback run on the next modal window of that class once it is
// shown (inside its exec); windows shown modal with no hook queued go to the
// fallback (tests close them and record a failure).
void queueModalHook(const QString& className, std::function<void(QWidget*)> hook);
void setUnexpectedModalHandler(std::function<void(QWidget*)> handler);
void clearModalHooks();
int pendingModalHooks();

} // namespace Forms
