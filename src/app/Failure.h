#pragma once
// The program's failure forms. A handler reads as its list of steps, each wrapped
// in the form the operation uses:
//   Failure::ignored(step)            every step tried, failures ignored
//   Failure::logged(NAME, step)       logged under NAME, the operation goes on
//   Failure::shown(prefix, step)      a message box (prefix + description), goes on
//   if (!Failure::boxed(prefix, body)) return;   a message box and the operation ends
#include "app/AppError.h"
#include "app/ErrorNumbers.h"

#include <QString>
#include <exception>
#include <functional>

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
// shown (its description) and logged under the handler's name, and the program goes on.
void unhandled(const QString& operation, const std::function<void()>& f);
template <class F> auto handler(const QString& operation, F f)
{
    return [operation, f]() { unhandled(operation, f); };
}

} // namespace Failure
