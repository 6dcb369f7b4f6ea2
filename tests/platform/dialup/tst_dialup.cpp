// The dial-up control over NetworkManager (python3-dbusmock's NetworkManager on a
// private bus) and over the scripted phone book that window tests use.
#include "TestMain.h"

#include "AppErrorOf.h"
#include "base/AppError.h"
#include "platform/dialup/DialupBackend.h"
#include "platform/dialup/DialupControl.h"
#include "platform/dialup/NetworkManagerDialup.h"
#include "platform/dialup/ScriptedPhoneBook.h"
#include "servers/NetworkManagerMock.h"

#include <QSignalSpy>
#include <QtTest>

using namespace TestSupport;

namespace {
// Every event of a control, in order, as text: "Progress 2", "AsyncError 678", "Done".
struct EventLog {
    // The lambdas capture this log's address, so the log must stay in place while the control can
    // emit: no copy and no move. Number and name go into one string, so a single list comparison
    // checks which signals came, with which value and in which order.
    explicit EventLog(DialupControl& c)
    {
        QObject::connect(&c, &DialupControl::Progress, [this](int s) { events << QString("Progress %1").arg(s); });
        QObject::connect(&c, &DialupControl::AsyncError, [this](int e) { events << QString("AsyncError %1").arg(e); });
        QObject::connect(&c, &DialupControl::Done, [this] { events << "Done"; });
    }
    QStringList events;
};
} // namespace

class TestDialup : public QObject {
    Q_OBJECT

private slots:
    void cleanup();

    void unavailableWithoutNetworkManager_data();
    void unavailableWithoutNetworkManager();
    void phoneBookHoldsTheDialupConnections();
    void dialConnectsAndDestroyingHangsUp();
    void failedActivationEndsInErrorAndDone();
    void droppedConnectionReportsDisconnected();
    void outsideConnectionIsUsedButNotHungUp();
    void hungNetworkManagerNeverHoldsTheProgram();

    void scriptedDialOutcomes_data();
    void scriptedDialOutcomes();
    void scriptedDropAndHangUp();
    void dialCannotStart();

private:
    // The caller keeps the returned mock in a local for the whole test, because the control, the
    // backend and later calls such as freeze or activeIds all need it running.
    std::unique_ptr<NetworkManagerMock> startNm(bool withEntries = true);
    // The object path of the "Mobile" connection. It is set only by startNm with entries, and the
    // outside-connection test needs it to bring that connection up without the control.
    QString mobilePath_;
};

// QtTest runs this after each test function and after each data row. The backend factory and the
// scripted phone book are shared by the whole process, so without this the next test would start
// with the previous one's backend and entries.
void TestDialup::cleanup()
{
    DialupBackend::setFactory({});
    ScriptedPhoneBook::instance().reset();
}

std::unique_ptr<NetworkManagerMock> TestDialup::startNm(bool withEntries)
{
    auto nm = std::make_unique<NetworkManagerMock>();
    // qFatal stands here because QVERIFY returns without a value and so cannot be used in a
    // function that returns a pointer.
    if (!nm->startMock())
        qFatal("%s", qPrintable(nm->errorText()));
    nm->addEthernetDevice("ttyUSB0");
    if (withEntries) {
        // Two of the five must be filtered out: the LAN, and the Bluetooth connection of kind
        // "panu". Bluetooth alone does not decide, since the "dun" one counts. The order in which
        // they are added is the order the phone book test expects.
        nm->addConnection("Office LAN", "802-3-ethernet");
        mobilePath_ = nm->addConnection("Mobile", "gsm");
        nm->addConnection("Home PPPoE", "pppoe");
        nm->addConnection("Phone PAN", "bluetooth", "panu");
        nm->addConnection("Phone DUN", "bluetooth", "dun");
    }
    const QDBusConnection bus = nm->bus();
    // The connection handle is captured by value because the factory runs after this function has
    // returned.
    DialupBackend::setFactory([bus] { return std::make_unique<NetworkManagerDialup>(bus); });
    return nm;
}

