// The mail control on text and files: the part model the viewer walks, header
// members, decoding per encoding, building and writing messages, malformed input.
// (Its server operations are tst_mailnet's.)
#include "TestMain.h"

#include "AppErrorOf.h"
#include "base/AppError.h"
#include "base/ErrorNumbers.h"
#include "platform/mail/BinHex.h"
#include "platform/mail/MailControl.h"
#include "platform/mail/MimeText.h"

#include <QFile>
#include <QRegularExpression>
#include "MailControlDrive.h"

#include <QSignalSpy>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

using TestSupport::appErrorOf;

// A change through the members: the message is then written anew on Put.
void markChanged(MailControl& m) { m.setHeaders(m.HeadersCount(), QStringLiteral("X-Changed: yes")); }

// Decodes what is open, or the message's own body, into a file and returns the file's bytes. The
// old file is removed first: the name is the same each time, and a save that wrote nothing would
// otherwise return the bytes of the part before. The control keeps the decode and to-file flags
// afterwards, and an error raised by SavePart passes through to the caller.
QByteArray savePart(MailControl& m, const QString& dir)
{
    const QString target = dir + QStringLiteral("/saved.bin");
    QFile::remove(target);
    m.setActionFlags(mailFlagDecode | mailFlagToFile);
    m.setTargetFile(target);
    m.SavePart();
    return fileBytes(target);
}

// Looks at the UTF-16 units, so one character at 0x80 or above is enough to fail. Empty text
// passes.
bool isAscii(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// Lists each CR or LF that is not half of a CR LF pair, with its position, so a failure says where
// it is. In "a\nb\r\n" only the LF at 1 is reported: the one at 4 follows a CR. An LF at the very
// start and a CR at the very end have no partner and count as bare.
QStringList bareLineEnds(const QByteArray& text)
{
    QStringList problems;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            problems += QStringLiteral("bare LF at %1").arg(i);
        if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))
            problems += QStringLiteral("bare CR at %1").arg(i);
    }
    return problems;
}

} // namespace

class TestMailMime : public QObject {
    Q_OBJECT

private slots:
    void walkShapes_data();
    void walkShapes();
    void partLevelsAndIndex();
    void singlePartMessage();
    void insertThenOpenBuildsInOrder();
    void insertIntoSinglePartKeepsItsBody();
    void emptyMessage();

    void headerLinesInOrder();
    void addingAndReplacingHeaderLines();
    void decodedHeaderMembers();
    void writtenHeadersAreUtf8Words();
    void dateWrittenInRfcForm_data();
    void dateWrittenInRfcForm();
    void unreadableDateRefused();

    void contentMembers_data();
    void contentMembers();
    void nonAsciiFileNames();
    void savePartDecodes_data();
    void savePartDecodes();
    void decodePartGivesText_data();
    void decodePartGivesText();
    void writtenEncodingDoesNotCorruptPart();
    void binHexCrcFailureWritesNothing();
    void binHexCodec();
    void embeddedMessageLoads_data();
    void embeddedMessageLoads();
    void bodyElementIsTransferEncoded();

    void roundTripWithAttachments();
    void encodePartGuessesTypeAndName();
    void putIsConformantAndStable_data();
    void putIsConformantAndStable();
    void eightBitContentIsReencoded();
    void malformedInput_data();
    void malformedInput();

    void unchangedMessageWrittenAsRead_data();
    void unchangedMessageWrittenAsRead();
    void textFormKeepsBytesOverCycles();
    void messageBytesOfText_data();
    void messageBytesOfText();
    void headerBlockRunningIntoText();
    void unwrappableParameterName_data();
    void unwrappableParameterName();
    void addressWithoutAddressKeepsItsLine();
    void secondContentTypeKeepsBoundary();
    void writtenFormIsSevenBit_data();
    void writtenFormIsSevenBit();
    void binaryPartKeepsItsBytes_data();
    void binaryPartKeepsItsBytes();
    void uuencodedPartDecodesWhole_data();
    void uuencodedPartDecodesWhole();
    void partHeaderRunningIntoBody_data();
    void partHeaderRunningIntoBody();
    void decodedNamesWithSpecialsAreQuoted_data();
    void decodedNamesWithSpecialsAreQuoted();
    void changedMessageWrittenStably_data();
    void changedMessageWrittenStably();


private:
    // The directory and its files go away with the test object. It is the one thing the tests
    // share, and names such as saved.bin are used again, so a test must write its file before
    // reading it.
    QTemporaryDir tmp_;
};

// ----------------------------------------------------------------- part model

void TestMailMime::walkShapes_data()
{
    // The shape is the string walkMessage makes: the type of the message, then its parts in
    // brackets, nested to any depth. A message without parts has no brackets at all.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("shape");
    QTest::newRow("plain") << "plain.eml" << "text/plain";
    QTest::newRow("html only") << "html-only.eml" << "text/html";
    QTest::newRow("alternative") << "alternative.eml" << "multipart/alternative[text/plain,text/html]";
    QTest::newRow("related") << "related.eml" << "multipart/related[text/html,image/gif,image/gif,image/gif]";
    QTest::newRow("five attachments") << "mixed-five.eml"
                                      << "multipart/mixed[text/plain,application/pdf,text/plain,application/octet-stream,"
                                         "application/mac-binhex40,application/vnd.ms-excel]";
    QTest::newRow("single gif") << "single-gif.eml" << "image/gif";
    // A forwarded message is one leaf in the walk. Its own structure does not appear, because the
    // viewer loads it as a separate message.
    QTest::newRow("forward plain") << "forward-plain.eml" << "multipart/mixed[text/plain,message/rfc822]";
    QTest::newRow("forward html") << "forward-html.eml" << "multipart/mixed[text/plain,message/rfc822]";
    QTest::newRow("attachment first") << "attachment-first.eml" << "multipart/mixed[image/jpeg,text/plain]";
}

void TestMailMime::walkShapes()
{
    QFETCH(QString, file);
    QFETCH(QString, shape);
    MailControl m;
    loadFile(m, file);
    QCOMPARE(walkMessage(m), shape);
    // The walk leaves the top level current with nothing open.
    QCOMPARE(walkMessage(m), shape);
}

void TestMailMime::partLevelsAndIndex()
{
    MailControl m;
    // The outer level, boundary o, has three parts: a multipart/alternative with two parts of its
    // own (boundary i), an image and a text. So there is one level to go down into and there are
    // leaves to step between.
    loadText(m, QStringLiteral("Subject: nested\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=o\r\n\r\n"
                               "--o\r\nContent-Type: multipart/alternative; boundary=i\r\n\r\n"
                               "--i\r\nContent-Type: text/plain\r\n\r\nplain\r\n--i\r\nContent-Type: text/html\r\n\r\n<b>html</b>\r\n--i--\r\n"
                               "--o\r\nContent-Type: image/gif\r\n\r\nGIF\r\n--o\r\nContent-Type: text/plain\r\n\r\nlast\r\n--o--\r\n"));
    QCOMPARE(m.PartIndex(), 0);
    QCOMPARE(m.PartCount(), 3);

    openPart(m, 0); // a multipart part becomes the level
    QCOMPARE(typeOf(m), QStringLiteral("multipart/alternative"));
    QCOMPARE(m.PartCount(), 2);
    openPart(m, 1);
    QCOMPARE(typeOf(m), QStringLiteral("text/html"));
    QCOMPARE(m.PartCount(), 0);
    closePart(m); // closes the leaf: back on the inner level
    QCOMPARE(m.PartCount(), 2);
    // Closing a part moves PartIndex on to the one after it. Part 1 was open, so the index is now
    // 2, which equals PartCount: nothing is left to open on this level.
    QCOMPARE(m.PartIndex(), 2);
    closePart(m); // leaves the inner level
    QCOMPARE(m.PartCount(), 3);
    QCOMPARE(typeOf(m), QStringLiteral("multipart/mixed"));
    // The same step on the way out: the inner level was part 0 of the outer one, so closing it
    // leaves 1.
    QCOMPARE(m.PartIndex(), 1);

    openPart(m, 1);
    QCOMPARE(typeOf(m), QStringLiteral("image/gif"));
    openPart(m, 2); // opening while a leaf is open opens its sibling
    QCOMPARE(typeOf(m), QStringLiteral("text/plain"));
    // The body has no line end, since the CR LF before a boundary line belongs to the boundary in
    // MIME and not to the part.
    QCOMPARE(m.Body(0), QStringLiteral("last"));
    closePart(m);
    closePart(m); // at the top with nothing open: nothing happens
    QCOMPARE(m.PartCount(), 3);
    QCOMPARE(typeOf(m), QStringLiteral("multipart/mixed"));

    // With three parts the valid indexes are 0 to 2. Both neighbours of that range raise an error
    // and do not silently open the nearest part.
    QCOMPARE(appErrorOf([&] { openPart(m, 3); }), ErrNo::Internal);
    QCOMPARE(appErrorOf([&] { openPart(m, -1); }), ErrNo::Internal);
}

void TestMailMime::singlePartMessage()
{
    MailControl m;
    loadFile(m, QStringLiteral("single-gif.eml"));
    // A message that is no multipart counts 0 parts, and yet index 0 may be opened, so callers can
    // treat it like a message with one part. Index 1 is refused, as the end of this test shows.
    QCOMPARE(m.PartCount(), 0);
    QCOMPARE(m.PartIndex(), 0);
    openPart(m, 0); // accepted; the message's own body stays described
    QCOMPARE(typeOf(m), QStringLiteral("image/gif"));
    QCOMPARE(m.PartCount(), 0);
    closePart(m);
    // With nothing open, a save takes the message's own body, here the decoded image.
    QCOMPARE(savePart(m, tmp_.path()), fileBytes(dataPath(QStringLiteral("expected-blue.gif"))));
    QCOMPARE(appErrorOf([&] { openPart(m, 1); }), ErrNo::Internal);
}

