#pragma once
// The program's failure forms. A handler reads as its list of steps, each wrapped
// in the form the operation uses:
//   Failure::ignored(step)            every step tried, failures ignored
//   Failure::logged(NAME, step)       logged under NAME, the operation goes on
//   Failure::shown(prefix, step)      a message box (prefix + description), goes on
//   if (!Failure::boxed(prefix, body)) return;   a message box and the operation ends
#include "base/AppError.h"
#include "base/ErrorNumbers.h"

#include <QString>
#include <exception>
#include <functional>
#include <utility>

namespace Failure {

// Runs f and turns any failure, of whatever type, into an AppError (all but AppError get ErrNo::Internal).
bool capture(const std::function<void()>& f, AppError* out);

inline bool ignored(const std::function<void()>& f) { return capture(f, nullptr); }

// Returns true when the step succeeded.
bool logged(const QString& operation, const std::function<void()>& f);
bool shown(const QString& prefix, const std::function<void()>& f);
// Returns true when the body ran to its end; otherwise the message has been shown.
inline bool boxed(const QString& prefix, const std::function<void()>& f) { return shown(prefix, f); }

// For event handlers with no failure form of their own: a failure that escapes is
// shown (its description) and logged under the handler's name, and the program goes
// on. Returns true when f ran to its end.
bool unhandled(const QString& operation, const std::function<void()>& f);

// The slot of a connect(): f with as many of the signal's arguments as it takes,
// run under unhandled(), so nothing a handler throws reaches the event loop.
template <class F> class Handler {
public:
    Handler(QString operation, F f) : operation_(std::move(operation)), f_(std::move(f)) {}
    // Callable only with the arguments f takes, so that connect() passes those.
    template <class... A>
    auto operator()(A&&... a) const -> decltype(std::declval<const F&>()(std::forward<A>(a)...), void())
    {
        unhandled(operation_, [&] { f_(std::forward<A>(a)...); });
    }

private:
    QString operation_;
    F f_;
};
template <class F> Handler<F> handler(const QString& operation, F f) { return Handler<F>(operation, std::move(f)); }

} // namespace Failure
