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

namespace {
const QString Service = QStringLiteral("org.freedesktop.NetworkManager");
const QString ManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString ManagerIface = QStringLiteral("org.freedesktop.NetworkManager");
const QString SettingsPath = QStringLiteral("/org/freedesktop/NetworkManager/Settings");
const QString SettingsIface = QStringLiteral("org.freedesktop.NetworkManager.Settings");
const QString ConnIface = QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection");
const QString ActiveIface = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
const QString PropsIface = QStringLiteral("org.freedesktop.DBus.Properties");
constexpr int CallTimeoutMs = 3000;

// NMActiveConnectionState
constexpr uint ActActivating = 1;
constexpr uint ActActivated = 2;
constexpr uint ActDeactivated = 4;

// RAS error numbers for the ways NetworkManager says an activation failed.
constexpr int RasErrPortNotAvailable = 633;   // no device could take the connection
constexpr int RasErrNoAnswer = 678;
constexpr int RasErrAuthFailure = 691;
constexpr int RasErrHardwareFailure = 630;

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

void registerTypes()
{
    static bool done = false;
    if (!done) {
        qDBusRegisterMetaType<NMSettings>();
        done = true;
    }
}

QVariant nmProperty(const QDBusConnection& bus, const QString& path, const QString& iface, const QString& name)
{
    QDBusMessage m = QDBusMessage::createMethodCall(Service, path, PropsIface, QStringLiteral("Get"));
    m << iface << name;
    const QDBusMessage r = bus.call(m, QDBus::Block, CallTimeoutMs);
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty())
        return {};
    return r.arguments().first().value<QDBusVariant>().variant();
}

QList<QDBusObjectPath> pathList(const QVariant& v)
{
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
    poll_.setInterval(500);
    connect(&poll_, &QTimer::timeout, this, [this] {
        if (activePath_.isEmpty())
            return;
        const QVariant s = nmProperty(bus_, activePath_, ActiveIface, QStringLiteral("State"));
        onActiveState(s.isValid() ? s.toUInt() : ActDeactivated, 0);
    });
}

NetworkManagerDialup::~NetworkManagerDialup() = default;

bool NetworkManagerDialup::reachable()
{
    return bus_.isConnected() && bus_.interface() && bus_.interface()->isServiceRegistered(Service).value();
}

bool NetworkManagerDialup::available() { return reachable() && !phoneBook().isEmpty(); }

QList<NetworkManagerDialup::Entry> NetworkManagerDialup::phoneBook()
{
    QList<Entry> book;
    if (!reachable())
        return book;
    QDBusMessage list = QDBusMessage::createMethodCall(Service, SettingsPath, SettingsIface, QStringLiteral("ListConnections"));
    const QDBusReply<QList<QDBusObjectPath>> paths = bus_.call(list, QDBus::Block, CallTimeoutMs);
    if (!paths.isValid())
        return book;
    for (const QDBusObjectPath& p : paths.value()) {
        QDBusMessage get = QDBusMessage::createMethodCall(Service, p.path(), ConnIface, QStringLiteral("GetSettings"));
        const QDBusReply<NMSettings> s = bus_.call(get, QDBus::Block, CallTimeoutMs);
        if (!s.isValid())
            continue;
        const QVariantMap conn = s.value().value(QStringLiteral("connection"));
        const QString type = conn.value(QStringLiteral("type")).toString();
        bool dialup = type == "gsm" || type == "cdma" || type == "pppoe";
        if (type == "bluetooth")
            dialup = s.value().value(QStringLiteral("bluetooth")).value(QStringLiteral("type")).toString() == "dun";
        if (dialup)
            book.append({conn.value(QStringLiteral("id")).toString(), p.path()});
    }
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
    if (!reachable())
        return false;
    for (const QDBusObjectPath& a : pathList(nmProperty(bus_, ManagerPath, ManagerIface, QStringLiteral("ActiveConnections")))) {
        if (nmProperty(bus_, a.path(), ActiveIface, QStringLiteral("Id")).toString() == name
            && nmProperty(bus_, a.path(), ActiveIface, QStringLiteral("State")).toUInt() == ActActivated)
            return true;
    }
    return false;
}

void NetworkManagerDialup::dial(const QString& name)
{
    QString settings;
    for (const Entry& e : phoneBook())
        if (e.name == name) {
            settings = e.path;
            break;
        }
    dialling_ = true;
    up_ = false;
    QTimer::singleShot(0, this, [this] { emit progress(DialupControl::StateConnectDevice); });
    if (settings.isEmpty()) {
        QTimer::singleShot(0, this, [this] {
            dialling_ = false;
            emit failed(RasErrPortNotAvailable);
        });
        return;
    }
    QDBusMessage m = QDBusMessage::createMethodCall(Service, ManagerPath, ManagerIface, QStringLiteral("ActivateConnection"));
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
        activePath_ = r.value().path();
        watch();
    });
}

void NetworkManagerDialup::watch()
{
    bus_.connect(Service, activePath_, ActiveIface, QStringLiteral("StateChanged"), this,
                 SLOT(onStateChanged(uint, uint)));
    poll_.start();
    const QVariant s = nmProperty(bus_, activePath_, ActiveIface, QStringLiteral("State"));
    onActiveState(s.isValid() ? s.toUInt() : ActActivating, 0);
}

void NetworkManagerDialup::onStateChanged(uint state, uint reason) { onActiveState(state, reason); }

void NetworkManagerDialup::onActiveState(uint state, uint reason)
{
    if (state == ActActivated) {
        if (dialling_) {
            dialling_ = false;
            up_ = true;
            emit connected();
        }
        return;
    }
    if (state >= ActDeactivated || state == 0) {
        poll_.stop();
        bus_.disconnect(Service, activePath_, ActiveIface, QStringLiteral("StateChanged"), this,
                        SLOT(onStateChanged(uint, uint)));
        activePath_.clear();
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
