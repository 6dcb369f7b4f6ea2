// The stored date form and the Message-ID of a received message.
#include "TestMain.h"
#include "base/ProgramDir.h"
#include "app/State.h"
#include "platform/mail/MailControl.h"
#include "retrieve/ReceivedHeaders.h"

#include <QElapsedTimer>
#include <QFile>

// Runs table-driven checks of MailStuff::FormatDate and MailStuff::GetMessageID, plus a timed read
// of a message with thousands of header lines. Qt Test pairs each _data slot with the slot of the
// same name and calls it once per row, with init() before every row, so no row sees another's
// program directory or globals. The Message-ID tests load raw text into a MailControl and let its
// get action supply the headers that GetMessageID searches.
class TestReceived : public QObject {
    Q_OBJECT

    static QByteArray errlog()
    {
        // A log that cannot be opened reads as empty, so a log that was never created counts as
        // nothing logged.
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
        // The clock time is kept as written: 23:59 +1300 stays 23:59 and is not turned into 10:59
        // UTC.
        QTest::newRow("zone not applied") << "Fri, 31 Dec 1999 23:59:00 +1300" << "12/31/99     23:59";
        QTest::newRow("no seconds") << "Mon, 5 Jan 1998 09:30 EST" << "01/05/98     09:30";
        QTest::newRow("older stored date, month first") << "1/5/98 9:30" << "01/05/98     09:30";
        // Text that yields no date comes back cut to its first 17 characters, one fewer than the
        // 18 of the stored form.
        QTest::newRow("no date at all") << "This is not a date at all" << "This is not a dat";
        QTest::newRow("short non-date") << "soon" << "soon";
        QTest::newRow("12-hour, afternoon") << "7/23/98 2:05 PM" << "07/23/98     14:05";
        QTest::newRow("12-hour, morning") << "7/23/98 9:30 AM" << "07/23/98     09:30";
        QTest::newRow("12 PM is noon") << "7/23/98 12:15 PM" << "07/23/98     12:15";
        QTest::newRow("12 AM is midnight") << "12/31/97 12:05 AM" << "12/31/97     00:05";
        QTest::newRow("small letters, no blank") << "1/5/98 2:05pm" << "01/05/98     14:05";
        QTest::newRow("dotted marker") << "1/5/98 2:05 p.m." << "01/05/98     14:05";
        QTest::newRow("narrow no-break space") << QString("7/23/98 2:05\u202FPM") << "07/23/98     14:05";
        // The first 17 characters of this header end in "P", and those of the next row end before
        // " AM". Both rows still need the right hour, so the marker cannot be judged from that
        // piece alone: 12:05 without its AM would stay 12:05 instead of 00:05.
        QTest::newRow("seconds, piece keeps only the P") << "7/23/98 2:05:33 PM" << "07/23/98     14:05";
        QTest::newRow("seconds, piece loses the marker") << "12/31/97 12:05:33 AM" << "12/31/97     00:05";
        QTest::newRow("four-digit year") << "12/31/1997 11:59:59 PM" << "12/31/97     23:59";
        QTest::newRow("month name, 12-hour") << "Thu, 23 Jul 1998 2:05 PM" << "07/23/98     14:05";
        QTest::newRow("a zone is no marker") << "Thu, 3 Jul 98 4:05 PST" << "07/03/98     04:05";
        QTest::newRow("zone beginning with AM") << "Thu, 3 Jul 98 4:05 AMT" << "07/03/98     04:05";
        // An hour already past 12 is left alone; adding 12 for the PM would give 26:05.
        QTest::newRow("24-hour time with a marker") << "7/23/98 14:05 PM" << "07/23/98     14:05";
    }
    void formatDate()
    {
        QFETCH(QString, header);
        QFETCH(QString, stored);
        const QString argument = header;
        QCOMPARE(MailStuff::FormatDate(header), stored);
        // The caller's string must come through the call unchanged.
        QCOMPARE(header, argument);
        // Even the rows without a date must not write to the log.
        QVERIFY(errlog().isEmpty());
    }

    void messageId_data()
    {
        QTest::addColumn<QString>("headers");
        QTest::addColumn<QString>("id");
        QTest::newRow("usual line keeps the blank") << "Message-ID: <1234@example.org>\r\n" << " <1234@example.org>";
        QTest::newRow("any case") << "message-id: <a@b>\r\n" << " <a@b>";
        QTest::newRow("capitals") << "MESSAGE-ID: <c@d>\r\n" << " <c@d>";
        QTest::newRow("the last line counts") << "Message-ID: <first@x>\r\nX-Other: 1\r\nMessage-Id: <second@x>\r\n"
                                              << " <second@x>";
        QTest::newRow("none") << "X-Mailer: test\r\n" << "";
        // The match covers "Message-ID" without the colon, and 11 characters are then dropped.
        // Here the eleventh is the "x", so the colon stays in the result.
        QTest::newRow("longer name begins the same") << "Message-Idx: <e@f>\r\n" << ": <e@f>";
        QTest::newRow("other names ending in it do not") << "Resent-Message-ID: <g@h>\r\n" << "";
    }
    void messageId()
    {
        QFETCH(QString, headers);
        QFETCH(QString, id);
        MailControl mail;
        mail.setActionFlags(mailFlagFromText);
        // Each headers value ends its own line, so the next CRLF makes the blank line that
        // separates headers from body.
        mail.setMessageText("From: a@example.org\r\nSubject: test\r\n" + headers + "\r\nBody\r\n");
        mail.setAction(mailActionGet);
        QCOMPARE(MailStuff::GetMessageID(mail), id);
    }

    void manyHeaderLinesReadInLinearTime()
    {
        QByteArray bytes;
        // These lines take header indexes 0 to 7999, which puts the Message-ID at 8000.
        for (int i = 0; i < 8000; ++i)
            bytes += "X-Line-" + QByteArray::number(i) + ": value\r\n";
        bytes += "Message-ID: <last@example.org>\r\n\r\nbody\r\n";
        MailControl m;
        m.setActionFlags(mailFlagFromText);
        m.setMessageText(QString::fromLatin1(bytes));
        m.setAction(mailActionGet);
        QElapsedTimer t;
        // The clock starts after the get action, so the limit covers just the two reads.
        t.start();
        QCOMPARE(MailStuff::GetMessageID(m), QStringLiteral(" <last@example.org>"));
        QCOMPARE(MailStuff::GetMessageID(m), QStringLiteral(" <last@example.org>"));
        QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
        // A change is seen by the next read.
        m.setHeaders(8000, QStringLiteral("Message-ID: <changed@example.org>"));
        QCOMPARE(MailStuff::GetMessageID(m), QStringLiteral(" <changed@example.org>"));
    }
};

// Q_OBJECT stands in a .cpp file, so the moc output has to be included here, after the full class.
QUILLET_TEST_MAIN(TestReceived)
#include "tst_received.moc"