void TestMailMime::insertThenOpenBuildsInOrder()
{
    // The attachment command never writes PartIndex; sending writes 0 for the text.
    MailControl m;
    loadText(m, QString());
    m.setContentType(QStringLiteral("multipart"));
    m.setContentSubType(QStringLiteral("mixed"));
    m.setContentParameters(QStringLiteral("boundary=123_boundary"));
    m.setBoundary(QStringLiteral("123_boundary"));
    // Making the type multipart does not create a part. The count stays 0 until the first insert.
    QCOMPARE(m.PartCount(), 0);
    // PartIndex is never set in this loop. It starts at 0, each insert puts a part there, and each
    // close moves the index on to 1, 2 and 3, so the attachments end up in the order of the
    // commands. Without the close, the next insert would not land behind the part just made.
    for (const char* name : { "one", "two", "three" }) {
        m.setAction(mailActionInsertPart);
        m.setAction(mailActionOpenPart);
        m.setContentType(QStringLiteral("application"));
        m.setContentSubType(QStringLiteral("octet-stream"));
        m.setContentDisposition(QStringLiteral("attachment; filename=\"%1\"").arg(QLatin1String(name)));
        closePart(m);
    }
    m.setPartIndex(3); // whatever PartIndex holds, OpenPart opens what was just inserted
    // Inserting at 0 pushes the three attachments back by one, to the indexes 1 to 3, which puts
    // the typed text first.
    m.setPartIndex(0);
    m.setAction(mailActionInsertPart);
    // The index is moved between insert and open on purpose. OpenPart must still open the new
    // part, and PartIndex must go back to 0, or the text would be written into an attachment.
    m.setPartIndex(2);
    m.setAction(mailActionOpenPart);
    QCOMPARE(m.PartIndex(), 0);
    m.setBody(0, QStringLiteral("typed text\r\n"));
    closePart(m);

    QCOMPARE(m.Boundary(), QStringLiteral("123_boundary"));
    // The text part was never given a type, so text/plain is what a new part has until one is set.
    QCOMPARE(walkMessage(m), QStringLiteral("multipart/mixed[text/plain,application/octet-stream,application/octet-stream,application/octet-stream]"));
    QStringList names;
    for (int i = 1; i < 4; ++i) {
        openPart(m, i);
        names += m.ContentDisposition();
        closePart(m);
    }
    QCOMPARE(names, QStringList({ "attachment; filename=\"one\"", "attachment; filename=\"two\"", "attachment; filename=\"three\"" }));
    // The caller's boundary must be the one that separates the parts in the written text, and not
    // only a value kept in the member.
    QVERIFY(putText(m).contains(QLatin1String("\r\n--123_boundary\r\n")));
}

void TestMailMime::insertIntoSinglePartKeepsItsBody()
{
    MailControl m;
    loadText(m, QStringLiteral("Subject: s\r\n\r\nthe body\r\n"));
    // This message has a body and no parts. The insert has to turn it into a multipart/mixed whose
    // second part is the old body; otherwise the text that was there would be lost.
    m.setAction(mailActionInsertPart);
    m.setAction(mailActionOpenPart);
    QCOMPARE(m.PartIndex(), 0);
    m.setBody(0, QStringLiteral("new first"));
    closePart(m);
    QCOMPARE(walkMessage(m), QStringLiteral("multipart/mixed[text/plain,text/plain]"));
    openPart(m, 1);
    QCOMPARE(m.Body(0), QStringLiteral("the body\r\n"));
    closePart(m);
    // Only the body moves down into a part. The subject stays a header of the message itself.
    QCOMPARE(m.Subject(), QStringLiteral("s"));
}

void TestMailMime::emptyMessage()
{
    MailControl m;
    // A message with content is loaded first, so that anything the empty load fails to clear shows
    // up in the checks below.
    loadText(m, QStringLiteral("Subject: something\r\n\r\nold\r\n"));
    loadText(m, QString());
    QCOMPARE(m.PartCount(), 0);
    QCOMPARE(m.Subject(), QString());
    QCOMPARE(m.To(), QString());
    QCOMPARE(typeOf(m), QStringLiteral("text/plain"));
    // An empty message still has one body element, holding an empty string. A count of 0 is kept
    // for a multipart that has parts.
    QCOMPARE(m.BodyCount(), 1);
    QCOMPARE(m.Body(0), QString());
    QCOMPARE(m.HeaderText(), QString());
    const QString text = putText(m);
    // Whatever Put writes for an empty message has to read back as an empty message and not as one
    // with a stray part or body.
    loadText(m, text);
    QCOMPARE(m.PartCount(), 0);
    QCOMPARE(m.Body(0), QString());
}

// -------------------------------------------------------------------- headers

void TestMailMime::headerLinesInOrder()
{
    MailControl m;
    loadFile(m, QStringLiteral("encoded-headers.eml"));
    QStringList lines;
    for (int i = 0; i < m.HeadersCount(); ++i)
        lines += m.Headers(i);
    QCOMPARE(lines.size(), 12);
    QCOMPARE(lines[0], QStringLiteral("Received: from mx.example.org by mail.example.net; Thu, 23 Jul 1998 14:05:40 -0400"));
    // A header line comes back unfolded but otherwise as received: the line break between the two
    // encoded words is gone, its blank stays, and the words are not decoded. HeaderText, checked
    // below, keeps the fold.
    QCOMPARE(lines[4], QStringLiteral("Subject: =?iso-8859-1?Q?Caf=E9_cr=E8me?= =?UTF-8?B?4oCUIGFuZCBtb3Jl?="));
    QCOMPARE(lines[7], QStringLiteral("Message-ID: <first-id@example.de>"));
    // Two names that differ only in case are two lines. Neither is merged into the other or
    // dropped.
    QCOMPARE(lines[8], QStringLiteral("Message-Id: <second-id@example.de>"));
    QCOMPARE(lines[10], QStringLiteral("Content-Type: text/plain; charset=utf-8"));
    // The twelve lines have the indexes 0 to 11, so 12 is the first one refused when reading.
    QCOMPARE(appErrorOf([&] { m.Headers(12); }), ErrNo::Internal);

    const QString block = m.HeaderText();
    QVERIFY(block.startsWith(QLatin1String("Received: from mx.example.org")));
    // The block ends with the line end of the last header. The blank line that separates headers
    // and body is not part of it.
    QVERIFY(block.endsWith(QLatin1String("Content-Transfer-Encoding: 8bit\r\n")));
    QVERIFY(block.contains(QLatin1String("Subject: =?iso-8859-1?Q?Caf=E9_cr=E8me?=\r\n =?UTF-8?B?4oCUIGFuZCBtb3Jl?=\r\n")));
    QVERIFY(bareLineEnds(block.toLatin1()).isEmpty());
}

void TestMailMime::addingAndReplacingHeaderLines()
{
    MailControl m;
    loadFile(m, QStringLiteral("plain.eml"));
    const int count = m.HeadersCount();
    // Writing at the index equal to the count adds a line. Any lower index replaces the line
    // there, so the second write below leaves the count as it is.
    m.setHeaders(count, QStringLiteral("X-Mailer: Quillet2 1.0.48"));
    QCOMPARE(m.HeadersCount(), count + 1);
    QCOMPARE(m.Headers(count), QStringLiteral("X-Mailer: Quillet2 1.0.48"));

    m.setHeaders(2, QStringLiteral("Subject: Dinner instead"));
    QCOMPARE(m.Headers(2), QStringLiteral("Subject: Dinner instead"));
    // The members and the numbered lines are two views of the same headers: a line replaced by
    // number must be seen by Subject at once.
    QCOMPARE(m.Subject(), QStringLiteral("Dinner instead"));
    QCOMPARE(m.HeadersCount(), count + 1);

    // A line without a colon has no header name and is refused. An index beyond the count is
    // refused too, with another error, since it would leave a gap.
    QCOMPARE(appErrorOf([&] { m.setHeaders(m.HeadersCount(), QStringLiteral("no colon here")); }), ErrNo::InvalidPropertyValue);
    QCOMPARE(appErrorOf([&] { m.setHeaders(m.HeadersCount() + 1, QStringLiteral("X-A: b")); }), ErrNo::Internal);

    loadText(m, putText(m));
    // The added line is still the last one after writing and reading, so the two refused lines
    // above left nothing behind.
    QCOMPARE(m.Headers(m.HeadersCount() - 1), QStringLiteral("X-Mailer: Quillet2 1.0.48"));
    QCOMPARE(m.Subject(), QStringLiteral("Dinner instead"));
}

void TestMailMime::decodedHeaderMembers()
{
    MailControl m;
    loadFile(m, QStringLiteral("encoded-headers.eml"));
    QCOMPARE(m.From(), QStringLiteral("Jürgen Müller <juergen@example.de>"));
    QCOMPARE(m.To(), QStringLiteral("\"André\" <andre@example.fr>, bob@example.net"));
    QCOMPARE(m.Cc(), QStringLiteral("Carol <carol@example.com>"));
    // The blank between two neighbouring encoded words only separates them and is not part of the
    // text (RFC 2047), so the dash follows the word before it directly. The blank after the dash
    // is inside the second word and stays.
    QCOMPARE(m.Subject(), QStringLiteral("Café crème— and more"));
    QCOMPARE(m.Sender(), QStringLiteral("\"list\" <list@example.org>"));
    QCOMPARE(m.Date(), QStringLiteral("Thu, 23 Jul 1998 14:05:33 -0400"));
    // A header the message does not have reads as an empty string and raises no error.
    QCOMPARE(m.Bcc(), QString());
}

void TestMailMime::writtenHeadersAreUtf8Words()
{
    MailControl m;
    loadText(m, QString());
    m.setFrom(QStringLiteral("Jürgen Müller <juergen@example.de>"));
    m.setTo(QStringLiteral("Zoë <zoe@example.org>, plain@example.org"));
    m.setSubject(QStringLiteral("Grüße aus Köln — a subject long enough that the written line has to be folded somewhere"));
    // Written with quotes that the name does not need and without a blank before the address. It
    // reads back below in the normal form, name, blank, address, with no quotes.
    m.setSender(QStringLiteral("\"juergen\"<juergen@example.de>"));
    const QString text = putText(m);
    QVERIFY2(isAscii(text), qPrintable(text));
    QVERIFY(!text.contains(QLatin1String("iso-8859"), Qt::CaseInsensitive));
    QVERIFY(text.contains(QLatin1String("=?UTF-8?"), Qt::CaseInsensitive));
    for (const QString& line : text.split(QStringLiteral("\r\n")))
        QVERIFY2(line.size() <= 78, qPrintable(line));

    loadText(m, text);
    QCOMPARE(m.From(), QStringLiteral("Jürgen Müller <juergen@example.de>"));
    QCOMPARE(m.To(), QStringLiteral("Zoë <zoe@example.org>, plain@example.org"));
    QCOMPARE(m.Subject(), QStringLiteral("Grüße aus Köln — a subject long enough that the written line has to be folded somewhere"));
    QCOMPARE(m.Sender(), QStringLiteral("juergen <juergen@example.de>"));

    m.setTo(QString()); // empty removes the line
    QVERIFY(!putText(m).contains(QLatin1String("\r\nTo:")));
}

void TestMailMime::dateWrittenInRfcForm_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QDateTime>("when");
    // This is a local time, and the test works out the zone from it, so the expected text is right
    // whatever time zone the machine is in.
    const QDateTime local(QDate(2026, 12, 21), QTime(20, 5, 0));
    QTest::newRow("US local, 12-hour") << "12/21/2026 8:05:00 PM" << local;
    QTest::newRow("US local, 24-hour") << "12/21/2026 20:05" << local;
    QTest::newRow("ISO-like") << "2026-12-21 20:05:00" << local;
    // A date that names its zone must be written with that zone and not be converted to local
    // time: 20:05 +0100 stays 20:05 +0100.
    QTest::newRow("RFC form keeps its zone")
        << "Mon, 21 Dec 2026 20:05:00 +0100" << QDateTime(QDate(2026, 12, 21), QTime(20, 5, 0), Qt::OffsetFromUTC, 3600);
}

