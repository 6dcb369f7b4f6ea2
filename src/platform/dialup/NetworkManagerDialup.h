#pragma once
// The phone book of NetworkManager over D-Bus: its mobile broadband (gsm, cdma),
// PPPoE and Bluetooth DUN connections, activated and followed through the
// org.freedesktop.NetworkManager interfaces.
#include "platform/dialup/DialupBackend.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QSet>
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

    // One question of the program: the calls made while it is open share one
    // short wait for the daemon; questions inside questions share the outer one.
    struct Question {
        explicit Question(NetworkManagerDialup* d) : d_(d), outer_(d->questionOpen_)
        {
            d->beginQuestion();
            d->questionOpen_ = true;
        }
        ~Question() { d_->questionOpen_ = outer_; }
        NetworkManagerDialup* d_;
        bool outer_;
    };
    void beginQuestion();
    // A blocking call within what is left of the question's wait.
    QDBusMessage ask(const QDBusMessage& m);
    // The daemon did not answer in time: answer from the last state until it does.
    void stopWaiting();
    QDeadlineTimer question_;
    bool questionOpen_ = false;
    bool unresponsive_ = false;
    bool pollPending_ = false;
    QList<Entry> book_;      // the phone book as the daemon last listed it
    QSet<QString> connected_; // entries last seen up
    void watch();
    void onActiveState(uint state, uint reason);
    Q_SLOT void onStateChanged(uint state, uint reason);

    QDBusConnection bus_;
    QString activePath_; // the active connection this backend started
    bool up_ = false;
    bool dialling_ = false;
    QTimer poll_;
};
