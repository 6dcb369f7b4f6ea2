/*
 * Starts a private dbus-daemon, runs python3-dbusmock's NetworkManager template on it and drives
 * that mock by D-Bus calls. startMock() brings up the bus first, and the device, connection and
 * scripting helpers need the mock running, as they call its service over the connection that
 * startBus() opened. That connection is shared by name through bus(), not kept as an object. The
 * mock can be stopped and started again on the same bus, which lasts until the destructor.
 */
#include "servers/NetworkManagerMock.h"

#include <csignal>
#include <sys/types.h>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QThread>
#include <QUuid>

namespace TestSupport {

namespace {
const QString Service = QStringLiteral("org.freedesktop.NetworkManager");
const QString ManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString ManagerIface = QStringLiteral("org.freedesktop.NetworkManager");
using NMSettings = QMap<QString, QVariantMap>;
// Qt keeps D-Bus connections in a process-wide table by name, so each object needs its own:
// quillet-nm-mock-1, then quillet-nm-mock-2.
int g_seq = 0;
} // namespace

NetworkManagerMock::NetworkManagerMock() : connName_(QStringLiteral("quillet-nm-mock-%1").arg(++g_seq))
{
    // Qt D-Bus can marshal the nested map that addConnection() sends only once its type is
    // registered.
    qDBusRegisterMetaType<NMSettings>();
}

// The order matters: stopMock() still asks the bus whether the service name is gone, so the
// connection and the daemon must outlive it.
NetworkManagerMock::~NetworkManagerMock()
{
    stopMock();
    QDBusConnection::disconnectFromBus(connName_);
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.terminate();
        daemon_.waitForFinished(5000);
    }
}

bool NetworkManagerMock::startBus()
{
    // A known address means the daemon was started before, so startMock() can call this each time.
    if (!address_.isEmpty())
        return true;
    // --nofork keeps the daemon as our child process, so the destructor can end it;
    // --print-address puts its address on standard output.
    daemon_.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--nopidfile", "--print-address"});
    if (!daemon_.waitForStarted(5000)) {
        error_ = "dbus-daemon did not start: " + daemon_.errorString();
        return false;
    }
    QDeadlineTimer deadline(10000);
    QByteArray out;
    // The address may arrive in pieces, so reading goes on until its newline, the daemon's exit or
    // ten seconds.
    while (!out.contains('\n') && !deadline.hasExpired() && daemon_.state() == QProcess::Running) {
        daemon_.waitForReadyRead(100);
        out += daemon_.readAllStandardOutput();
    }
    address_ = QString::fromUtf8(out).trimmed();
    if (address_.isEmpty()) {
        error_ = "dbus-daemon gave no address: " + QString::fromLocal8Bit(daemon_.readAllStandardError());
        return false;
    }
    return QDBusConnection::connectToBus(address_, connName_).isConnected();
}