void TestMailMime::dateWrittenInRfcForm()
{
    QFETCH(QString, input);
    QFETCH(QDateTime, when);
    // The offset in seconds becomes the four digits of the mail form. The sign is taken first and
    // the digits from the absolute value, so the minus appears once: -12600 gives "-", then 12600
    // / 3600 = 3 as "03", then 1800 / 60 as "30", together "-0330".
    const int offset = when.offsetFromUtc();
    const QString zone = QStringLiteral("%1%2%3").arg(offset < 0 ? '-' : '+')
                             .arg(std::abs(offset) / 3600, 2, 10, QLatin1Char('0'))
                             .arg(std::abs(offset) % 3600 / 60, 2, 10, QLatin1Char('0'));
    const QString expected = QStringLiteral("Mon, 21 Dec 2026 20:05:00 ") + zone;

    MailControl m;
    loadText(m, QString());
    m.setDate(input);
    QCOMPARE(m.Date(), expected);
    const QString text = putText(m);
    QVERIFY(text.startsWith(QStringLiteral("Date: ") + expected + QStringLiteral("\r\n")));
    loadText(m, text);
    QCOMPARE(m.Date(), expected);
}

void TestMailMime::unreadableDateRefused()
{
    MailControl m;
    loadFile(m, QStringLiteral("plain.eml"));
    QCOMPARE(appErrorOf([&] { m.setDate(QStringLiteral("next Tuesday-ish")); }), ErrNo::InvalidPropertyValue);
    // The refusal comes before any change: the date the message had is still there, neither
    // emptied nor half written.
    QCOMPARE(m.Date(), QStringLiteral("Thu, 23 Jul 1998 14:05:33 -0400"));
}

// ----------------------------------------------------------- parts and content

void TestMailMime::contentMembers_data()
{
    // A part index of -1 opens nothing, so the members describe the message itself. An empty
    // expected value stands for a header that is absent, which must read as empty.
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("part");
    QTest::addColumn<QString>("parameters");
    QTest::addColumn<QString>("disposition");
    QTest::addColumn<QString>("encoding");
    const QString path = QStringLiteral("C:\\Documents and Settings\\alice\\My Documents\\quarterly-report-2026-final.xls");
    QTest::newRow("base64 pdf") << "mixed-five.eml" << 1 << "name=\"report.pdf\"" << "attachment; filename=\"report.pdf\"" << "base64";
    QTest::newRow("qp text") << "mixed-five.eml" << 2 << "charset=\"iso-8859-1\"; name=\"notes.txt\""
                             << "attachment; filename=\"notes.txt\"" << "quoted-printable";
    QTest::newRow("uuencode") << "mixed-five.eml" << 3 << "name=\"data.bin\"" << "attachment; filename=\"data.bin\"" << "x-uuencode";
    // BinHex is announced here by the content type and not by a transfer encoding, so Encoding is
    // empty although the content is coded. Saving must go by the type in this case.
    QTest::newRow("binhex") << "mixed-five.eml" << 4 << "name=\"archive.sit\"" << "attachment; filename=\"archive.sit\"" << "";
    // In a quoted string a backslash normally escapes the next character. Read that way, the path
    // would lose its backslashes, so they must be kept as they stand.
    QTest::newRow("path kept with its backslashes")
        << "mixed-five.eml" << 5 << QStringLiteral("name=\"%1\"").arg(path)
        << QStringLiteral("attachment; filename=\"%1\"; size=\"12\"").arg(path) << "base64";
    QTest::newRow("inline photo") << "attachment-first.eml" << 0 << "name=\"photo.jpg\"" << "inline; filename=\"photo.jpg\"" << "base64";
    QTest::newRow("embedded message") << "forward-plain.eml" << 1 << "" << "inline" << "";
    QTest::newRow("cid image") << "related.eml" << 1 << "" << "" << "base64";
    QTest::newRow("multipart top") << "alternative.eml" << -1 << "boundary=\"alt-1\"" << "" << "";
}

void TestMailMime::contentMembers()
{
    QFETCH(QString, file);
    QFETCH(int, part);
    QFETCH(QString, parameters);
    QFETCH(QString, disposition);
    QFETCH(QString, encoding);
    MailControl m;
    loadFile(m, file);
    if (part >= 0)
        openPart(m, part);
    QCOMPARE(m.ContentParameters(), parameters);
    QCOMPARE(m.ContentDisposition(), disposition);
    QCOMPARE(m.Encoding(), encoding);
    QCOMPARE(m.ContentDescription(), QString());
    // Boundary follows what is open: it gives the value for the multipart at the top and is empty
    // for a leaf.
    QCOMPARE(m.Boundary(), part < 0 ? QStringLiteral("alt-1") : QString());
}

void TestMailMime::nonAsciiFileNames()
{
    // As mailers write them: RFC 2231 sections and RFC 2047 words inside quotes.
    MailControl m;
    // The name parameter holds an encoded word inside quotes. The filename comes in two RFC 2231
    // sections: the first names the charset, and the two are joined before decoding, so
    // "R%C3%A9sum" and "%C3%A9.pdf" become "Résumé.pdf". Both members must show plain characters
    // and hide how the name was sent.
    loadText(m, QStringLiteral("Subject: names\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                               "--b\r\nContent-Type: application/pdf; name=\"=?UTF-8?B?UsOpc3Vtw6kucGRm?=\"\r\n"
                               "Content-Disposition: attachment;\r\n filename*0*=utf-8''R%C3%A9sum;\r\n filename*1*=%C3%A9.pdf\r\n\r\nx\r\n--b--\r\n"));
    openPart(m, 0);
    QCOMPARE(m.ContentParameters(), QStringLiteral("name=\"Résumé.pdf\""));
    QCOMPARE(m.ContentDisposition(), QStringLiteral("attachment; filename=\"Résumé.pdf\""));

    // Written names go out 7-bit and read back the same.
    m.setContentDisposition(QStringLiteral("attachment; filename=\"Überweisung März.pdf\""));
    closePart(m);
    const QString text = putText(m);
    QVERIFY(isAscii(text));
    loadText(m, text);
    openPart(m, 0);
    QCOMPARE(m.ContentDisposition(), QStringLiteral("attachment; filename=\"Überweisung März.pdf\""));
}

void TestMailMime::savePartDecodes_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("part");
    // The encoding a caller sets before saving. Where it is empty nothing is set, and the part is
    // decoded by what the message says.
    QTest::addColumn<QString>("writtenEncoding");
    QTest::addColumn<QByteArray>("expected");
    auto expected = [](const char* name) { return fileBytes(dataPath(QLatin1String(name))); };
    QTest::newRow("base64") << "mixed-five.eml" << 1 << "" << expected("expected-report.pdf");
    // Saving gives bytes and leaves the charset alone: =E9 becomes the single byte E9. The "=" at
    // the line end is a soft break, so it vanishes with the line end, while the real CR LF in the
    // text stays.
    QTest::newRow("quoted-printable") << "mixed-five.eml" << 2 << "quoted-printable"
                                      << QByteArray("Caf\xe9 au lait = coffee with milk\r\na soft break that joins");
    QTest::newRow("x-uuencode") << "mixed-five.eml" << 3 << "" << expected("expected-data.bin");
    // The same part is saved twice, once with the encoding set and once without. Both must give
    // the same file.
    QTest::newRow("mac-binhex40 as the viewer asks") << "mixed-five.eml" << 4 << "mac-binhex40" << expected("expected-archive.sit");
    QTest::newRow("mac-binhex40 by its type") << "mixed-five.eml" << 4 << "" << expected("expected-archive.sit");
    QTest::newRow("jpeg at position 0") << "attachment-first.eml" << 0 << "" << expected("expected-photo.jpg");
    QTest::newRow("7bit text") << "alternative.eml" << 0 << "" << QByteArray("Plain form of the note.");
}

void TestMailMime::savePartDecodes()
{
    QFETCH(QString, file);
    QFETCH(int, part);
    QFETCH(QString, writtenEncoding);
    QFETCH(QByteArray, expected);
    MailControl m;
    loadFile(m, file);
    openPart(m, part);
    if (!writtenEncoding.isEmpty())
        m.setEncoding(writtenEncoding);
    QCOMPARE(savePart(m, tmp_.path()), expected);
}

void TestMailMime::decodePartGivesText_data()
{
    // Unlike a save, decoding to text also applies the charset: the ISO-8859-1 byte E9 and the
    // UTF-8 bytes C3 A9 both have to arrive as the one character é.
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("part");
    QTest::addColumn<QString>("text");
    QTest::newRow("base64, iso-8859-1") << "base64-text.eml" << -1 << QStringLiteral("Grüße aus Köln\r\nzweite Zeile\r\n");
    QTest::newRow("quoted-printable, iso-8859-1")
        << "mixed-five.eml" << 2 << QStringLiteral("Café au lait = coffee with milk\r\na soft break that joins");
    QTest::newRow("quoted-printable html, utf-8")
        << "html-only.eml" << -1
        << QStringLiteral("<html><body><p style=\"color: red\">Café news</p><p>A long line that goes on</p></body></html>\r\n");
    QTest::newRow("8bit utf-8") << "encoded-headers.eml" << -1 << QStringLiteral("Grüße, Jürgen\r\n");
}

void TestMailMime::decodePartGivesText()
{
    QFETCH(QString, file);
    QFETCH(int, part);
    QFETCH(QString, text);
    MailControl m;
    loadFile(m, file);
    if (part >= 0)
        openPart(m, part);
    m.setActionFlags(mailFlagDecode | mailFlagToText);
    m.setAction(mailActionDecodePart);
    QCOMPARE(m.MessageText(), text);
}

void TestMailMime::writtenEncodingDoesNotCorruptPart()
{
    // The viewer writes "quoted-printable" on every HTML part it saves; a base64
    // part must still come out decoded, and the message must keep its encoding.
    const QString message = QStringLiteral("Subject: b64 html\r\nMIME-Version: 1.0\r\nContent-Type: text/html\r\n"
                                           "Content-Transfer-Encoding: base64\r\n\r\nPGI+Ym9sZDwvYj4K\r\n");
    MailControl m;
    loadText(m, message);
    // The text is taken before the member is set, to show below that setting Encoding neither
    // changes the message nor makes Put write it anew.
    const QString before = putText(m);
    m.setEncoding(QStringLiteral("quoted-printable"));
    QCOMPARE(m.Encoding(), QStringLiteral("quoted-printable"));
    // Had the content been decoded as quoted-printable, the base64 letters would have come out as
    // they are. The bold markup proves that the real encoding was used.
    QCOMPARE(savePart(m, tmp_.path()), QByteArray("<b>bold</b>\n"));
    QCOMPARE(putText(m), before);
    loadText(m, before);
    // The value set above belonged to the loaded message in the control. Reading the written text
    // again brings back base64.
    QCOMPARE(m.Encoding(), QStringLiteral("base64"));
}