void TestDialup::unavailableWithoutNetworkManager_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("no bus at all") << "nobus";
    QTest::newRow("bus without NetworkManager") << "nonm";
    QTest::newRow("NetworkManager without dial-up connections") << "noentries";
}

// Three different reasons for having no dial-up must look alike to the program: no entries, state
// 8193, and an error only when Dial is called. Setting an entry name that does not exist is
// accepted quietly.
void TestDialup::unavailableWithoutNetworkManager()
{
    QFETCH(QString, how);
    NetworkManagerMock nm;
    if (how == "nobus") {
        // Nothing listens at this path, so the connection object exists but is not connected; the
        // backend has to cope with that.
        const QDBusConnection none = QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "quillet-no-bus");
        DialupBackend::setFactory([none] { return std::make_unique<NetworkManagerDialup>(none); });
    } else if (how == "nonm") {
        QVERIFY2(nm.startBus(), qPrintable(nm.errorText()));
        const QDBusConnection bus = nm.bus();
        DialupBackend::setFactory([bus] { return std::make_unique<NetworkManagerDialup>(bus); });
    }
    std::unique_ptr<NetworkManagerMock> withNm;
    if (how == "noentries") {
        // The mock starts with no connections and then gets one LAN connection, so the list
        // NetworkManager returns is not empty and yet holds nothing to dial.
        withNm = startNm(false);
        withNm->addConnection("Office LAN", "802-3-ethernet");
    }

    DialupControl ras;
    QCOMPARE(ras.RasAvailable(), false);
    QCOMPARE(ras.EntryCount(), 0);
    QCOMPARE(ras.ConnectionState(), 8193);
    ras.setEntryName("Mobile");
    QCOMPARE(ras.EntryConnected(), false);
    QCOMPARE(appErrorOf([&] { ras.Dial(); }), 10050);
}

void TestDialup::phoneBookHoldsTheDialupConnections()
{
    auto nm = startNm();
    DialupControl ras;
    QVERIFY(ras.RasAvailable());
    QCOMPARE(ras.EntryCount(), 3);
    QStringList names;
    for (int i = 0; i < ras.EntryCount(); ++i)
        names << ras.Entries(i);
    QCOMPARE(names, QStringList({"Mobile", "Home PPPoE", "Phone DUN"}));
    // Three entries have the indexes 0 to 2, so 3 is the first one past the end and raises error 9
    // instead of giving an empty name.
    QCOMPARE(appErrorOf([&] { ras.Entries(3); }), 9);
}

void TestDialup::dialConnectsAndDestroyingHangsUp()
{
    auto nm = startNm();
    auto ras = std::make_unique<DialupControl>();
    EventLog log(*ras);
    ras->setEntryName("Mobile");
    QVERIFY(!ras->EntryConnected());
    ras->PrepareDial();
    ras->Dial();
    // Dial only starts the work. The event loop has not run since the call, so any event in the
    // log here would have re-entered a caller still inside Dial.
    QVERIFY(log.events.isEmpty()); // nothing from inside Dial
    QTRY_VERIFY(log.events.contains("Done"));
    // The wait was for Done, which comes last, so the list is complete here: 2 while dialling,
    // 8192 once connected, then Done.
    QCOMPARE(log.events, QStringList({"Progress 2", "Progress 8192", "Done"}));
    QCOMPARE(ras->ConnectionState(), 8192);
    QCOMPARE(ras->StateText(), QString("Connected."));
    QVERIFY(ras->EntryConnected());
    QCOMPARE(nm->activeIds(), QStringList({"Mobile"}));

    // No hang-up method: the connection ends with the control.
    ras.reset();
    // The hang-up travels over the bus and takes effect after the destructor has returned, so the
    // list is polled and not compared once.
    QTRY_COMPARE(nm->activeIds(), QStringList());
}

