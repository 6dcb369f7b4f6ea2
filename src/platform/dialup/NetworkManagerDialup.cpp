/*
 * Reads the dial-up entries from NetworkManager and activates one of them, following it until it
 * goes down. Questions block, but share one short wait; once that runs out, unresponsive_ is set
 * and answers come from book_ and connected_ until a background probe gets a reply. Dialling is
 * asynchronous: dial() sends the request, its reply supplies activePath_, and watch() then starts
 * the signal and the poll. Both feed onActiveState(), which uses dialling_ and up_ to choose
 * between connected, failed and dropped.
 */
#include "platform/dialup/NetworkManagerDialup.h"

#include "platform/dialup/DialupControl.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusVariant>
#include <QSet>

namespace {
const QString Service = QStringLiteral("org.freedesktop.NetworkManager");
const QString ManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString ManagerIface = QStringLiteral("org.freedesktop.NetworkManager");
const QString SettingsPath = QStringLiteral("/org/freedesktop/NetworkManager/Settings");
const QString SettingsIface = QStringLiteral("org.freedesktop.NetworkManager.Settings");
const QString ConnIface = QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection");
const QString ActiveIface = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
const QString PropsIface = QStringLiteral("org.freedesktop.DBus.Properties");
// A question of the program (is dial-up there, which entries, is one up) waits for
// the daemon this long in all; past it, and until the daemon answers again, the
// answers come from what it said last.
constexpr int QuestionBudgetMs = 250;
// For calls that nobody waits for, so it can be far longer than the question's wait.
constexpr int ProbeTimeoutMs = 25000;

// NMActiveConnectionState
constexpr uint ActActivating = 1;
constexpr uint ActActivated = 2;
constexpr uint ActDeactivated = 4;

// RAS error numbers for the ways NetworkManager says an activation failed.
constexpr int RasErrPortNotAvailable = 633;   // no device could take the connection
constexpr int RasErrNoAnswer = 678;
constexpr int RasErrAuthFailure = 691;
constexpr int RasErrHardwareFailure = 630;

// Reason 9 gives 691, for example. The poll knows no reason and passes 0, which ends in the
// default, 630.
int rasErrorOf(uint reason)
{
    switch (reason) {
    case 6: return RasErrNoAnswer;     // connect timeout
    case 9:                            // no secrets
    case 10: return RasErrAuthFailure; // login failed
    default: return RasErrHardwareFailure;
    }
}

using NMSettings = QMap<QString, QVariantMap>;

// QtDBus can unpack the nested settings map of GetSettings only after its type is registered; once
// per process is enough.
void registerTypes()
{
    static bool done = false;
    if (!done) {
        qDBusRegisterMetaType<NMSettings>();
        done = true;
    }
}

QDBusMessage propertyGet(const QString& path, const QString& iface, const QString& name)
{
    QDBusMessage m = QDBusMessage::createMethodCall(Service, path, PropsIface, QStringLiteral("Get"));
    m << iface << name;
    return m;
}

// An error or an empty reply gives an invalid QVariant, which callers read as an empty string, 0
// or an empty list.
QVariant propertyOf(const QDBusMessage& r)
{
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty())
        return {};
    return r.arguments().first().value<QDBusVariant>().variant();
}

QList<QDBusObjectPath> pathList(const QVariant& v)
{
    // An array inside a variant may arrive still marshalled, as a QDBusArgument, or already as a
    // list; both forms are taken.
    if (v.canConvert<QDBusArgument>()) {
        QList<QDBusObjectPath> out;
        const QDBusArgument arg = v.value<QDBusArgument>();
        arg >> out;
        return out;
    }
    return v.value<QList<QDBusObjectPath>>();
}
} // namespace

NetworkManagerDialup::NetworkManagerDialup(const QDBusConnection& bus) : bus_(bus)
{
    registerTypes();
    // Signals are the fast path; the poll covers a daemon that does not send them.
    // It never waits: the answer comes as an event.
    poll_.setInterval(500);
    connect(&poll_, &QTimer::timeout, this, [this] {
        // One poll at a time: with a tick every 500 ms and a limit of 25000 ms, a silent daemon
        // could otherwise gather about 50 open calls.
        if (activePath_.isEmpty() || pollPending_)
            return;
        pollPending_ = true;
        const QString path = activePath_;
        auto* w = new QDBusPendingCallWatcher(
            bus_.asyncCall(propertyGet(path, ActiveIface, QStringLiteral("State")), ProbeTimeoutMs), this);
        connect(w, &QDBusPendingCallWatcher::finished, this, [this, w, path] {
            w->deleteLater();
            pollPending_ = false;
            // The reply belongs to a connection that has since ended or been replaced.
            if (path != activePath_)
                return;
            const QVariant s = propertyOf(w->reply());
            // No answer yet is no news: the next poll asks again.
            if (w->isError() && w->error().type() == QDBusError::NoReply)
                return;
            // Another error, such as an object that no longer exists, leaves s invalid and counts
            // as deactivated.
            onActiveState(s.isValid() ? s.toUInt() : ActDeactivated, 0);
        });
    });
}

