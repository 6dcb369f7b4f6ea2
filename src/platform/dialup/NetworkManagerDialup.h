#pragma once
// The phone book of NetworkManager over D-Bus: its mobile broadband (gsm, cdma),
// PPPoE and Bluetooth DUN connections, activated and followed through the
// org.freedesktop.NetworkManager interfaces.
#include "platform/dialup/DialupBackend.h"

#include <QDBusConnection>
#include <QList>
#include <QTimer>

class NetworkManagerDialup : public DialupBackend {
    Q_OBJECT
public:
    // The system bus by default; tests pass a private bus that runs a mock.
    explicit NetworkManagerDialup(const QDBusConnection& bus = QDBusConnection::systemBus());
    ~NetworkManagerDialup() override;

    bool available() override;
    QStringList entries() override;
    bool entryConnected(const QString& name) override;
    void dial(const QString& name) override;
    void hangUp() override;

private:
    struct Entry {
        QString name;
        QString path; // settings object
    };
    QList<Entry> phoneBook();
    bool reachable();
    void watch();
    void onActiveState(uint state, uint reason);
    Q_SLOT void onStateChanged(uint state, uint reason);

    QDBusConnection bus_;
    QString activePath_; // the active connection this backend started
    bool up_ = false;
    bool dialling_ = false;
    QTimer poll_;
};