void TestDialup::failedActivationEndsInErrorAndDone()
{
    auto nm = startNm();
    // Replaces the mock's method before dialling, so the activation is answered with a D-Bus error
    // instead of an active connection.
    QVERIFY2(nm->replaceManagerMethod("ActivateConnection", "ooo", "o",
                                      "raise dbus.exceptions.DBusException('No suitable device found', "
                                      "name='org.freedesktop.NetworkManager.UnknownDevice')"),
             qPrintable(nm->errorText()));
    DialupControl ras;
    EventLog log(ras);
    ras.setEntryName("Home PPPoE");
    ras.PrepareDial();
    ras.Dial();
    QTRY_VERIFY(log.events.contains("Done"));
    // Done also ends a dial that failed, so it does not by itself mean connected. The state has
    // already gone to 8193 when the error arrives.
    QCOMPARE(log.events, QStringList({"Progress 2", "Progress 8193", "AsyncError 633", "Done"}));
    QCOMPARE(ras.ConnectionState(), 8193);
    QCOMPARE(ras.StateText(), QString("Disconnected."));
}

void TestDialup::droppedConnectionReportsDisconnected()
{
    auto nm = startNm();
    DialupControl ras;
    EventLog log(ras);
    ras.setEntryName("Mobile");
    ras.PrepareDial();
    ras.Dial();
    QTRY_COMPARE(ras.ConnectionState(), 8192);
    // Clears what the dial itself logged, so that the comparison below sees the drop alone.
    log.events.clear();

    // The line goes down outside the program.
    QVERIFY(nm->deactivate("/org/freedesktop/NetworkManager/ActiveConnection/0"));
    QTRY_COMPARE(ras.ConnectionState(), 8193);
    // A line lost after the dial has ended gives one Progress and nothing more: no AsyncError and
    // no second Done.
    QCOMPARE(log.events, QStringList({"Progress 8193"}));
    QVERIFY(!ras.EntryConnected());
}

void TestDialup::outsideConnectionIsUsedButNotHungUp()
{
    auto nm = startNm();
    QVERIFY(!nm->activate(mobilePath_).isEmpty());
    {
        DialupControl ras;
        ras.setEntryName("Home PPPoE");
        // EntryConnected answers for the name set at the moment: another connection being up does
        // not make this entry connected.
        QVERIFY(!ras.EntryConnected());
        ras.setEntryName("Mobile");
        QVERIFY(ras.EntryConnected());
        QCOMPARE(ras.ConnectionState(), 8193); // not this control's own connection
    }
    // That nothing happens cannot be polled for: QTRY_COMPARE would pass at once while a late
    // hang-up was still on its way. The fixed wait gives a wrong hang-up time to show.
    QTest::qWait(300);
    QCOMPARE(nm->activeIds(), QStringList({"Mobile"}));
}

void TestDialup::hungNetworkManagerNeverHoldsTheProgram()
{
    auto nm = startNm();
    // Frozen before the control exists, so there is no earlier answer to fall back on, and every
    // question below meets a daemon that is silent.
    nm->freeze();
    // The start-up's questions, in all, wait a moment only.
    QElapsedTimer t;
    t.start();
    DialupControl ras;
    const bool available = ras.RasAvailable();
    const int count = ras.EntryCount();
    ras.setEntryName("Mobile");
    const bool up = ras.EntryConnected();
    QVERIFY2(t.elapsed() < 800, qPrintable(QString::number(t.elapsed()))); // a quarter second, with room for a busy machine
    QVERIFY(!available);
    QCOMPARE(count, 0);
    QVERIFY(!up);
    // Once it answers again, so does the control.
    nm->thaw();
    // The control must not settle on its first failure: RasAvailable, asked again and again, has
    // to turn true without a new control being made.
    QTRY_VERIFY_WITH_TIMEOUT(ras.RasAvailable(), 5000);
    QCOMPARE(ras.EntryCount(), 3);

    // A daemon that hangs after it answered: the last answers, at once.
    nm->freeze();
    t.restart();
    QVERIFY(ras.RasAvailable());
    QCOMPARE(ras.EntryCount(), 3);
    QCOMPARE(ras.Entries(0), QString("Mobile"));
    QVERIFY(t.elapsed() < 800);
    nm->thaw();
}