NetworkManagerDialup::~NetworkManagerDialup() = default;

void NetworkManagerDialup::beginQuestion()
{
    // Only the outermost question starts the clock. When available() calls phoneBook(), both draw
    // on the same 250 ms.
    if (!questionOpen_)
        question_.setRemainingTime(QuestionBudgetMs);
}

QDBusMessage NetworkManagerDialup::ask(const QDBusMessage& m)
{
    // Returns the same NoReply error as a real timeout, so callers need to handle only one kind of
    // failure.
    if (unresponsive_ || !bus_.isConnected())
        return QDBusMessage::createError(QDBusError::NoReply, QStringLiteral("NetworkManager does not answer"));
    const qint64 left = question_.remainingTime();
    if (left <= 0) {
        stopWaiting();
        return QDBusMessage::createError(QDBusError::NoReply, QStringLiteral("NetworkManager does not answer"));
    }
    // The call gets only what is left: if earlier calls used 100 of the 250 ms, this one may take
    // 150. QDBus::Block runs no event loop meanwhile, so no handler changes the members during the
    // call.
    const QDBusMessage r = bus_.call(m, QDBus::Block, int(left));
    if (r.type() == QDBusMessage::ErrorMessage && r.errorName() == QDBusError::errorString(QDBusError::NoReply))
        stopWaiting();
    return r;
}

void NetworkManagerDialup::stopWaiting()
{
    // Until the daemon answers a question asked in the background, nobody waits for it.
    if (unresponsive_)
        return;
    // Also keeps the probe single, since further calls return above while it is set.
    unresponsive_ = true;
    QDBusMessage m = propertyGet(ManagerPath, ManagerIface, QStringLiteral("Version"));
    auto* w = new QDBusPendingCallWatcher(bus_.asyncCall(m, ProbeTimeoutMs), this);
    connect(w, &QDBusPendingCallWatcher::finished, this, [this, w] {
        w->deleteLater();
        if (w->isError() && w->error().type() == QDBusError::NoReply) {
            // Has to be cleared first, or stopWaiting() would return without sending the next
            // probe. Any reply other than NoReply, even an error, shows that the daemon answers
            // again.
            unresponsive_ = false;
            stopWaiting(); // still silent: ask again
            return;
        }
        unresponsive_ = false;
    });
}

bool NetworkManagerDialup::reachable()
{
    if (!bus_.isConnected())
        return false;
    if (unresponsive_)
        return true; // it was there: the answers come from what it said last
    // This asks the bus itself who owns the name, so a hanging NetworkManager does not delay the
    // answer. It bypasses ask(), and a timeout here does not set unresponsive_.
    QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    m << Service;
    const qint64 left = question_.remainingTime();
    if (left <= 0)
        return false;
    const QDBusMessage r = bus_.call(m, QDBus::Block, int(left));
    return r.type() == QDBusMessage::ReplyMessage && !r.arguments().isEmpty() && r.arguments().first().toBool();
}

bool NetworkManagerDialup::available()
{
    Question q(this);
    return reachable() && !phoneBook().isEmpty();
}

// Gives an empty list when the service is not on the bus, the last complete list when the daemon
// is silent, and a fresh one otherwise. Callers must be ready for any of these.
QList<NetworkManagerDialup::Entry> NetworkManagerDialup::phoneBook()
{
    Question q(this);
    if (!reachable())
        return {};
    if (unresponsive_)
        return book_;
    QDBusMessage list = QDBusMessage::createMethodCall(Service, SettingsPath, SettingsIface, QStringLiteral("ListConnections"));
    const QDBusReply<QList<QDBusObjectPath>> paths = ask(list);
    if (!paths.isValid())
        return unresponsive_ ? book_ : QList<Entry>();
    QList<Entry> book;
    for (const QDBusObjectPath& p : paths.value()) {
        QDBusMessage get = QDBusMessage::createMethodCall(Service, p.path(), ConnIface, QStringLiteral("GetSettings"));
        const QDBusReply<NMSettings> s = ask(get);
        // A half-read list is thrown away. If the daemon falls silent at the third of five
        // connections, the caller gets the previous book and book_ stays as it was.
        if (unresponsive_)
            return book_;
        // Settings that cannot be read cost only this entry, not the whole list.
        if (!s.isValid())
            continue;
        const QVariantMap conn = s.value().value(QStringLiteral("connection"));
        const QString type = conn.value(QStringLiteral("type")).toString();
        bool dialup = type == "gsm" || type == "cdma" || type == "pppoe";
        // Bluetooth connections can also be of other kinds, so the subtype decides.
        if (type == "bluetooth")
            dialup = s.value().value(QStringLiteral("bluetooth")).value(QStringLiteral("type")).toString() == "dun";
        if (dialup)
            book.append({conn.value(QStringLiteral("id")).toString(), p.path()});
    }
    book_ = book;
    return book;
}

QStringList NetworkManagerDialup::entries()
{
    QStringList names;
    for (const Entry& e : phoneBook())
        names << e.name;
    return names;
}

