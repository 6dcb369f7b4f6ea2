/*
 * Plays dialling attempts from a script held in one process-wide phone book. Each backend reads
 * entries, refusals and outcomes from that instance and writes back its dials, hang-ups and
 * connections. An attempt is a chain of single-shot timers, one per scripted state and one for the
 * end, so no outcome is signalled from inside dial(). run_ numbers the attempts, and raising it
 * turns the pending timer of an older one into a no-op.
 */
#include "platform/dialup/ScriptedPhoneBook.h"

#include "base/AppError.h"
#include "platform/dialup/DialupBackend.h"
#include "platform/dialup/DialupControl.h"

#include <QPointer>
#include <QTimer>

namespace {

class ScriptedDialup : public DialupBackend {
public:
    ScriptedDialup()
    {
        connect(&ScriptedPhoneBook::instance(), &ScriptedPhoneBook::droppedEntry, this, [this](const QString& e) {
            // Every backend hears of every drop, but only the one that made the connection reports
            // it.
            if (e == mine_ && up_) {
                up_ = false;
                mine_.clear();
                emit dropped();
            }
        });
    }

    bool available() override { return book().available() && !book().entries().isEmpty(); }
    QStringList entries() override { return book().available() ? book().entries() : QStringList(); }
    bool entryConnected(const QString& name) override { return book().isConnected(name); }

    void dial(const QString& name) override
    {
        // Noted before the refusal check, so refused dials are listed in dialled() too.
        book().noteDial(name);
        if (const int refusal = book().takeRefusal(name))
            throw AppError(refusal, QStringLiteral("The dial-up connection could not be started."));
        const ScriptedPhoneBook::Outcome o = book().outcome(name);
        ++run_;
        step(name, o, 0, run_);
    }

    void hangUp() override
    {
        ++run_; // a dial in progress stops here
        if (!mine_.isEmpty()) {
            book().noteHangUp(mine_);
            mine_.clear();
        }
        up_ = false;
    }

private:
    static ScriptedPhoneBook& book() { return ScriptedPhoneBook::instance(); }

    void step(const QString& name, const ScriptedPhoneBook::Outcome& o, int i, int run)
    {
        // With states {2, 5} the steps run for i = 0, 1 and 2: progress(2), progress(5), then the
        // end. The outcome is captured by copy, so a later setOutcome affects the next dial and
        // not this one.
        QTimer::singleShot(o.stepMs, this, [=, this] {
            if (run != run_)
                return;
            if (i < o.states.size()) {
                emit progress(o.states[i]);
                step(name, o, i + 1, run);
            } else if (o.connects) {
                mine_ = name;
                up_ = true;
                book().setConnected(name, true);
                emit connected();
            } else {
                emit failed(o.error);
            }
        });
    }

    QString mine_;
    bool up_ = false;
    int run_ = 0;
};

} // namespace

ScriptedPhoneBook& ScriptedPhoneBook::instance()
{
    static ScriptedPhoneBook book;
    return book;
}

void ScriptedPhoneBook::install()
{
    instance().reset();
    DialupBackend::setFactory([] { return std::make_unique<ScriptedDialup>(); });
}

void ScriptedPhoneBook::uninstall()
{
    DialupBackend::setFactory({});
    instance().reset();
}

void ScriptedPhoneBook::reset()
{
    available_ = true;
    entries_.clear();
    connected_.clear();
    outcomes_.clear();
    refusals_.clear();
    dialled_.clear();
    hungUp_.clear();
}

void ScriptedPhoneBook::setConnected(const QString& entry, bool up)
{
    // Removed first, so an entry is listed at most once however often it is set up.
    connected_.removeAll(entry);
    if (up)
        connected_ << entry;
}

void ScriptedPhoneBook::drop(const QString& entry)
{
    // Taken down before the signal, so a slot that asks isConnected already gets false.
    setConnected(entry, false);
    emit droppedEntry(entry);
}

void ScriptedPhoneBook::noteHangUp(const QString& entry)
{
    hungUp_ << entry;
    setConnected(entry, false);
}

int ScriptedPhoneBook::takeRefusal(const QString& entry)
{
    auto it = refusals_.find(entry);
    // Used-up lists stay in the hash, hence the isEmpty test. With {10050, 678} queued, three
    // calls return 10050, 678 and 0.
    if (it == refusals_.end() || it->isEmpty())
        return 0;
    return it->takeFirst();
}
