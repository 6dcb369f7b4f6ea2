// The stored date form and the Message-ID of a received message.
#include "TestMain.h"
#include "app/ProgramDir.h"
#include "app/State.h"
#include "retrieve/ReceivedHeaders.h"

#include <QFile>

class TestReceived : public QObject {
    Q_OBJECT

    static QByteArray errlog()
    {
        QFile f(App::programFile("Errlog.txt"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void init()
    {
        TestSupport::freshProgramDir();
        Globals::ResetToProcessStart();
    }

    void formatDate_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("stored");
        QTest::newRow("weekday") << "Thu, 23 Jul 1998 14:05:33 -0400" << "07/23/98     14:05";
        QTest::newRow("one-digit day") << "Thu, 3 Jul 1998 14:05:33 -0400" << "07/03/98     14:05";
        QTest::newRow("no weekday") << "23 Jul 1998 14:05:33 +0200" << "07/23/98     14:05";
        QTest::newRow("two-digit year") << "Thu, 23 Jul 98 14:05:33 GMT" << "07/23/98     14:05";
        QTest::newRow("one-digit hour") << "Thu, 23 Jul 1998 4:05:33 -0400" << "07/23/98     04:05";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("one-digit day and hour") << "Thu, 3 Jul 1998 4:05:33 -0400" << "07/03/98     04:05";
        QTest::newRow("zone not applied") << "Fri, 31 Dec 1999 23:59:00 +1300" << "12/31/99     23:59";
        QTest::newRow("no seconds") << "Mon, 5 Jan 1998 09:30 EST" << "01/05/98     09:30";
        QTest::newRow("older stored date, month first") << "1/5/98 9:30" << "01/05/98     09:30";
        QTest::newRow("no date at all") << "This is not a date at all" << "This is not a dat";
        QTest::newRow("short non-date") << "soon" << "soon";
    }
    void formatDate()
    {
        QFETCH(QString, header);
        QFETCH(QString, stored);
        const QString argument = header;
        QCOMPARE(MailStuff::FormatDate(header), stored);
        QCOMPARE(header, argument);
        QVERIFY(errlog().isEmpty());
    }
};

QUILLET_TEST_MAIN(TestReceived)
#include "tst_received.moc"