bool NetworkManagerDialup::entryConnected(const QString& name)
{
    Question q(this);
    if (!reachable())
        return false;
    if (unresponsive_)
        return connected_.contains(name);
    const QList<QDBusObjectPath> active =
        pathList(propertyOf(ask(propertyGet(ManagerPath, ManagerIface, QStringLiteral("ActiveConnections")))));
    // ask() may have set unresponsive_ just now. Without this check an empty list from a timeout
    // would pass for "nothing is up" and overwrite connected_.
    if (unresponsive_)
        return connected_.contains(name);
    QSet<QString> up;
    for (const QDBusObjectPath& a : active) {
        const QString id = propertyOf(ask(propertyGet(a.path(), ActiveIface, QStringLiteral("Id")))).toString();
        const uint state = propertyOf(ask(propertyGet(a.path(), ActiveIface, QStringLiteral("State")))).toUInt();
        if (unresponsive_)
            return connected_.contains(name);
        // A connection that is still activating does not count as up.
        if (state == ActActivated)
            up.insert(id);
    }
    connected_ = up;
    return up.contains(name);
}

void NetworkManagerDialup::dial(const QString& name)
{
    QString settings;
    // With duplicate names the first entry in the phone book's order is dialled.
    for (const Entry& e : phoneBook())
        if (e.name == name) {
            settings = e.path;
            break;
        }
    dialling_ = true;
    up_ = false;
    // Queued, because no signal may come from inside dial(). It is queued before the failure
    // below, so listeners see the progress first.
    QTimer::singleShot(0, this, [this] { emit progress(DialupControl::StateConnectDevice); });
    if (settings.isEmpty()) {
        QTimer::singleShot(0, this, [this] {
            dialling_ = false;
            emit failed(RasErrPortNotAvailable);
        });
        return;
    }
    QDBusMessage m = QDBusMessage::createMethodCall(Service, ManagerPath, ManagerIface, QStringLiteral("ActivateConnection"));
    // The path "/" leaves the choice of device and of the specific object to NetworkManager.
    m << QVariant::fromValue(QDBusObjectPath(settings)) << QVariant::fromValue(QDBusObjectPath("/"))
      << QVariant::fromValue(QDBusObjectPath("/"));
    auto* w = new QDBusPendingCallWatcher(bus_.asyncCall(m, 120000), this);
    connect(w, &QDBusPendingCallWatcher::finished, this, [this, w] {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> r = *w;
        if (!dialling_)
            return;
        if (r.isError()) {
            dialling_ = false;
            emit failed(RasErrPortNotAvailable);
            return;
        }
        // The reply only names the active connection; whether it comes up is learned from its
        // state.
        activePath_ = r.value().path();
        watch();
    });
}

void NetworkManagerDialup::watch()
{
    // The slot is matched by its text signature, so onStateChanged must keep its two uint
    // parameters. The disconnect in onActiveState() has to name the same path, interface and
    // signal.
    bus_.connect(Service, activePath_, ActiveIface, QStringLiteral("StateChanged"), this,
                 SLOT(onStateChanged(uint, uint)));
    poll_.start();
    onActiveState(ActActivating, 0); // the first poll or signal tells how it goes
}

void NetworkManagerDialup::onStateChanged(uint state, uint reason) { onActiveState(state, reason); }

void NetworkManagerDialup::onActiveState(uint state, uint reason)
{
    // Signal and poll can both report the same activation; dialling_ lets only the first one emit
    // connected. The poll keeps running afterwards, so a later drop is noticed even without a
    // signal.
    if (state == ActActivated) {
        if (dialling_) {
            dialling_ = false;
            up_ = true;
            emit connected();
        }
        return;
    }
    // State 3, still deactivating, is passed over until the end is reported. State 0 is treated as
    // an end as well.
    if (state >= ActDeactivated || state == 0) {
        poll_.stop();
        bus_.disconnect(Service, activePath_, ActiveIface, QStringLiteral("StateChanged"), this,
                        SLOT(onStateChanged(uint, uint)));
        activePath_.clear();
        // An end during the dial is a failure; after connected it is a drop. The flag is cleared
        // before the signal, so a handler finds the backend ready for another dial.
        if (dialling_) {
            dialling_ = false;
            emit failed(rasErrorOf(reason));
        } else if (up_) {
            up_ = false;
            emit dropped();
        }
    }
}

void NetworkManagerDialup::hangUp()
{
    // Clearing both flags first keeps the state change that follows from being reported as failed
    // or dropped.
    dialling_ = false;
    up_ = false;
    poll_.stop();
    if (activePath_.isEmpty() || !bus_.isConnected())
        return;
    QDBusMessage m = QDBusMessage::createMethodCall(Service, ManagerPath, ManagerIface, QStringLiteral("DeactivateConnection"));
    m << QVariant::fromValue(QDBusObjectPath(activePath_));
    bus_.send(m); // no wait: the window that owned the connection is going away
    activePath_.clear();
}
