#pragma once
// What the dial-up control needs from the system's phone book: the entries, which
// are up, dialling one and hanging up what it dialled. NetworkManager in the
// program; a scripted phone book in tests (ScriptedPhoneBook.h).
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class DialupBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~DialupBackend() override = default;

    virtual bool available() = 0;            // the phone book can be reached and has entries
    virtual QStringList entries() = 0;       // names, in the phone book's order
    virtual bool entryConnected(const QString& name) = 0;
    // Starts dialling; the outcome comes later through the signals, never from inside
    // dial(). A dial that cannot even start throws its AppError (a network error number).
    virtual void dial(const QString& name) = 0;
    virtual void hangUp() = 0; // ends the connection this backend dialled (none: nothing)

    // The backend every new dial-up control uses; tests put in the scripted phone book.
    using Factory = std::function<std::unique_ptr<DialupBackend>()>;
    static void setFactory(Factory f);
    static std::unique_ptr<DialupBackend> create();

signals:
    void progress(int rasState); // a RASCONNSTATE value while dialling
    void connected();
    void failed(int rasError);   // dialling ended without a connection
    void dropped();              // the connection this backend dialled went down
};
