// Header words and charsets as real mail writes them: RFC 2047 words decoded whole
// (also where GMime 3.2.13 cuts adjacent words short), text parts read in the
// charset they declare (also 7-bit charsets), and the text helpers usable before
// any mail control exists.
#include "TestMain.h"

#include "platform/mail/MailControl.h"
#include "platform/mail/MimeText.h"
#include "retrieve/ReceivedHeaders.h"

#include <QtTest>

namespace {

// Loads a raw message into the control. Each byte becomes the character of the same value, so 0xFC
// travels as U+00FC and no charset is chosen before the control parses the message. The action is
// set last because it works on the flags and text set before it.
void loadBytes(MailControl& m, const QByteArray& bytes)
{
    m.setActionFlags(mailFlagFromText);
    m.setMessageText(QString::fromLatin1(bytes));
    m.setAction(mailActionGet);
}

// Strips every trailing CR and LF in any mix, so a comparison does not depend on how the control
// ends its last line. No expected text in this file ends in a line break of its own.
QString withoutLineEnd(QString s)
{
    while (s.endsWith(QLatin1Char('\n')) || s.endsWith(QLatin1Char('\r')))
        s.chop(1);
    return s;
}

// Needs a message already loaded by loadBytes. The flags set here replace the ones used for
// loading, and the result comes back through the same text property that held the raw message.
QString decodedText(MailControl& m)
{
    m.setActionFlags(mailFlagDecode | mailFlagToText);
    m.setAction(mailActionDecodePart);
    return m.MessageText();
}

// A 200-character Cyrillic text as base64 words of 30 bytes each: most words end
// inside a two-byte character.
QByteArray splitWords(const QString& text, const char* charset, int bytesPerWord)
{
    const QByteArray bytes = text.toUtf8();
    QByteArrayList words;
    // Cuts by bytes, not characters. With 7 bytes per word, a text of three-byte characters gives
    // a first word holding two characters and one byte of the third, which cannot be decoded
    // alone.
    for (qsizetype i = 0; i < bytes.size(); i += bytesPerWord)
        words += "=?" + QByteArray(charset) + "?B?" + bytes.mid(i, bytesPerWord).toBase64() + "?=";
    // Words are joined as folded header lines. The line break and blank between two encoded words
    // are not part of the text and must vanish on decoding.
    return words.join("\r\n ");
}

QString cyrillic200()
{
    QString s;
    const QString word = QStringLiteral("Привет мир ");
    // Each round adds 11 characters, so the loop ends at 209 and the cut to 200 falls after "Пр".
    // The expected text thus does not end in a blank that header parsing could drop.
    while (s.size() < 200)
        s += word;
    return s.left(200);
}

} // namespace

class TestMimeText : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs the slots in the order declared here. This one must stay first, because the
    // later tests create mail controls.
    void helpersWorkBeforeAnyControl();
    void encodedWordsDecodeWhole_data();
    void encodedWordsDecodeWhole();
    void displayNamesDecodeWholeAndQuoted_data();
    void displayNamesDecodeWholeAndQuoted();
    void textInDeclaredCharset_data();
    void textInDeclaredCharset();
};

void TestMimeText::helpersWorkBeforeAnyControl()
{
    // No MailControl has been made in this process yet.
    QCOMPARE(MimeText::decodeHeaderText("=?UTF-8?B?SGVsbG8=?="), QStringLiteral("Hello"));
    QVERIFY(MimeText::parseDate(QStringLiteral("Thu, 23 Jul 1998 14:05:33 -0400")).has_value());
    // The hour and minute stay as the header wrote them, whatever the offset, and the seconds are
    // dropped. The weekday that the date above carries may be absent.
    QCOMPARE(MailStuff::FormatDate(QStringLiteral("23 Jul 1998 14:05:33 +0200")), QStringLiteral("07/23/98     14:05"));
    QCOMPARE(MimeText::decodeBytes("\xd6\xd0\xce\xc4", "gb2312"), QStringLiteral("中文"));
}

