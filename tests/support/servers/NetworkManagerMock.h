#pragma once
// python3-dbusmock's NetworkManager on a private D-Bus daemon of its own, for
// the dial-up control's tests: bus() reaches it, and the helpers add devices and
// connections or script the daemon's answers.
#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QVariantMap>

namespace TestSupport {

class NetworkManagerMock {
public:
    NetworkManagerMock();
    ~NetworkManagerMock();

    bool startBus();        // the private bus only
    bool startMock();       // NetworkManager's mock on it (starts the bus when needed)
    void stopMock();
    // The mock stops answering (its process halted) as a hung daemon does, and goes on.
    void freeze();
    void thaw();
    QDBusConnection bus() const;
    QString errorText() const { return error_; }

    // A device, so activations have something to run on.
    bool addEthernetDevice(const QString& iface);
    // A connection profile: type "gsm", "pppoe", "bluetooth" (btType "dun"/"panu"), "802-3-ethernet"...
    QString addConnection(const QString& id, const QString& type, const QString& btType = {});
    // Active connections' paths and ids right now.
    QStringList activeIds() const;
    // Activates a profile from outside the program; returns the active connection's path.
    QString activate(const QString& settingsPath);
    bool deactivate(const QString& activePath);
    // Replaces a method of the manager object with Python code (dbusmock's AddMethod).
    bool replaceManagerMethod(const QString& name, const QString& inSig, const QString& outSig, const QString& code);

private:
    QProcess daemon_, mock_;
    QString address_;
    QString connName_;
    QString error_;
};

} // namespace TestSupport