void TestDialup::scriptedDialOutcomes_data()
{
    QTest::addColumn<QList<int>>("states");
    QTest::addColumn<bool>("connects");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("finalState");
    // The scripted states come out as Progress events in order. A dial that connects then adds
    // 8192 and Done; a refused one adds 8193, the error and Done.
    QTest::newRow("connects") << QList<int>{0, 2, 5, 14} << true
                              << QStringList{"Progress 0", "Progress 2", "Progress 5", "Progress 14", "Progress 8192", "Done"}
                              << 8192;
    QTest::newRow("refused password") << QList<int>{2, 5} << false
                                      << QStringList{"Progress 2", "Progress 5", "Progress 8193", "AsyncError 691", "Done"}
                                      << 8193;
}

void TestDialup::scriptedDialOutcomes()
{
    QFETCH(QList<int>, states);
    QFETCH(bool, connects);
    QFETCH(QStringList, events);
    QFETCH(int, finalState);
    ScriptedPhoneBook::install();
    ScriptedPhoneBook& book = ScriptedPhoneBook::instance();
    book.setEntries({"Work", "Home"});
    // The error number 691 is given for both rows, so the row that connects also shows that it is
    // not reported on success.
    book.setOutcome("Home", {states, connects, 691, 5});

    DialupControl ras;
    EventLog log(ras);
    QVERIFY(ras.RasAvailable());
    QCOMPARE(ras.EntryCount(), 2);
    QCOMPARE(ras.Entries(1), QString("Home"));
    ras.setEntryName("Home");
    ras.PrepareDial();
    ras.Dial();
    QTRY_VERIFY(log.events.contains("Done"));
    QCOMPARE(log.events, events);
    QCOMPARE(ras.ConnectionState(), finalState);
    QCOMPARE(ras.EntryConnected(), connects);
    QCOMPARE(book.dialled(), QStringList({"Home"}));
}

void TestDialup::scriptedDropAndHangUp()
{
    ScriptedPhoneBook::install();
    ScriptedPhoneBook& book = ScriptedPhoneBook::instance();
    book.setEntries({"Work"});
    {
        DialupControl ras;
        EventLog log(ras);
        ras.setEntryName("Work");
        ras.PrepareDial();
        ras.Dial();
        QTRY_COMPARE(ras.ConnectionState(), 8192);
        book.drop("Work");
        // Compared without waiting: the scripted book delivers the drop during the call, unlike
        // the drop over the bus above.
        QCOMPARE(ras.ConnectionState(), 8193);
        QCOMPARE(log.events.last(), QString("Progress 8193"));
        // Dialled again; this time the window goes away with the line up.
        ras.PrepareDial();
        ras.Dial();
        QTRY_COMPARE(ras.ConnectionState(), 8192);
        // The first line was dropped from outside, which must not be recorded as a hang-up by the
        // control.
        QVERIFY(book.hungUp().isEmpty());
    }
    // The control is gone and has hung up within its destructor. One entry, not two, since only
    // the second line was still up.
    QCOMPARE(book.hungUp(), QStringList({"Work"}));
    QVERIFY(!book.isConnected("Work"));
}

void TestDialup::dialCannotStart()
{
    ScriptedPhoneBook::install();
    ScriptedPhoneBook& book = ScriptedPhoneBook::instance();
    book.setEntries({"Work"});
    DialupControl ras;
    EventLog log(ras);
    ras.setEntryName("Nowhere");
    // A dial that cannot start is refused by an error from Dial itself, with the same number for
    // an unknown entry as for a phone book that is not available.
    QCOMPARE(appErrorOf([&] { ras.Dial(); }), 10050);
    book.setAvailable(false);
    QVERIFY(!ras.RasAvailable());
    ras.setEntryName("Work");
    QCOMPARE(appErrorOf([&] { ras.Dial(); }), 10050);
    // Runs the event loop for a moment, so an event queued by one of the refused dials would reach
    // the log before it is checked.
    QTest::qWait(50);
    QVERIFY(log.events.isEmpty());
}

QUILLET_TEST_MAIN(TestDialup)
#include "tst_dialup.moc"