void TestMimeText::encodedWordsDecodeWhole_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("subject");
    // RFC 2047, section 8
    QTest::newRow("rfc 2047: one word") << QByteArray("(=?ISO-8859-1?Q?a?=)") << "(a)";
    QTest::newRow("rfc 2047: word and text") << QByteArray("(=?ISO-8859-1?Q?a?= b)") << "(a b)";
    QTest::newRow("rfc 2047: two words") << QByteArray("(=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=)") << "(ab)";
    QTest::newRow("rfc 2047: two blanks") << QByteArray("(=?ISO-8859-1?Q?a?=  =?ISO-8859-1?Q?b?=)") << "(ab)";
    QTest::newRow("rfc 2047: folded") << QByteArray("(=?ISO-8859-1?Q?a?=\r\n    =?ISO-8859-1?Q?b?=)") << "(ab)";
    QTest::newRow("rfc 2047: underscore") << QByteArray("(=?ISO-8859-1?Q?a_b?=)") << "(a b)";
    // The blank in the result comes from the underscore in the second word, since the blank
    // between the two words is dropped.
    QTest::newRow("rfc 2047: two charsets") << QByteArray("(=?ISO-8859-1?Q?a?= =?ISO-8859-2?Q?_b?=)") << "(a b)";
    QTest::newRow("adjacent padded B") << QByteArray("=?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IHdvcmxk?=") << "Hello world";
    // The same text as the row above without the closing "=" of the first word, so missing padding
    // must not lose or garble the last byte.
    QTest::newRow("adjacent unpadded B") << QByteArray("=?UTF-8?B?SGVsbG8?= =?UTF-8?B?IHdvcmxk?=") << "Hello world";
    QTest::newRow("adjacent Q") << QByteArray("=?utf-8?q?Caf=C3=A9?= =?utf-8?q?_cr=C3=A8me?=") << "Café crème";
    QTest::newRow("B then Q") << QByteArray("=?UTF-8?B?SGVsbG8=?= =?UTF-8?Q?_w=C3=B6rld?=") << "Hello wörld";
    // Each word is read in its own charset, so bytes may be joined across words only where the
    // charset is the same.
    QTest::newRow("mixed charsets") << QByteArray("=?ISO-8859-1?Q?caf=E9?= =?UTF-8?B?IOKCrA==?= =?KOI8-R?B?8NLJ18XU?=")
                                    << "café €Привет";
    // Blanks next to plain text are kept; only those between two encoded words are dropped.
    QTest::newRow("word, text, word") << QByteArray("Re: =?UTF-8?B?SGVsbG8=?= and =?UTF-8?B?d29ybGQ=?=!") << "Re: Hello and world!";
    // é is the two bytes C3 A9 in UTF-8, and here and in the next row the first word ends after
    // C3. Decoding word by word would give two broken characters, so the bytes have to be joined
    // before the charset is applied.
    QTest::newRow("B split inside a character") << QByteArray("=?UTF-8?B?Y2Fmww==?= =?UTF-8?B?qQ==?=") << "café";
    QTest::newRow("Q split inside a character") << QByteArray("=?UTF-8?Q?caf=C3?= =?UTF-8?Q?=A9?=") << "café";
    QTest::newRow("200 Cyrillic characters") << splitWords(cyrillic200(), "UTF-8", 30) << cyrillic200();
    // 18 characters make 54 bytes, hence eight words. Of the seven cuts only those at bytes 21 and
    // 42 fall between characters.
    QTest::newRow("CJK in many words") << splitWords(QStringLiteral("日本語の件名がとても長い場合のテスト"), "utf-8", 7)
                                       << "日本語の件名がとても長い場合のテスト";
    // FC DF is not valid UTF-8, so the bytes must be read as Western text. The literal is split
    // before "e" because the hex escape would otherwise take it in as a digit.
    QTest::newRow("raw 8-bit, no words") << QByteArray("Gr\xfc\xdf" "e") << "Grüße";
}

