/*
 * Follows one dial-up attempt at a time through a backend created on first use, and turns the
 * backend's signals into state changes and signals of the control. Dial sets dialling_ and the
 * backend's connected or failed signal clears it, so an outcome that arrives outside an attempt is
 * ignored. setState stores the state before it emits Progress, so a slot that reads
 * ConnectionState sees the new value.
 */
#include "platform/dialup/DialupControl.h"

#include "base/AppError.h"
#include "base/ErrorNumbers.h"
#include "platform/dialup/DialupBackend.h"
#include "platform/dialup/NetworkManagerDialup.h"

#include <QTimer>

namespace {
DialupBackend::Factory& factory()
{
    static DialupBackend::Factory f;
    return f;
}
} // namespace

void DialupBackend::setFactory(Factory f) { factory() = std::move(f); }

std::unique_ptr<DialupBackend> DialupBackend::create()
{
    if (factory())
        return factory()();
    return std::make_unique<NetworkManagerDialup>();
}

DialupControl::DialupControl(QObject* parent) : QObject(parent) {}

DialupControl::~DialupControl()
{
    // A connection that was up before, opened by someone else, sets neither flag and so is left
    // alone.
    if (backend_ && (dialled_ || dialling_))
        backend_->hangUp();
}

DialupBackend& DialupControl::backend()
{
    if (!backend_) {
        backend_ = DialupBackend::create();
        connect(backend_.get(), &DialupBackend::progress, this, [this](int s) {
            if (dialling_)
                setState(s);
        });
        connect(backend_.get(), &DialupBackend::connected, this, [this] {
            if (!dialling_)
                return;
            dialling_ = false;
            dialled_ = true;
            setState(StateConnected);
            emit Done();
        });
        connect(backend_.get(), &DialupBackend::failed, this, [this](int code) {
            if (!dialling_)
                return;
            // Cleared before the signals go out, so a slot of Done can call Dial() again without
            // being turned away as still dialling.
            dialling_ = false;
            setState(StateDisconnected);
            emit AsyncError(code);
            emit Done();
        });
        connect(backend_.get(), &DialupBackend::dropped, this, [this] {
            dialled_ = false;
            if (state_ != StateDisconnected)
                setState(StateDisconnected);
        });
    }
    return *backend_;
}

void DialupControl::setState(int s)
{
    state_ = s;
    emit Progress(s);
}

bool DialupControl::RasAvailable() { return backend().available(); }

int DialupControl::EntryCount()
{
    entries_ = backend().entries();
    return int(entries_.size());
}

QString DialupControl::Entries(int index)
{
    // Fetched only while the list is empty; otherwise the indexes stay those of the last reload,
    // even if the phone book has changed since.
    if (entries_.isEmpty())
        entries_ = backend().entries();
    if (index < 0 || index >= entries_.size())
        throw AppError(9, QStringLiteral("Subscript out of range"));
    return entries_.at(index);
}

bool DialupControl::EntryConnected() { return !entryName_.isEmpty() && backend().entryConnected(entryName_); }

void DialupControl::PrepareDial()
{
    entries_ = backend().entries();
    // Set directly, so no Progress is emitted. A connected state is kept because the shortcut in
    // Dial depends on it.
    if (!dialling_ && state_ != StateConnected)
        state_ = StateDisconnected;
}

void DialupControl::Dial()
{
    if (dialling_)
        return; // the dial in progress ends in its own Done
    DialupBackend& b = backend();
    // Checked before dialling_ is set, so this throw leaves the control as it was.
    if (!b.available() || !b.entries().contains(entryName_))
        throw AppError(ErrNo::NetDown, ErrNo::networkFailureText(ErrNo::NetDown));
    if (state_ == StateConnected && b.entryConnected(entryName_)) {
        // Already up: Done is posted through the event loop, so it arrives after Dial() has
        // returned, as it does for a real dial.
        QTimer::singleShot(0, this, [this] { emit Done(); });
        return;
    }
    // Set before the call, because the signal handlers ignore progress and outcomes while it is
    // false.
    dialling_ = true;
    try {
        b.dial(entryName_);
    } catch (...) {
        dialling_ = false; // refused at once: no event follows
        throw;
    }
}

QString DialupControl::stateText(int s)
{
    switch (s) {
    case StateOpenPort: return QStringLiteral("Opening port...");
    case StateConnectDevice: return QStringLiteral("Dialing...");
    case StateAuthenticate: return QStringLiteral("Verifying user name and password...");
    case StateAuthenticated: return QStringLiteral("Authenticated.");
    case StateConnected: return QStringLiteral("Connected.");
    case StateDisconnected: return QStringLiteral("Disconnected.");
    default: return QStringLiteral("Connecting...");
    }
}