void TestMailMime::binHexCrcFailureWritesNothing()
{
    MailControl m;
    loadFile(m, QStringLiteral("malformed-binhex-crc.eml"));
    m.setEncoding(QStringLiteral("mac-binhex40"));
    // No other test writes a file of this name, so its absence at the end can only mean that this
    // save created nothing.
    const QString target = tmp_.path() + QStringLiteral("/broken.sit");
    m.setActionFlags(mailFlagDecode | mailFlagToFile);
    m.setTargetFile(target);
    // A damaged file must raise an error and leave no file at all; a partial one could be taken
    // for a good attachment.
    QCOMPARE(appErrorOf([&] { m.SavePart(); }), ErrNo::MailBadContent);
    QVERIFY(!QFile::exists(target));
}

void TestMailMime::binHexCodec()
{
    QCOMPARE(BinHex::crc("123456789"), quint16(0x31C3)); // the CRC-16/XMODEM check value

    // Aims at the run-length step of BinHex, where 0x90 marks a run and is followed by a one-byte
    // count. The 300 zeros do not fit one count, so the run has to be split. The marker as data
    // needs its own escape, and it is tried as a pair, alone, and as a run of four.
    QByteArray data("start");
    data += QByteArray(300, '\0');       // a run longer than one run code holds
    data += QByteArray(2, char(0x90));   // the run marker itself, twice
    data += "\x90x\x90\x90\x90\x90";
    // Then each byte value once, so that every value passes through the coding outside a run as
    // well.
    for (int i = 0; i < 256; ++i)
        data += char(i);
    const QByteArray text = BinHex::encode(data, QStringLiteral("sample.bin"));
    // Text ahead of the coded block, as a mail often has, must be skipped.
    const BinHex::File f = BinHex::decode("Some text before.\r\n" + text);
    QCOMPARE(f.data, data);
    QCOMPARE(f.name, QStringLiteral("sample.bin"));
    // The split at LF leaves a possible CR on the line, so 65 allows for the usual 64 characters
    // and that CR.
    for (const QByteArray& line : text.split('\n'))
        QVERIFY(line.size() <= 65);

    // An encoder and a decoder that share a mistake would agree with each other. This block comes
    // from a stored message, and the decoder finds it among all the other parts. It also has a
    // resource part, which must be kept apart from the data.
    const BinHex::File independent = BinHex::decode(fileBytes(dataPath(QStringLiteral("mixed-five.eml"))));
    QCOMPARE(independent.data, fileBytes(dataPath(QStringLiteral("expected-archive.sit"))));
    QCOMPARE(independent.resource, QByteArray("rsrc"));

    // The colon that ends a BinHex block is put back after the cut. The decoder therefore finds a
    // proper end and has to notice from the content that half is missing.
    QByteArray truncated = text.left(text.size() / 2) + ":";
    QCOMPARE(appErrorOf([&] { BinHex::decode(truncated); }), ErrNo::MailBadContent);
    QCOMPARE(appErrorOf([&] { BinHex::decode("no colon anywhere"); }), ErrNo::MailBadContent);
}

void TestMailMime::embeddedMessageLoads_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("body");
    QTest::newRow("plain inside") << "forward-plain.eml" << "Lunch on Friday" << "text/plain" << "Lunch on Friday?";
    QTest::newRow("html inside") << "forward-html.eml" << "Newsletter" << "text/html" << "<p>Inner <b>HTML</b> news</p>";
}

void TestMailMime::embeddedMessageLoads()
{
    QFETCH(QString, file);
    QFETCH(QString, subject);
    QFETCH(QString, type);
    QFETCH(QString, body);
    MailControl m;
    loadFile(m, file);
    openPart(m, 1);
    QCOMPARE(m.BodyCount(), 1);
    // The body of a message/rfc822 part is a whole message. Loading it into the same control
    // replaces the forwarding message, so the subject read next is the inner one.
    loadText(m, m.Body(0));
    QCOMPARE(m.Subject(), subject);
    QCOMPARE(typeOf(m), type);
    QCOMPARE(m.PartCount(), 0);
    QCOMPARE(m.Body(0), body);
}

void TestMailMime::bodyElementIsTransferEncoded()
{
    MailControl m;
    loadFile(m, QStringLiteral("mixed-five.eml"));
    openPart(m, 2);
    // Body gives the text as it travels: =E9, =3D and the soft break are still in it. Saving or
    // decoding this part gives the plain form.
    QCOMPARE(m.Body(0), QStringLiteral("Caf=E9 au lait =3D coffee with milk\r\na soft break that=\r\n joins"));
    closePart(m);
    QCOMPARE(m.BodyCount(), 0); // a multipart with parts has no body elements of its own

    loadFile(m, QStringLiteral("forward-plain.eml")); // LF-only file: elements still use CRLF
    openPart(m, 1);
    QVERIFY(m.Body(0).startsWith(QLatin1String("From: Alice Example <alice@example.org>\r\nTo: Bob")));
    QVERIFY(bareLineEnds(m.Body(0).toLatin1()).isEmpty());

    // Writing element 0 replaces the content; cid references rewritten this way
    // reach the saved file.
    loadFile(m, QStringLiteral("related.eml"));
    openPart(m, 0);
    // The element is read, edited as text and written back, as the viewer does when it points
    // images at local files. The save must then use the new text.
    QString html = m.Body(0);
    html.replace(QStringLiteral("cid:blue@example.org"), QStringLiteral("image0"));
    m.setBody(0, html);
    const QByteArray saved = savePart(m, tmp_.path());
    QVERIFY(saved.contains("<img src=\"image0\"> first"));
    // Only the first picture's reference was replaced. Another one in the same text must be
    // untouched.
    QVERIFY(saved.contains("cid:green@example.org"));
}

// --------------------------------------------------------- building and writing

void TestMailMime::roundTripWithAttachments()
{
    // Built as the attachment command and the send build it.
    const QString gif = dataPath(QStringLiteral("expected-blue.gif"));
    const QString binary = tmp_.path() + QStringLiteral("/blob.dat");
    QByteArray blob;
    // Since 7 is odd, i * 7 modulo 256 takes every value once in each 256 steps. The 5000 bytes
    // therefore hold every byte value many times, NUL, CR and LF included, and have no long runs.
    // The 500 bytes of 0x90 added below are one long run of the BinHex marker.
    for (int i = 0; i < 5000; ++i)
        blob += char((i * 7) & 0xFF);
    blob += QByteArray(500, char(0x90));
    {
        QFile f(binary);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(blob);
    }
    struct Attachment {
        QString path, encoding, type, subtype, disposition;
    };
    // The same binary file goes through three different encodings, so a difference after reading
    // back points at the encoding and not at the data.
    const QList<Attachment> attachments = {
        { gif, "base64", "image", "gif", "inline; filename=\"expected-blue.gif\"" },
        { binary, "x-uuencode", "application", "octet-stream", "attachment; filename=\"blob.dat\"" },
        { binary, "mac-binhex40", "application", "octet-stream", "attachment; filename=\"blob.dat\"" },
        { binary, "quoted-printable", "application", "octet-stream", "attachment; filename=\"blob.dat\"" },
    };

    MailControl m;
    loadText(m, QString());
    m.setContentType(QStringLiteral("multipart"));
    m.setContentSubType(QStringLiteral("mixed"));
    m.setContentParameters(QStringLiteral("boundary=4711_boundary"));
    m.setBoundary(QStringLiteral("4711_boundary"));
    for (const Attachment& a : attachments) {
        m.setAction(mailActionInsertPart);
        m.setAction(mailActionOpenPart);
        // Encoding, type and disposition are set on the open part before the file is encoded.
        // EncodePart then has nothing to guess and must keep the disposition it was given.
        m.setEncoding(a.encoding);
        m.setContentType(a.type);
        m.setContentSubType(a.subtype);
        m.setContentDisposition(a.disposition);
        m.setActionFlags(mailFlagEncode | mailFlagFromFile);
        m.setSourceFile(a.path);
        m.setAction(mailActionEncodePart);
        closePart(m);
    }
    m.setDate(QStringLiteral("12/21/2026 8:05:00 PM"));
    m.setTo(QStringLiteral("bob@example.net"));
    m.setSubject(QStringLiteral("Files"));
    m.setFrom(QStringLiteral("Alice <alice@example.org>"));
    m.setHeaders(m.HeadersCount(), QStringLiteral("X-Mailer: Quillet2 1.0.48"));
    // The text is made last but must be the first part, so the index is set back to 0 before the
    // insert.
    m.setPartIndex(0);
    m.setAction(mailActionInsertPart);
    m.setAction(mailActionOpenPart);
    m.setBody(0, QStringLiteral("Hello Bob, the files.\r\n"));
    closePart(m);

    const QString file = tmp_.path() + QStringLiteral("/built.eml");
    m.setActionFlags(mailFlagToFile);
    m.setTargetFile(file);
    m.setAction(mailActionPut);
    const QByteArray written = fileBytes(file);
    QVERIFY(bareLineEnds(written).isEmpty());

    MailControl back;
    back.setActionFlags(mailFlagFromFile);
    back.setSourceFile(file);
    back.setAction(mailActionGet);
    // The BinHex part was given as application/octet-stream but is written with the type
    // application/mac-binhex40, for that type is how a reader finds out about the coding.
    QCOMPARE(walkMessage(back), QStringLiteral("multipart/mixed[text/plain,image/gif,application/octet-stream,"
                                               "application/mac-binhex40,application/octet-stream]"));
    QCOMPARE(back.Boundary(), QStringLiteral("4711_boundary"));
    QCOMPARE(back.Subject(), QStringLiteral("Files"));
    openPart(back, 0);
    QCOMPARE(back.Body(0), QStringLiteral("Hello Bob, the files.\r\n"));
    // BinHex output is plain ASCII text, so its part reads back as 7bit. The empty first entry
    // stands for the text part and is not used, as the loop starts at 1.
    const QStringList expectedEncodings = { "", "base64", "x-uuencode", "7bit", "quoted-printable" };
    for (int i = 1; i < 5; ++i) {
        // Each open moves from the last leaf to its sibling, so one close after the loop is
        // enough. The attachments are counted from i - 1 because the text is part 0.
        openPart(back, i);
        QCOMPARE(back.Encoding(), expectedEncodings[i]);
        QCOMPARE(back.ContentDisposition(), attachments[i - 1].disposition);
        QCOMPARE(savePart(back, tmp_.path()), fileBytes(attachments[i - 1].path));
    }
    closePart(back);
    // Opening parts and saving them is no change to the message, so Put must return the file's
    // bytes exactly.
    QCOMPARE(putText(back).toLatin1(), written);
}

