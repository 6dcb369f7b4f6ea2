#pragma once
// The dial-up control: the system's dial-up phone book (mobile broadband, PPPoE and
// Bluetooth DUN connections of NetworkManager), dialling one entry and following
// its connection.
//
//   RasAvailable      false when NetworkManager cannot be reached or knows no dial-up connection
//   EntryCount        number of phone-book entries (read afresh each time)
//   Entries(i)        name of entry i, from 0, as of the last EntryCount/PrepareDial
//   EntryName         the entry to test or dial
//   EntryConnected    the entry in EntryName has a connection up (whoever opened it)
//   ConnectionState   state of this control's own connection, as RASCONNSTATE:
//                     8192 connected, 8193 disconnected (also before any dial)
//   StateText         a text for ConnectionState
//   PrepareDial()     reloads the phone book and readies a new dial
//   Dial()            dials EntryName; throws AppError 10050 when it cannot start
//                     (no phone book, unknown entry). Then, always later:
//                     Progress(2) "Dialing", ..., Progress(8192) and Done on success;
//                     Progress(8193), AsyncError(code) and Done on failure.
//   Progress(8193) also comes when the connection drops later.
//
// There is no hang-up: destroying the control ends a connection that it dialled
// (a connection opened outside the program stays up).
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class DialupBackend;

class DialupControl : public QObject {
    Q_OBJECT
public:
    static constexpr int StateOpenPort = 0;
    static constexpr int StateConnectDevice = 2;
    static constexpr int StateAuthenticate = 5;
    static constexpr int StateAuthenticated = 14;
    static constexpr int StateConnected = 8192;
    static constexpr int StateDisconnected = 8193;

    explicit DialupControl(QObject* parent = nullptr);
    ~DialupControl() override;

    bool RasAvailable();
    int EntryCount();
    QString Entries(int index);
    QString EntryName() const { return entryName_; }
    void setEntryName(const QString& name) { entryName_ = name; }
    bool EntryConnected();
    int ConnectionState() const { return state_; }
    QString StateText() const { return stateText(state_); }

    void PrepareDial();
    void Dial();

    static QString stateText(int rasState);

signals:
    void Done();
    void Progress(int ConnectState);
    void AsyncError(int ErrorCode);

private:
    DialupBackend& backend();
    void setState(int s);

    std::unique_ptr<DialupBackend> backend_;
    QStringList entries_;
    QString entryName_;
    int state_ = StateDisconnected;
    bool dialling_ = false;
    bool dialled_ = false; // this control opened a connection (hang it up at the end)
};