bool NetworkManagerMock::startMock()
{
    if (!startBus())
        return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The template puts its service on the system bus; this variable makes the private bus take
    // that place for the child process.
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", address_);
    mock_.setProcessEnvironment(env);
    mock_.setProcessChannelMode(QProcess::MergedChannels);
    mock_.start(QStringLiteral("/usr/bin/python3"), {"-m", "dbusmock", "--template", "networkmanager"});
    if (!mock_.waitForStarted(5000)) {
        error_ = "dbusmock did not start: " + mock_.errorString();
        return false;
    }
    QDeadlineTimer deadline(15000);
    // A running process is not yet a usable service, so this polls until the name is registered.
    // An early exit or 15 seconds without it fails, with the mock's output as the reason.
    while (!bus().interface()->isServiceRegistered(Service).value()) {
        if (deadline.hasExpired() || mock_.state() != QProcess::Running) {
            error_ = "dbusmock did not come up: " + QString::fromLocal8Bit(mock_.readAll());
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

// A halted process keeps its bus connection and service name, so callers wait for a reply instead
// of learning at once that the service is gone.
void NetworkManagerMock::freeze()
{
    if (mock_.state() != QProcess::NotRunning)
        ::kill(pid_t(mock_.processId()), SIGSTOP);
}

void NetworkManagerMock::thaw()
{
    if (mock_.state() != QProcess::NotRunning)
        ::kill(pid_t(mock_.processId()), SIGCONT);
}

void NetworkManagerMock::stopMock()
{
    if (mock_.state() == QProcess::NotRunning)
        return;
    // A halted process would not act on SIGTERM until continued, so a frozen mock is woken first.
    thaw();
    mock_.terminate();
    mock_.waitForFinished(5000);
    QDeadlineTimer deadline(5000);
    // Waits for the name to disappear, or a following startMock() could take the old registration
    // for the new mock's.
    while (bus().isConnected() && bus().interface()->isServiceRegistered(Service).value() && !deadline.hasExpired())
        QThread::msleep(20);
}

QDBusConnection NetworkManagerMock::bus() const { return QDBusConnection(connName_); }

// The mock's own name for the device is the interface name with a prefix: eth0 becomes dev_eth0.
bool NetworkManagerMock::addEthernetDevice(const QString& iface)
{
    QDBusMessage m = QDBusMessage::createMethodCall(Service, ManagerPath, "org.freedesktop.DBus.Mock",
                                                    "AddEthernetDevice");
    m << ("dev_" + iface) << iface << 30;
    return bus().call(m).type() == QDBusMessage::ReplyMessage;
}

// Settings are a map of sections, each a map of keys. The fresh UUID lets several profiles share
// an id, and autoconnect is off so that a profile waits to be activated. Returns the profile's
// object path, which activate() takes, or an empty string on an error.
QString NetworkManagerMock::addConnection(const QString& id, const QString& type, const QString& btType)
{
    NMSettings s;
    s["connection"] = QVariantMap{{"id", id}, {"type", type}, {"uuid", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                  {"autoconnect", false}};
    if (!btType.isEmpty())
        s["bluetooth"] = QVariantMap{{"type", btType}};
    QDBusMessage m = QDBusMessage::createMethodCall(Service, ManagerPath + "/Settings",
                                                    "org.freedesktop.NetworkManager.Settings", "AddConnection");
    m << QVariant::fromValue(s);
    const QDBusReply<QDBusObjectPath> r = bus().call(m);
    return r.isValid() ? r.value().path() : QString();
}

// Takes two steps: the manager's list of active connection paths, then the Id property of each. If
// the list cannot be read, the result is empty.
QStringList NetworkManagerMock::activeIds() const
{
    QStringList ids;
    QDBusMessage m = QDBusMessage::createMethodCall(Service, ManagerPath, "org.freedesktop.DBus.Properties", "Get");
    m << ManagerIface << QStringLiteral("ActiveConnections");
    const QDBusMessage r = bus().call(m);
    if (r.type() != QDBusMessage::ReplyMessage)
        return ids;
    QList<QDBusObjectPath> paths;
    // Get wraps its value in a variant, and Qt leaves the array of paths inside as a raw
    // QDBusArgument that must be streamed out. The plain string read below needs no such step.
    r.arguments().first().value<QDBusVariant>().variant().value<QDBusArgument>() >> paths;
    for (const QDBusObjectPath& p : paths) {
        QDBusMessage g = QDBusMessage::createMethodCall(Service, p.path(), "org.freedesktop.DBus.Properties", "Get");
        g << QStringLiteral("org.freedesktop.NetworkManager.Connection.Active") << QStringLiteral("Id");
        const QDBusMessage a = bus().call(g);
        // A connection that ended after the list was fetched answers with an error and is skipped.
        if (a.type() == QDBusMessage::ReplyMessage)
            ids << a.arguments().first().value<QDBusVariant>().variant().toString();
    }
    return ids;
}

QString NetworkManagerMock::activate(const QString& settingsPath)
{
    QDBusMessage m = QDBusMessage::createMethodCall(Service, ManagerPath, ManagerIface, "ActivateConnection");
    // The path "/" stands for no particular device or object and leaves the choice to the service.
    m << QVariant::fromValue(QDBusObjectPath(settingsPath)) << QVariant::fromValue(QDBusObjectPath("/"))
      << QVariant::fromValue(QDBusObjectPath("/"));
    const QDBusReply<QDBusObjectPath> r = bus().call(m);
    return r.isValid() ? r.value().path() : QString();
}

bool NetworkManagerMock::deactivate(const QString& activePath)
{
    QDBusMessage m = QDBusMessage::createMethodCall(Service, ManagerPath, ManagerIface, "DeactivateConnection");
    m << QVariant::fromValue(QDBusObjectPath(activePath));
    return bus().call(m).type() == QDBusMessage::ReplyMessage;
}

// The signatures are in D-Bus notation and the code runs inside the mock process, so a replacement
// is lost when that process ends. On failure the D-Bus error text goes to errorText().
bool NetworkManagerMock::replaceManagerMethod(const QString& name, const QString& inSig, const QString& outSig,
                                              const QString& code)
{
    QDBusMessage m = QDBusMessage::createMethodCall(Service, ManagerPath, "org.freedesktop.DBus.Mock", "AddMethod");
    m << ManagerIface << name << inSig << outSig << code;
    const QDBusMessage r = bus().call(m);
    if (r.type() != QDBusMessage::ReplyMessage)
        error_ = r.errorMessage();
    return r.type() == QDBusMessage::ReplyMessage;
}

} // namespace TestSupport