void TestMailMime::encodePartGuessesTypeAndName()
{
    MailControl m;
    loadText(m, QString());
    m.setContentType(QStringLiteral("multipart"));
    m.setAction(mailActionInsertPart);
    m.setAction(mailActionOpenPart);
    // Neither a type nor a name nor an encoding is set here. EncodePart takes the type from the
    // file, the name from its path without the directories, and base64 as the encoding.
    m.setActionFlags(mailFlagEncode | mailFlagFromFile);
    m.setSourceFile(dataPath(QStringLiteral("expected-photo.jpg")));
    m.setAction(mailActionEncodePart);
    QCOMPARE(typeOf(m), QStringLiteral("image/jpeg"));
    QCOMPARE(m.ContentDisposition(), QStringLiteral("attachment; filename=\"expected-photo.jpg\""));
    closePart(m);
    openPart(m, 0);
    QCOMPARE(m.Encoding(), QStringLiteral("base64"));

    m.setSourceFile(tmp_.path() + QStringLiteral("/missing.file"));
    // The flags are still those of the encoding above, so the only thing wrong is the file that
    // does not exist.
    QCOMPARE(appErrorOf([&] { m.setAction(mailActionEncodePart); }), ErrNo::FileNotFound);
}

void TestMailMime::putIsConformantAndStable_data()
{
    QTest::addColumn<QString>("file");
    // The damaged messages are in the list too: text that breaks the rules must come back as it
    // was when unchanged, and must follow the rules once it has been written anew.
    for (const char* f : { "plain.eml", "html-only.eml", "base64-text.eml", "alternative.eml", "related.eml", "mixed-five.eml",
                           "single-gif.eml", "forward-plain.eml", "forward-html.eml", "attachment-first.eml",
                           "encoded-headers.eml", "malformed-boundary-mismatch.eml", "malformed-no-boundary.eml",
                           "malformed-unterminated.eml", "malformed-headers.eml", "malformed-nested.eml",
                           "malformed-binhex-crc.eml", "malformed-empty-rfc822.eml", "not-a-message.txt" })
        QTest::newRow(f) << f;
}

void TestMailMime::putIsConformantAndStable()
{
    QFETCH(QString, file);
    MailControl m;
    loadFile(m, file);
    const QString shape = walkMessage(m);
    // Unchanged, the message is written as it was read.
    QCOMPARE(putText(m).toLatin1(), fileBytes(dataPath(file)));
    // Changed, it is written anew in conformant form.
    markChanged(m);
    // The text has one character per byte, so toLatin1 gives the bytes of the message without
    // conversion.
    const QByteArray text = putText(m).toLatin1();
    QVERIFY2(bareLineEnds(text).isEmpty(), qPrintable(bareLineEnds(text).join(", ")));
    QVERIFY(isAscii(QString::fromLatin1(text)));
    // Split at LF, so each line still ends in its CR: 998 characters and the CR make 999, which is
    // within the limit used here.
    for (const QByteArray& line : text.split('\n'))
        QVERIFY2(line.size() <= 1000, line.left(40).constData());

    loadText(m, QString::fromLatin1(text));
    QCOMPARE(walkMessage(m), shape);
    // After loading its own output the control must return it unchanged.
    QCOMPARE(putText(m).toLatin1(), text);
    // Each markChanged adds one more X-Changed line at the end of the headers. The second form
    // therefore differs from the first at that place, and only the text ahead of the first such
    // line is compared.
    markChanged(m);
    const QByteArray again = putText(m).toLatin1();
    QCOMPARE(again.left(again.indexOf("X-Changed:")), text.left(text.indexOf("X-Changed:")));
}

void TestMailMime::eightBitContentIsReencoded()
{
    MailControl m;
    loadFile(m, QStringLiteral("encoded-headers.eml"));
    markChanged(m);
    const QString text = putText(m);
    // The message came in as 8bit. Written anew it must be 7-bit, so the encoding line has to
    // change together with the body; if one changed alone, the text would read wrongly.
    QVERIFY(text.contains(QLatin1String("Content-Transfer-Encoding: quoted-printable\r\n")));
    loadText(m, text);
    m.setActionFlags(mailFlagDecode | mailFlagToText);
    m.setAction(mailActionDecodePart);
    QCOMPARE(m.MessageText(), QStringLiteral("Grüße, Jürgen\r\n"));

    // Typed text with non-ASCII characters is sent as UTF-8.
    loadText(m, QString());
    // The ë would fit ISO-8859-1 but the curly apostrophe does not, so the text needs UTF-8, and
    // the part must name that charset or a reader could not decode it.
    m.setBody(0, QStringLiteral("Zoë’s text\r\n"));
    loadText(m, putText(m));
    QCOMPARE(m.ContentParameters(), QStringLiteral("charset=\"utf-8\""));
    m.setAction(mailActionDecodePart);
    QCOMPARE(m.MessageText(), QStringLiteral("Zoë’s text\r\n"));
}

void TestMailMime::malformedInput_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("bodyText"); // found in element 0 of the top, or of part 0
    // The type stays multipart, but no boundary line matches, so there are no parts and no
    // brackets. All the text is then body element 0 and nothing is lost.
    QTest::newRow("boundary never used") << "malformed-boundary-mismatch.eml" << "multipart/mixed" << "Wrong boundary"
                                         << "The text is still here.";
    QTest::newRow("no boundary") << "malformed-no-boundary.eml" << "multipart/mixed" << "No boundary"
                                 << "Text of a multipart without a boundary.";
    QTest::newRow("cut short") << "malformed-unterminated.eml" << "multipart/mixed[text/plain,application/octet-stream]"
                               << "Cut short" << "First part.";
    QTest::newRow("odd header lines") << "malformed-headers.eml" << "text/plain" << "Odd header lines" << "Body after odd headers.";
    // The inner multipart has no closing line. The outer boundary has to end it, or the second
    // outer part would be swallowed. Its first part is itself a multipart, so no body text is
    // checked for this row.
    QTest::newRow("unclosed inner level") << "malformed-nested.eml" << "multipart/mixed[multipart/alternative[text/plain],text/plain]"
                                          << "Nested and unclosed" << "";
    QTest::newRow("empty embedded message") << "malformed-empty-rfc822.eml" << "multipart/mixed[text/plain,message/rfc822]"
                                            << "Empty forward" << "Nothing follows.";
    // Words alone are a message with no headers: the default type, an empty subject, and
    // everything in the body.
    QTest::newRow("no header at all") << "not-a-message.txt" << "text/plain" << "" << "just some words";
}

void TestMailMime::malformedInput()
{
    QFETCH(QString, file);
    QFETCH(QString, shape);
    QFETCH(QString, subject);
    QFETCH(QString, bodyText);
    MailControl m;
    loadFile(m, file);
    QCOMPARE(walkMessage(m), shape);
    QCOMPARE(m.Subject(), subject);
    if (!bodyText.isEmpty()) {
        // Where there are parts, the text is looked for in the first one; otherwise it is in the
        // message's own body.
        if (m.PartCount() > 0)
            openPart(m, 0);
        QVERIFY2(m.Body(0).contains(bodyText), qPrintable(m.Body(0)));
    }
    // Every part reads and decodes without failing; an embedded message loads.
    loadFile(m, file);
    for (int i = 0; i < m.PartCount(); ++i) {
        openPart(m, i);
        if (m.ContentType() != QLatin1String("multipart")) {
            // The bytes are not compared, for a damaged part has no right answer. What counts is
            // that no error is raised, since that would end the test.
            savePart(m, tmp_.path());
            if (m.ContentType() == QLatin1String("message")) {
                MailControl inner;
                loadText(inner, m.Body(0));
                QCOMPARE(inner.PartCount(), 0);
            }
        }
        closePart(m);
    }
}


// ------------------------------------------------------ the stored form

namespace {

// Gives the bytes of a message by its row name, so that several tests can use the same one. An
// unknown name gives empty bytes, which the unchanged-message test refuses, so a misspelt row
// cannot pass unnoticed.
QByteArray receivedForm(const char* name)
{
    const QByteArray n(name);
    // The literal is cut after \xdf because a hex escape takes every hex digit that follows, and
    // the "e" would otherwise become part of the number.
    if (n == "latin1 without charset")
        return "From: J\xfcrgen <j@example.de>\r\nSubject: Gr\xfc\xdf" "e\r\n\r\nS\xfc\xdf" "e aus K\xf6ln\r\n";
    if (n == "lf line ends")
        return "From: a@example.org\nSubject: lf\n\nline one\nline two\n";
    if (n == "mixed line ends")
        return "From: a@example.org\r\nSubject: mixed\n\r\nline one\rline two\n";
    // The 60 references add up to 1130 characters with no blank between them, so the line is
    // longer than 998 and offers no place to fold. Only writing it back as read can keep it.
    if (n == "long unfolded header") {
        QByteArray refs;
        for (int i = 0; i < 60; ++i)
            refs += "<ref" + QByteArray::number(i) + "@example.org>";
        return "From: a@example.org\r\nReferences: " + refs + "\r\nSubject: long\r\n\r\nbody\r\n";
    }
    if (n == "header block without blank line")
        return "From: a@b\r\nSubject: s\r\nline one\r\nline two\r\n\r\nrest\r\n";
    // A signature covers the headers and the body as they were sent. The uneven blanks after From
    // and Subject, the tabs in the folded lines and the 8-bit name at the end are details that a
    // fresh write could alter, and the signature would then no longer match.
    if (n == "dkim signed")
        return "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.org; s=sel;\r\n"
               "\th=from:to:subject; bh=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=;\r\n"
               "\tb=dzdVyOfAKCdLXdJOc9G2q8LoXSlEniSbav+yuU4zGeeruD00lszZVoG4ZHRNiYzR\r\n"
               "From:   Joe  <joe@example.org>\r\nTo: suzie@example.net\r\nSubject:  Is dinner ready?\r\n"
               "Content-Type: text/plain;charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
               "Hi.\r\n\r\nWe lost the game.  Are you hungry yet?\r\n\r\nJo\xc3\xab.\r\n";
    // The text before the first boundary and after the last one belongs to no part, so no walk
    // through the parts can reach it.
    if (n == "multipart with 8-bit preamble")
        return "Subject: mp\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
               "Pr\xe9" "ambule\r\n--b\r\nContent-Type: text/plain\r\n\r\nt\xe9xt\r\n--b--\r\n\xe9pilogue\r\n";
    // The length is given because a plain C string would end at the NUL.
    if (n == "nul and control bytes")
        return QByteArray("Subject: nul\r\n\r\na\0b\x01" "c\r\n", 21);
    return {};
}

} // namespace