void TestMimeText::encodedWordsDecodeWhole()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, subject);
    QCOMPARE(MimeText::decodeHeaderText(raw), subject);
    MailControl m;
    // The folded rows stay inside their header because each continuation line starts with a blank.
    loadBytes(m, "Subject: " + raw + "\r\nContent-Description: " + raw + "\r\n\r\nbody\r\n");
    QCOMPARE(m.Subject(), subject);
    QCOMPARE(m.ContentDescription(), subject);
}

void TestMimeText::displayNamesDecodeWholeAndQuoted_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QStringList>("mailboxes"); // what a reply would go to
    // The name is cut between "Ива" and "н Петров", so keeping the blank between the words would
    // show as a gap inside the first name.
    QTest::newRow("split name") << QByteArray("=?UTF-8?B?0JjQstCw?= =?UTF-8?B?0L0g0J/QtdGC0YDQvtCy?= <ivan@example.ru>")
                                << "Иван Петров <ivan@example.ru>" << QStringList { "ivan@example.ru" };
    // The comma appears only after decoding. Without the added quotes the shown text would read as
    // two recipients.
    QTest::newRow("comma in a decoded name") << QByteArray("=?utf-8?q?The_=C3=89ric=2C_Himself?= <foo@example.com>")
                                             << "\"The Éric, Himself\" <foo@example.com>" << QStringList { "foo@example.com" };
    // Quotes inside the name are escaped, and "<boss>" must stay within the quoted name so that it
    // is not taken for the address. The plain second address gets no quotes.
    QTest::newRow("angle brackets and quote in a name")
        << QByteArray("=?utf-8?q?Ann_=22A=22_=3Cboss=3E?= <ann@example.com>, bob@example.net")
        << "\"Ann \\\"A\\\" <boss>\" <ann@example.com>, bob@example.net" << QStringList { "ann@example.com", "bob@example.net" };
    QTest::newRow("quoted as written") << QByteArray("\"Smith, John\" <john@example.com>") << "\"Smith, John\" <john@example.com>"
                                       << QStringList { "john@example.com" };
}

void TestMimeText::displayNamesDecodeWholeAndQuoted()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, shown);
    QFETCH(QStringList, mailboxes);
    MailControl m;
    loadBytes(m, "From: " + raw + "\r\nTo: " + raw + "\r\nCc: " + raw + "\r\nSubject: s\r\n\r\nbody\r\n");
    QCOMPARE(m.From(), shown);
    QCOMPARE(m.To(), shown);
    QCOMPARE(m.Cc(), shown);
    // The shown text, written back (as a reply's recipients are), names the same people.
    MailControl reply;
    loadBytes(reply, QByteArray());
    reply.setTo(m.To());
    reply.setFrom(QStringLiteral("me@example.org"));
    reply.setActionFlags(mailFlagToText);
    reply.setAction(mailActionPut);
    MailControl again;
    // Turns characters back into bytes, the reverse of loadBytes. A name written out as bare
    // Cyrillic letters would be lost here, so the round trip also depends on how the control
    // encoded it.
    loadBytes(again, reply.MessageText().toLatin1());
    QCOMPARE(again.To(), shown);
    QStringList found;
    // Collects addresses written without angle brackets. The pieces of a quoted name cut at its
    // comma are passed over, since they hold no "@" or contain a "<".
    for (const QString& a : again.To().split(QLatin1Char(',')))
        if (a.contains(QLatin1Char('@')) && !a.trimmed().startsWith(QLatin1Char('"')) && !a.contains(QLatin1Char('<')))
            found += a.trimmed();
    const QStringList angle = again.To().split(QLatin1Char('<'));
    for (qsizetype i = 1; i < angle.size(); ++i)
        if (angle[i].contains(QLatin1Char('@')))
            found += angle[i].section(QLatin1Char('>'), 0, 0);
    // The loops find bare addresses before bracketed ones, so the Ann row yields bob first.
    // Sorting both lists leaves only the set of people to compare.
    found.sort();
    QStringList expected = mailboxes;
    expected.sort();
    QCOMPARE(found, expected);
}

