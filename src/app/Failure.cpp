/*
 * Turns whatever a step throws into a true or false result. capture() does the catching, and the
 * forms built on it differ only in what they do with the error it fills in: log it, show it, or
 * both.
 */
#include "app/Failure.h"

#include "app/MailStuff.h"
#include "platform/dialogs/Dialogs.h"

namespace Failure {

// out may be null, and the failure then shows only in the false result. On success out is left
// untouched, so it means something only after false.
bool capture(const std::function<void()>& f, AppError* out)
{
    try {
        f();
        return true;
    } catch (const AppError& e) {
        if (out)
            *out = e;
    } catch (const std::exception& e) {
        if (out)
            *out = AppError(ErrNo::Internal, QString::fromUtf8(e.what()));
    } catch (...) {
        // Nothing may escape into the event loop, whatever a library throws.
        if (out)
            *out = AppError(ErrNo::Internal, QStringLiteral("An unexpected failure occurred."));
    }
    return false;
}

bool logged(const QString& operation, const std::function<void()>& f)
{
    AppError e;
    if (capture(f, &e))
        return true;
    MailStuff::LogError(operation, e.description, e.number);
    return false;
}

bool shown(const QString& prefix, const std::function<void()>& f)
{
    AppError e;
    if (capture(f, &e))
        return true;
    Dialogs::msgBox(prefix + e.description);
    return false;
}

bool unhandled(const QString& operation, const std::function<void()>& f)
{
    AppError e;
    if (capture(f, &e))
        return true;
    // Logged before the message box opens, so the entry does not wait for it.
    MailStuff::LogError(operation, e.description, e.number);
    Dialogs::msgBox(e.description);
    return false;
}

} // namespace Failure