void TestMailMime::unchangedMessageWrittenAsRead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    for (const char* n : { "latin1 without charset", "lf line ends", "mixed line ends", "long unfolded header",
                           "header block without blank line", "dkim signed", "multipart with 8-bit preamble",
                           "nul and control bytes" })
        QTest::newRow(n) << receivedForm(n);
}

void TestMailMime::unchangedMessageWrittenAsRead()
{
    QFETCH(QByteArray, bytes);
    // Catches a row name that receivedForm does not know.
    QVERIFY(!bytes.isEmpty());
    MailControl m;
    // From text (one character per byte) to text.
    loadText(m, QString::fromLatin1(bytes));
    walkMessage(m); // reading the parts is no change
    (void)m.Subject();
    (void)m.Headers(0);
    QCOMPARE(putText(m).toLatin1(), bytes);
    // From a file to a file.
    const QString source = tmp_.filePath(QStringLiteral("received.eml"));
    const QString target = tmp_.filePath(QStringLiteral("written.eml"));
    {
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    m.setActionFlags(mailFlagFromFile);
    m.setSourceFile(source);
    m.setAction(mailActionGet);
    m.setActionFlags(mailFlagToFile);
    m.setTargetFile(target);
    m.setAction(mailActionPut);
    QCOMPARE(fileBytes(target), bytes);
    // A change through a member writes the message anew.
    m.setSubject(QStringLiteral("changed"));
    const QByteArray written = putText(m).toLatin1();
    QVERIFY(written != bytes);
    QVERIFY(written.contains("Subject: changed\r\n"));
}

void TestMailMime::textFormKeepsBytesOverCycles()
{
    // What the store keeps and the viewer loads again: the same characters each time.
    const QByteArray bytes = receivedForm("latin1 without charset");
    MailControl m;
    QString text = QString::fromLatin1(bytes);
    for (int cycle = 0; cycle < 4; ++cycle) {
        loadText(m, text);
        QCOMPARE(m.Subject(), QStringLiteral("Grüße"));
        text = putText(m);
        // Equal length means that each 8-bit byte is still one character. If each cycle took the
        // text as UTF-8, ü would grow from one byte to two and the message would get longer every
        // time.
        QCOMPARE(text.size(), bytes.size());
    }
    // Changed and written, the 8-bit text stays the same text after reloading.
    loadText(m, text);
    markChanged(m);
    // Here each cycle writes the message anew, so the encoding that one write chose is what the
    // next one reads. The text must not be encoded twice on the way.
    for (int cycle = 0; cycle < 3; ++cycle) {
        loadText(m, putText(m));
        QCOMPARE(m.Subject(), QStringLiteral("Grüße"));
        m.setActionFlags(mailFlagDecode | mailFlagToText);
        m.setAction(mailActionDecodePart);
        QCOMPARE(m.MessageText(), QStringLiteral("Süße aus Köln\r\n"));
        markChanged(m);
    }
    // A caller's own text beyond Latin-1 is taken as UTF-8.
    loadText(m, QStringLiteral("Subject: \u20ac and \u00e9\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n\u20ac\r\n"));
    QCOMPARE(m.Subject(), QStringLiteral("\u20ac and \u00e9"));
}

void TestMailMime::messageBytesOfText_data()
{
    // The text is read several characters at a time: a character beyond Latin-1 is
    // put at every place of a block and in the tail after the last whole block.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    // All 256 codes fit Latin-1, so each character must give exactly its own byte, including those
    // at 0x80 and above.
    QTest::newRow("every byte") << QString::fromLatin1(all) << all;
    QTest::newRow("empty") << QString() << QByteArray();
    const QString base = QStringLiteral("Subject: caf\u00e9 \u00ff\r\n\r\nbod"); // 23 with the euro: 5 blocks and 3
    // With blocks of four characters, the places 0 to 7 cover each position in the first two
    // blocks. The last three are 20, 21 and 22, the tail of the 23 characters that no whole block
    // covers.
    for (int at : { 0, 1, 2, 3, 4, 5, 6, 7, int(base.size()) - 2, int(base.size()) - 1, int(base.size()) }) {
        QString text = base;
        text.insert(at, QChar(0x20ac));
        // One character beyond Latin-1 switches the whole text to UTF-8, so the é and ÿ in the
        // base must become two bytes each, even where they stand before the euro sign.
        QTest::newRow(qPrintable(QStringLiteral("euro at %1").arg(at))) << text << text.toUtf8();
    }
    // The first character past Latin-1, alone in a text shorter than one block: a test against any
    // higher limit would miss it.
    QTest::newRow("U+0100 alone") << QStringLiteral("\u0100") << QByteArray("\xc4\x80");
}

void TestMailMime::messageBytesOfText()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(MailControl::MessageBytes(text), bytes);
}

void TestMailMime::headerBlockRunningIntoText()
{
    MailControl m;
    loadText(m, QStringLiteral("From: a@b\nSubject: s\nline one\nline two\n\nrest"));
    QCOMPARE(m.Subject(), QStringLiteral("s"));
    // The headers end at the first line that does not have the form of a header, even with no
    // blank line there. That line and all that follow are body, so nothing is taken for a header
    // or dropped.
    QCOMPARE(m.HeadersCount(), 2);
    QVERIFY2(m.Body(0).startsWith(QLatin1String("line one\r\nline two\r\n\r\nrest")), qPrintable(m.Body(0)));
    // Written anew, the lines stay in the body.
    markChanged(m);
    loadText(m, putText(m));
    QVERIFY2(m.Body(0).contains(QLatin1String("line one\r\nline two\r\n\r\nrest")), qPrintable(m.Body(0)));
    QCOMPARE(m.Subject(), QStringLiteral("s"));
    // A first line that is no header line makes it all body.
    loadText(m, QStringLiteral("just text: with a colon later\r\nSubject: not a header\r\n"));
    QCOMPARE(m.HeadersCount(), 0);
    QVERIFY(m.Body(0).contains(QLatin1String("Subject: not a header")));
}

void TestMailMime::unwrappableParameterName_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<int>("length");
    // A parameter name cannot be broken over lines. At these lengths it nearly fills a line of 78
    // on its own: a blank, 73 characters and "=" make 75, which leaves hardly any room for a value
    // that needs encoding or folding.
    for (const int n : { 69, 70, 71, 72, 73 }) {
        QTest::addRow("content-type %d", n) << "Content-Type: text/plain; %1=\xc3\xa9" << n;
        QTest::addRow("disposition %d", n) << "Content-Disposition: attachment; %1=\"a long value with blanks in it, long enough to wrap\"" << n;
    }
}

void TestMailMime::unwrappableParameterName()
{
    QFETCH(QString, header);
    QFETCH(int, length);
    const QString name(length, QLatin1Char('a'));
    MailControl m;
    loadText(m, QString::fromLatin1(header.arg(name).toUtf8() + "\r\n\r\nx\r\n"));
    QCOMPARE(putText(m), QString::fromLatin1(header.arg(name).toUtf8() + "\r\n\r\nx\r\n"));
    markChanged(m);
    const QString written = putText(m); // returns, and in bounded size
    // The input is under 200 characters, so 2000 leaves ample room for encoding while catching a
    // writer that keeps adding folds without getting ahead.
    QVERIFY(written.size() < 2000);
    QVERIFY(isAscii(written));
    // Written through the members, too.
    m.setContentParameters(name + QStringLiteral("=\"\u00e9\u00e9\""));
    m.setContentDisposition(QStringLiteral("attachment; ") + name + QStringLiteral("=\"\u00e9 and more text to wrap over the line\""));
    QVERIFY(putText(m).size() < 2000);
}

void TestMailMime::addressWithoutAddressKeepsItsLine()
{
    MailControl m;
    loadText(m, QString::fromLatin1("To: J\xc3\xb6rg <\r\nSubject: hi\r\n\r\nbody\r\n"));
    markChanged(m);
    loadText(m, putText(m));
    QCOMPARE(m.Subject(), QStringLiteral("hi"));
    // An opened angle bracket with no address behind it cannot be read as an address. The text
    // must be kept whole, and the subject after it must not be drawn into the address line.
    QCOMPARE(m.To(), QStringLiteral("Jörg <"));

    loadText(m, QStringLiteral("Subject: hi\r\n\r\nbody\r\n"));
    m.setTo(QStringLiteral("Jörg <"));
    // The same broken form goes in by the other way, as a complete header line, and must be
    // treated like the member.
    m.setHeaders(m.HeadersCount(), QStringLiteral("Cc: Ann <"));
    const QString text = putText(m);
    QVERIFY(isAscii(text));
    loadText(m, text);
    QCOMPARE(m.Subject(), QStringLiteral("hi"));
    QCOMPARE(m.To(), QStringLiteral("Jörg <"));
    QCOMPARE(m.Cc(), QStringLiteral("Ann <"));
    // Subject, To and Cc: neither broken line was split in two or lost, and the write added none
    // of its own.
    QCOMPARE(m.HeadersCount(), 3);
}

void TestMailMime::secondContentTypeKeepsBoundary()
{
    MailControl m;
    // The first type line has a name with an 8-bit byte and no boundary; the second has the
    // boundary. The parts can be found only if the second one is used, and the rewritten message
    // must still carry its boundary.
    loadText(m, QString::fromLatin1("Subject: two types\r\nMIME-Version: 1.0\r\n"
                                    "Content-Type: multipart/mixed; name=\"\xe9\"\r\n"
                                    "Content-Type: multipart/mixed; boundary=\"bb\"\r\n\r\n"
                                    "--bb\r\nContent-Type: text/plain\r\n\r\none\r\n"
                                    "--bb\r\nContent-Type: text/plain\r\n\r\ntwo\r\n--bb--\r\n"));
    QCOMPARE(walkMessage(m), QStringLiteral("multipart/mixed[text/plain,text/plain]"));
    QCOMPARE(m.ContentParameters(), QStringLiteral("boundary=\"bb\""));
    markChanged(m);
    const QString text = putText(m);
    // A missing value that is printed as text would show up like this in the written headers.
    QVERIFY2(!text.contains(QLatin1String("(null)")), qPrintable(text));
    QVERIFY(isAscii(text));
    loadText(m, text);
    QCOMPARE(walkMessage(m), QStringLiteral("multipart/mixed[text/plain,text/plain]"));
}