void TestMimeText::textInDeclaredCharset_data()
{
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // Every byte is below 0x80, so the text looks like ASCII until the escape sequences that
    // switch to two-byte characters and back are followed. The literal is split so that "8" does
    // not join the hex escape.
    QTest::newRow("iso-2022-jp") << QByteArray("iso-2022-jp") << QByteArray("\x1b$BF|K\x5c" "8l$N%F%-%9%H\x1b(B")
                                 << "日本語のテキスト";
    QTest::newRow("shift_jis") << QByteArray("shift_jis") << QByteArray("\x93\xfa\x96{\x8c\xea") << "日本語";
    QTest::newRow("euc-kr") << QByteArray("euc-kr") << QByteArray("\xc7\xd1\xb1\xb9\xbe\xee") << "한국어";
    // The second byte of the last character is the ASCII letter "r", so bytes below 0x80 cannot be
    // treated as separate characters. The shift_jis row has the same trait with "{".
    QTest::newRow("big5") << QByteArray("big5") << QByteArray("\xa4\xa4\xa4\xe5\xa6r") << "中文字";
    QTest::newRow("gb2312") << QByteArray("gb2312") << QByteArray("\xd6\xd0\xce\xc4") << "中文";
    QTest::newRow("koi8-r") << QByteArray("koi8-r") << QByteArray("\xf0\xd2\xc9\xd7\xc5\xd4") << "Привет";
    QTest::newRow("windows-1251") << QByteArray("windows-1251") << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2") << "Привет";
    // A4 is the euro sign here but the currency sign in ISO-8859-1, so treating the two charsets
    // as one would fail.
    QTest::newRow("iso-8859-15") << QByteArray("iso-8859-15") << QByteArray("\xa4uro") << "€uro";
    // The first "-" after the encoded run only closes it and the second is text, which is why one
    // of the two remains.
    QTest::newRow("utf-7") << QByteArray("utf-7") << QByteArray("Hi Mom -+Jjo--!") << "Hi Mom -☺-!";
    QTest::newRow("utf-8") << QByteArray("utf-8") << QByteArray("Gr\xc3\xbc\xc3\x9f" "e") << "Grüße";
    QTest::newRow("unknown charset, UTF-8 bytes") << QByteArray("x-no-such-charset") << QByteArray("Gr\xc3\xbc\xc3\x9f" "e") << "Grüße";
    // 80 is the euro sign in windows-1252 and a control character in ISO-8859-1, so this row tells
    // the two apart.
    QTest::newRow("none declared, Western bytes") << QByteArray() << QByteArray("Gr\xfc\xdf" "e \x80") << "Grüße €";
}

void TestMimeText::textInDeclaredCharset()
{
    QFETCH(QByteArray, charset);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(MimeText::decodeBytes(bytes, charset), text);
    const QByteArray type = charset.isEmpty() ? QByteArray("text/plain") : "text/plain; charset=" + charset;
    // The same bytes go through three transfer encodings. The "7bit" form sends them as they are,
    // even those above 0x7F, so it also covers mail whose label does not match its content.
    const QList<QPair<QByteArray, QByteArray>> forms = {
        { "7bit", bytes + "\r\n" },
        { "base64", bytes.toBase64() + "\r\n" },
        { "quoted-printable", [&] {
              QByteArray qp;
              // The cast matters where char is signed: 0xE9 would compare as negative and be sent
              // unencoded. ESC is encoded too, as it is neither printable nor a blank.
              for (const char c : bytes)
                  qp += (uchar(c) >= 0x80 || c == '=' || c == 0x1b) ? "=" + QByteArray(1, c).toHex().toUpper() : QByteArray(1, c);
              return qp + "\r\n";
          }() },
    };
    for (const auto& [encoding, body] : forms) {
        MailControl m;
        loadBytes(m, "Subject: cs\r\nMIME-Version: 1.0\r\nContent-Type: " + type + "\r\nContent-Transfer-Encoding: " + encoding
                         + "\r\n\r\n" + body);
        QCOMPARE(withoutLineEnd(decodedText(m)), text);
        if (encoding == "7bit")
            QCOMPARE(withoutLineEnd(m.Body(0)), text); // what the viewer shows for an unencoded part
    }
}

QUILLET_TEST_MAIN(TestMimeText)
#include "tst_mimetext.moc"
