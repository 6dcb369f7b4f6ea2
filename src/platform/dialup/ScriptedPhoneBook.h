#pragma once
// An in-process phone book for tests of the windows that dial: the test writes the
// entries, which of them are up, and how dialling each one goes; every dial-up
// control created after install() uses it instead of NetworkManager.
#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>

class ScriptedPhoneBook : public QObject {
    Q_OBJECT
public:
    struct Outcome {
        QList<int> states{2};  // Progress states before the end (RASCONNSTATE values)
        bool connects = true;  // ends connected (8192), or fails
        int error = 678;       // the AsyncError code when it fails
        int stepMs = 0;        // pause before each state and before the end
    };

    static ScriptedPhoneBook& instance();
    static void install();   // new controls use the scripted phone book, emptied
    static void uninstall(); // back to NetworkManager

    void reset();
    void setAvailable(bool on) { available_ = on; }
    void setEntries(const QStringList& names) { entries_ = names; }
    void setOutcome(const QString& entry, const Outcome& o) { outcomes_[entry] = o; }
    // The next dials of the entry fail at once, before any state, one network error
    // number each, in order; the dials after them go as their outcome says.
    void setRefusals(const QString& entry, const QList<int>& numbers) { refusals_[entry] = numbers; }
    // A connection opened outside the program (true) or gone (false).
    void setConnected(const QString& entry, bool up);
    // The line drops: controls that dialled the entry report 8193.
    void drop(const QString& entry);

    bool available() const { return available_; }
    QStringList entries() const { return entries_; }
    bool isConnected(const QString& entry) const { return connected_.contains(entry); }
    Outcome outcome(const QString& entry) const { return outcomes_.value(entry, Outcome{}); }

    QStringList dialled() const { return dialled_; } // every Dial, in order
    QStringList hungUp() const { return hungUp_; }   // every hang-up by a control going away

    // For the scripted backend.
    void noteDial(const QString& entry) { dialled_ << entry; }
    int takeRefusal(const QString& entry); // 0: none left
    void noteHangUp(const QString& entry);

signals:
    void droppedEntry(const QString& entry);

private:
    bool available_ = true;
    QStringList entries_;
    QStringList connected_;
    QHash<QString, Outcome> outcomes_;
    QHash<QString, QList<int>> refusals_;
    QStringList dialled_;
    QStringList hungUp_;
};