void TestMailMime::writtenFormIsSevenBit_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shape");
    // Where this is empty, only the written form and the shape are checked, and the decoded
    // content is not.
    QTest::addColumn<QString>("decodedPart0");
    QTest::newRow("8-bit Received line")
        << QByteArray("Received: from h\xe9te (h\xe9te [10.0.0.1]) by mx; Thu, 23 Jul 1998 14:05:33 -0400\r\n"
                      "Subject: r\r\n\r\nbody\r\n") << "text/plain" << "";
    QTest::newRow("8-bit header name") << QByteArray("X-N\xe9me: v\r\nSubject: n\r\n\r\nbody\r\n") << "text/plain" << "";
    QTest::newRow("8-bit preamble and epilogue") << receivedForm("multipart with 8-bit preamble")
                                                 << "multipart/mixed[text/plain]" << "t\u00e9xt";
    // The two bytes after the base64 text are outside its alphabet. They must be left out on
    // writing, and the content must still decode to "hello".
    QTest::newRow("base64 holding 8-bit")
        << QByteArray("Subject: b\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                      "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                      "aGVsbG8=\xff\xfe\r\n--b--\r\n") << "multipart/mixed[application/octet-stream]" << "hello";
    // Raw 8-bit bytes have no place in quoted-printable, but here they stand beside encoded ones.
    // Each counts as itself, so the raw E9 and the written =E9 both give é.
    QTest::newRow("quoted-printable holding 8-bit")
        << QByteArray("Subject: q\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                      "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                      "caf\xe9 =E9t=E9\r\n--b--\r\n") << "multipart/mixed[text/plain]" << "café été";
    // Other programs write base64 or text in lines far over the 998 that SMTP takes.
    const QByteArray longBase64 = QByteArray(1500, 'x').toBase64();
    // Breaking a line of plain text would change the text, so this part needs another transfer
    // encoding. The decoded form must still be a single line of 2500 characters.
    const QByteArray longText(2500, 'y');
    QTest::newRow("base64 in one long line")
        << QByteArray("Subject: l\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                      "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n")
               + longBase64 + "\r\n--b--\r\n"
        << "multipart/mixed[application/octet-stream]" << QString(1500, QLatin1Char('x'));
    // The long line is two levels down, inside the forwarded message. Looking only at the parts of
    // the outer message would leave it too long.
    QTest::newRow("long base64 line in a forwarded message")
        << QByteArray("Subject: f\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\n"
                      "Content-Type: text/plain\r\n\r\nsee below\r\n--o\r\nContent-Type: message/rfc822\r\n\r\n"
                      "Subject: inner\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=i\r\n\r\n--i\r\n"
                      "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n")
               + longBase64 + "\r\n--i--\r\n\r\n--o--\r\n"
        << "multipart/mixed[text/plain,message/rfc822]" << "see below";
    QTest::newRow("single-part base64 in one long line")
        << QByteArray("Subject: s\r\nMIME-Version: 1.0\r\nContent-Type: application/octet-stream\r\n"
                      "Content-Transfer-Encoding: base64\r\n\r\n") + longBase64 + "\r\n"
        << "application/octet-stream" << "";
    QTest::newRow("7bit text line over 998")
        << QByteArray("Subject: t\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                      "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\n")
               + longText + "\r\n--b--\r\n"
        << "multipart/mixed[text/plain]" << QString::fromLatin1(longText);
}

void TestMailMime::writtenFormIsSevenBit()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shape);
    QFETCH(QString, decodedPart0);
    MailControl m;
    loadText(m, QString::fromLatin1(bytes));
    markChanged(m);
    const QString text = putText(m);
    QVERIFY2(isAscii(text), qPrintable(text));
    QVERIFY(bareLineEnds(text.toLatin1()).isEmpty());
    // Split at the whole CR LF, so the sizes are without line ends and the limit is 998 itself.
    qsizetype longest = 0;
    for (const QStringView line : QStringView(text).split(QStringLiteral("\r\n")))
        longest = std::max(longest, line.size());
    QVERIFY2(longest <= 998, qPrintable(QString::number(longest)));
    loadText(m, text);
    QCOMPARE(walkMessage(m), shape);
    if (!decodedPart0.isEmpty()) {
        // With the form in order, the content is checked as well: a writer could easily reach 7
        // bits by dropping characters.
        openPart(m, 0);
        m.setActionFlags(mailFlagDecode | mailFlagToText);
        m.setAction(mailActionDecodePart);
        QCOMPARE(m.MessageText(), decodedPart0);
    }
}

void TestMailMime::binaryPartKeepsItsBytes_data()
{
    // Content-Transfer-Encoding binary: bytes, not lines, even when all are ASCII.
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("lone LFs") << QByteArray("a\nb\nc\n");
    QTest::newRow("lone CR") << QByteArray("a\rb");
    QTest::newRow("CR LF and lone LF") << QByteArray("a\r\nb\n");
}

void TestMailMime::binaryPartKeepsItsBytes()
{
    QFETCH(QByteArray, content);
    // The CR LF ahead of the closing boundary belongs to that boundary. Content "a\nb\nc\n" must
    // therefore come back with its own last LF and without the pair that follows it.
    const QByteArray bytes = "Subject: b\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                             "Content-Type: text/plain\r\n\r\nsee the file\r\n--b\r\n"
                             "Content-Type: application/octet-stream; name=\"f.bin\"\r\n"
                             "Content-Disposition: attachment; filename=\"f.bin\"\r\n"
                             "Content-Transfer-Encoding: binary\r\n\r\n" + content + "\r\n--b--\r\n";
    MailControl m;
    loadText(m, QString::fromLatin1(bytes));
    openPart(m, 1);
    QCOMPARE(savePart(m, tmp_.path()), content);
    closePart(m);
    // Changed (a forward, a reply) and written twice, the file is the same.
    for (int round = 0; round < 2; ++round) {
        markChanged(m);
        const QString text = putText(m);
        QVERIFY(bareLineEnds(text.toLatin1()).isEmpty());
        loadText(m, text);
        openPart(m, 1);
        QCOMPARE(savePart(m, tmp_.path()), content);
        closePart(m);
    }
}

void TestMailMime::uuencodedPartDecodesWhole_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("crlf");
    // A full uuencode line holds 45 bytes. 45 * 1024 ends exactly on a full line, while 1024 is 22
    // full lines and 34 bytes over. The larger sizes show a decoder that stops or slips partway
    // through.
    for (const int size : { 1024, 45 * 1024, 64 * 1024, 1024 * 1024 })
        for (const bool crlf : { true, false })
            QTest::addRow("%d bytes, %s", size, crlf ? "CRLF" : "LF") << size << crlf;
}

void TestMailMime::uuencodedPartDecodesWhole()
{
    QFETCH(int, size);
    QFETCH(bool, crlf);
    QByteArray data(size, Qt::Uninitialized);
    // A fixed start makes the same bytes on every run, so a failure can be repeated. The top byte
    // is used because the low bits of such a generator repeat after a few steps.
    quint32 x = 12345;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    const QString file = tmp_.filePath(QStringLiteral("data.bin"));
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    MailControl m;
    loadText(m, QStringLiteral("From: a@example.org\r\nSubject: uu\r\n\r\nSee the file.\r\n"));
    // The message has only its text so far. Inserting at 1 makes it a multipart with the text as
    // part 0 and the file behind it.
    m.setPartIndex(1);
    m.setAction(mailActionInsertPart);
    m.setAction(mailActionOpenPart);
    m.setEncoding(QStringLiteral("x-uuencode"));
    m.setSourceFile(file);
    m.setAction(mailActionEncodePart);
    m.setAction(mailActionClosePart);
    QByteArray text = putText(m).toLatin1();
    QVERIFY(text.contains("Content-Transfer-Encoding: x-uuencode"));
    // Mail kept in files often has LF alone. The uuencoded lines must decode the same way with
    // either line end.
    if (!crlf)
        text.replace("\r\n", "\n");
    loadText(m, QString::fromLatin1(text));
    QCOMPARE(m.PartCount(), 2);
    openPart(m, 1);
    QCOMPARE(m.Encoding(), QStringLiteral("x-uuencode"));
    const QByteArray saved = savePart(m, tmp_.path());
    QCOMPARE(saved.size(), data.size());
    if (saved != data) {
        // The sizes have just been compared as equal and the contents differ, so this loop stops
        // inside the data, and the message names the first wrong byte.
        qsizetype at = 0;
        while (saved[at] == data[at])
            ++at;
        QFAIL(qPrintable(QStringLiteral("differs from byte %1").arg(at)));
    }
    m.setActionFlags(mailFlagDecode | mailFlagToText);
    m.setAction(mailActionDecodePart);
    // Decoded to text, this content has one character per byte, so toLatin1 must return the
    // original bytes here too.
    QCOMPARE(m.MessageText().toLatin1(), data);
}

// ------------------------------------------------------------------ servers

void TestMailMime::partHeaderRunningIntoBody_data()
{
    // Some signing tools and gateways write a part's first body line straight
    // after its header lines.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("decoded");
    // The first part is well formed, and the text stops right after the second boundary line. Each
    // row adds its own headers and body there, so what is tested is always part 1.
    const QByteArray head = "Subject: p\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                            "--b\r\nContent-Type: text/plain\r\n\r\nfirst\r\n--b\r\n";
    QTest::newRow("text line after the type") << head + "Content-Type: text/plain\r\nSigned text.\r\nMore text.\r\n--b--\r\n"
                                              << "text/plain" << QByteArray("Signed text.\r\nMore text.");
    // With no header the part has the default type, and its first line must not be lost as a
    // broken header.
    QTest::newRow("no header at all") << head + "Just text, no header.\r\n--b--\r\n" << "text/plain"
                                      << QByteArray("Just text, no header.");
    // The base64 line has no colon, so it ends the headers. It must still be decoded by the
    // encoding that stands above it.
    QTest::newRow("base64 straight after the headers")
        << head + "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\naGVsbG8gd29ybGQ=\r\n--b--\r\n"
        << "application/octet-stream" << QByteArray("hello world");
    QTest::newRow("LF line ends") << QByteArray(head + "Content-Type: text/plain\r\nSigned text.\r\n--b--\r\n").replace("\r\n", "\n")
                                  << "text/plain" << QByteArray("Signed text.");
}

void TestMailMime::partHeaderRunningIntoBody()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, type);
    QFETCH(QByteArray, decoded);
    MailControl m;
    loadText(m, QString::fromLatin1(bytes));
    QCOMPARE(m.PartCount(), 2);
    openPart(m, 1);
    QCOMPARE(typeOf(m), type);
    // The comparison leaves out blanks and line ends at either end, so it fixes the content and
    // not how the last line ends.
    QCOMPARE(savePart(m, tmp_.path()).trimmed(), decoded);
    // Unchanged it is written as read; changed, the lines stay the part's body.
    closePart(m);
    QCOMPARE(putText(m).toLatin1(), bytes);
    // Written anew, the part gets a proper separation between headers and body. The count, the
    // type and the decoded content must all stay the same.
    markChanged(m);
    loadText(m, putText(m));
    QCOMPARE(m.PartCount(), 2);
    openPart(m, 1);
    QCOMPARE(typeOf(m), type);
    QCOMPARE(savePart(m, tmp_.path()).trimmed(), decoded);
}

void TestMailMime::decodedNamesWithSpecialsAreQuoted_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("read");
    // The decoded name contains a quote. A bare quote would open a quoted string in the address,
    // so the name is quoted and the quote inside it is escaped.
    QTest::newRow("quote") << QByteArray("=?utf-8?q?foo_=22_bar?= <test@mail.net>") << "\"foo \\\" bar\" <test@mail.net>";
    QTest::newRow("backslash") << QByteArray("=?utf-8?q?a=5Cb?= <test@mail.net>") << "\"a\\\\b\" <test@mail.net>";
    // A comma separates addresses. If the decoded name were left unquoted, the one person would
    // read as two, so the quotes go round the name while the comma before the second address stays
    // outside.
    QTest::newRow("comma, and a second address")
        << QByteArray("=?utf-8?q?M=C3=BCller=2C_J=C3=BCrgen?= <j@example.de>, b@example.net")
        << "\"M\u00fcller, J\u00fcrgen\" <j@example.de>, b@example.net";
    // The counter-example: a name with no special character is given without quotes, even when it
    // has to be encoded for sending.
    QTest::newRow("no special") << QByteArray("=?utf-8?q?J=C3=BCrgen?= <j@example.de>") << "J\u00fcrgen <j@example.de>";
}

void TestMailMime::decodedNamesWithSpecialsAreQuoted()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, read);
    MailControl m;
    loadText(m, QString::fromLatin1("From: " + raw + "\r\nTo: " + raw + "\r\nSubject: q\r\n\r\nbody\r\n"));
    QCOMPARE(m.From(), read);
    QCOMPARE(m.To(), read);
    // What a reply writes back reads as the same people.
    MailControl reply;
    loadText(reply, QString());
    reply.setTo(m.From());
    loadText(reply, putText(reply));
    QCOMPARE(reply.To(), read);
}

namespace {

// Sets a header line by its name: the line of that name is replaced, or one added.
void setLine(MailControl& m, const QString& line)
{
    const QString name = line.section(QLatin1Char(':'), 0, 0);
    // The names are compared without case, and only the first match is replaced. Setting the same
    // line again therefore does not add one, unlike markChanged, and a second write can be
    // compared with the first in full.
    for (int i = 0; i < m.HeadersCount(); ++i)
        if (m.Headers(i).section(QLatin1Char(':'), 0, 0).compare(name, Qt::CaseInsensitive) == 0) {
            m.setHeaders(i, line);
            return;
        }
    m.setHeaders(m.HeadersCount(), line);
}

QStringList headerList(MailControl& m)
{
    QStringList lines;
    for (int i = 0; i < m.HeadersCount(); ++i)
        lines += m.Headers(i);
    return lines;
}

// Every RFC 2047 word of the text: at most 75 characters, and its payload whole
// characters of its charset on its own.
QStringList badEncodedWords(const QString& text)
{
    QStringList bad;
    // The three groups are the charset, the letter B or Q, and the payload, which can hold neither
    // a question mark nor a blank.
    static const QRegularExpression word(QStringLiteral("=\\?([^?\\s]+)\\?([bBqQ])\\?([^?\\s]*)\\?="));
    for (auto it = word.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch w = it.next();
        if (w.capturedLength() > 75)
            bad += QStringLiteral("%1 characters: %2").arg(w.capturedLength()).arg(w.captured());
        // The check below works with UTF-8, so a word in another charset is checked for its length
        // only.
        if (w.captured(1).compare(QLatin1String("utf-8"), Qt::CaseInsensitive) != 0)
            continue;
        QByteArray payload;
        if (w.captured(2).compare(QLatin1String("b"), Qt::CaseInsensitive) == 0)
            payload = QByteArray::fromBase64(w.captured(3).toLatin1());
        else
            payload = QByteArray::fromPercentEncoding(w.captured(3).toLatin1().replace('_', ' '), '=');
        // A word that ends inside a character cannot be decoded whole: the bytes E6 97 out of E6
        // 97 A5 turn into the replacement character, which is written as EF BF BD. Going to text
        // and back then gives other bytes.
        if (QString::fromUtf8(payload).toUtf8() != payload)
            bad += QStringLiteral("split character: ") + w.captured();
    }
    return bad;
}

} // namespace

void TestMailMime::changedMessageWrittenStably_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("change");   // a header line set by its name
    QTest::addColumn<QStringList>("holds"); // header lines the written message has
    // These characters take three bytes each in UTF-8 and there is no blank among them. The
    // subject needs several encoded words, and their ends have to fall between characters.
    const QString japanese = QStringLiteral("\u65e5\u672c\u8a9e\u306e\u4ef6\u540d\u304c\u9577\u3044\u3068\u304d\u306b"
                                            "\u7b26\u53f7\u5316\u3055\u308c\u305f\u8a9e\u304c\u9577\u3059\u304e\u308b"
                                            "\u3053\u3068\u304c\u3042\u308b\u306e\u3067\u5206\u3051\u3066\u66f8\u304f"
                                            "\u5fc5\u8981\u304c\u3042\u308b");
    const QByteArray plain = "From: a@example.org\r\nSubject: s\r\n\r\nbody\r\n";
    QTest::newRow("Japanese subject") << plain << QStringLiteral("Subject: ") + japanese << QStringList();
    // Plain ASCII needs no encoding, but 1100 characters without a blank cannot be folded and
    // exceed 998. The writer has to find another way to break the line and still return the same
    // subject.
    QTest::newRow("long ASCII subject without blanks") << plain << QStringLiteral("Subject: ") + QString(1100, QLatin1Char('a'))
                                                       << QStringList();
    // One repeat is 4 + 1 + 2 + 2 = 9 bytes of UTF-8, so characters of three different lengths
    // pass the point where a word has to end.
    QTest::newRow("emoji and accents without blanks")
        << plain << QStringLiteral("Subject: ") + QString(QStringLiteral("\U0001F600e\u0301\u00e9")).repeated(12) << QStringList();
    // The length is given because of the NUL. The NUL is dropped and its neighbours join to "xy",
    // and the To line after it must still be found.
    QTest::newRow("NUL in a header value") << QByteArray("Subject: x\0y\r\nTo: b@c.d\r\n\r\nbody\r\n", 33)
                                           << "X-Changed: yes" << QStringList({"To: b@c.d", "Subject: xy"});
    QTest::newRow("lone CR in a header value") << QByteArray("Subject: a\rb\r\nTo: b@c.d\r\n\r\nbody\r\n") << "X-Changed: yes"
                                               << QStringList({"Subject: ab", "To: b@c.d"});
    // The text stops in the middle of the headers. The added line has to start on a line of its
    // own and not run on from the value before it.
    QTest::newRow("last header line without line end") << QByteArray("Subject: s\r\nX-Last: v") << "X-H5: 1"
                                                       << QStringList({"X-Last: v", "X-H5: 1"});
    QTest::newRow("8-bit byte in a media type")
        << QByteArray("Subject: t\r\nMIME-Version: 1.0\r\nContent-Type: multipar\xfft/mixed; boundary=\"b\"\r\n\r\n"
                      "--b\r\nContent-Type: text/plain\r\n\r\none\r\n--b\r\nContent-Type: text/plain\r\n\r\ntwo\r\n--b--\r\n")
        << "X-Changed: yes" << QStringList();
    const QByteArray outer = "Subject: f\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"o\"\r\n\r\n"
                             "--o\r\nContent-Type: text/plain\r\n\r\nsee below\r\n--o\r\nContent-Type: message/rfc822\r\n\r\n";
    // The inner message is only headers, and the outer boundary follows at once. The writer must
    // neither lose the last header nor add a little more on each write.
    QTest::newRow("embedded message without a blank line after its headers")
        << outer + "Subject: inner\r\nFrom: c@example.com\r\n--o--\r\n" << "X-Changed: yes" << QStringList();
    QTest::newRow("empty embedded message") << outer + "--o--\r\n" << "X-Changed: yes" << QStringList();
    // Nothing ends here: not the header line, not the inner message, and not the outer multipart,
    // whose closing boundary is absent.
    QTest::newRow("embedded message whose last header line has no line end") << outer + "Subject: inner" << "X-Changed: yes"
                                                                              << QStringList();
    QTest::newRow("embedded message in LF text")
        << QByteArray(outer + "Subject: inner\r\nFrom: c@example.com\r\n--o--\r\n").replace("\r\n", "\n") << "X-Changed: yes"
        << QStringList();
    QTest::newRow("embedded message with a body") << outer + "Subject: inner\r\n\r\ninner text\r\n--o--\r\n" << "X-Changed: yes"
                                                  << QStringList();
}

void TestMailMime::changedMessageWrittenStably()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, change);
    QFETCH(QStringList, holds);
    MailControl m;
    loadText(m, QString::fromLatin1(bytes));
    // Taken before the change, as the structure that the written text must give when it is loaded
    // again.
    const QString held = walkMessage(m);
    setLine(m, change);
    // Everything after the first colon, so a colon within the value is kept. The blank after the
    // header name is trimmed off.
    const QString changedValue = change.section(QLatin1Char(':'), 1).trimmed();
    const QString first = putText(m);
    QVERIFY2(isAscii(first), qPrintable(first));
    QVERIFY2(bareLineEnds(first.toLatin1()).isEmpty(), qPrintable(first));
    QVERIFY2(badEncodedWords(first).isEmpty(), qPrintable(badEncodedWords(first).join(QLatin1Char('\n'))));
    for (const QStringView line : QStringView(first).split(QStringLiteral("\r\n")))
        QVERIFY2(line.size() <= 998, qPrintable(line.left(80).toString()));

    // Changed once more as it stands, it writes the same text.
    setLine(m, change);
    // Setting a line to the value it already has still counts as a change and has the message
    // written anew, and that must give the same text.
    QCOMPARE(putText(m), first);

    // What the control held is what it wrote.
    loadText(m, first);
    QCOMPARE(walkMessage(m), held);
    const QStringList lines = headerList(m);
    for (const QString& line : holds)
        QVERIFY2(lines.contains(line), qPrintable(lines.join(QLatin1Char('\n'))));
    // For the subject rows the decoded member is compared too. Short lines and whole characters
    // alone would not show a blank added or lost where two encoded words meet.
    if (change.startsWith(QLatin1String("Subject:")))
        QCOMPARE(m.Subject(), changedValue);

    // The same change once more writes the same text.
    setLine(m, change);
    // This time the change is made on the text read back. If the result is the same again, a
    // message can be stored, loaded and changed any number of times without growing or drifting.
    const QString second = putText(m);
    QCOMPARE(second, first);
    loadText(m, second);
    QCOMPARE(headerList(m), lines);
    QCOMPARE(walkMessage(m), held);
}

QUILLET_TEST_MAIN(TestMailMime)
#include "tst_mailmime.moc"
