// The message viewer and the attachment buttons after a real log-in: the work
// files in temp/, the header line, the page shown, inline images, the buttons
// with their paging, and saving a part through the Save dialog.
#include "TestMain.h"
#include "tst_viewer_support.h"

#include "platform/mail/MailControl.h"

#include <QLabel>
#include <QTextLayout>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QTemporaryDir>

using namespace ViewerSupport;
using TestSupport::ScriptedDialogs;

namespace {

// %1 stands for the title and is filled in by head(). The comparisons are made byte for byte, so
// the capitals, the CRLF line ends and the break after BODY are all part of what is checked.
const QByteArray kHead = "<HTML>\r\n<Title>%1</Title>\r\n<BODY>\r\n";
const QByteArray kTail = "</BODY></HTML>\r\n";

// replace() changes the array it is called on, so it works on a copy and kHead keeps its %1 for
// the next call. The title goes in as given: a caller testing a subject with markup must pass it
// already escaped, as markupInTextIsEscaped does.
QByteArray head(const QByteArray& title) { return QByteArray(kHead).replace("%1", title); }

QByteArray expected(const QString& name) { return fileBytes(QStringLiteral(QUILLET_TEST_DATA "/mail/") + name); }

// A multipart/mixed message of a text part and one part with these header lines.
QString withPart(const QString& headers, const QString& body = QStringLiteral("content"))
{
    // The caller gives the header lines without a final line break, because the blank line that
    // ends the part header is added after them. The CRLF after the body belongs to the closing
    // delimiter and not to the content. The text is part 0 and the added part is part 1, which is
    // why captions for these messages begin with (1).
    return QStringLiteral("From: alice@example.org\r\nTo: bob@example.net\r\nSubject: one part\r\n"
                          "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                          "--b\r\nContent-Type: text/plain\r\n\r\nText.\r\n--b\r\n")
           + headers + QStringLiteral("\r\n\r\n") + body + QStringLiteral("\r\n--b--\r\n");
}

// A multipart/mixed message of a text part and `count` named attachments.
QString withAttachments(int count)
{
    // The text part comes first and takes position 0, so the files start at position 1. With a
    // count of 0 the loop adds nothing and the message is a multipart with its text alone.
    QString m = QStringLiteral("From: alice@example.org\r\nTo: bob@example.net\r\nSubject: %1 files\r\n"
                               "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                               "--b\r\nContent-Type: text/plain\r\n\r\nFiles.\r\n")
                    .arg(count);
    // Counting from 1 makes the number in the file name equal to the part number in the caption,
    // as in "(1) file1.dat". arg() fills both %1 places of the literal, so the content carries the
    // same number as the name.
    for (int i = 1; i <= count; ++i)
        m += QStringLiteral("--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
                            "filename=\"file%1.dat\"\r\n\r\ncontent %1\r\n")
                 .arg(i);
    return m + QStringLiteral("--b--\r\n");
}

// Reduces the address of the loaded page to its last component, such as "html.htm", so tests can
// tell which of the two work pages is shown without knowing the folder. An address that is not a
// local file gives an empty name.
QString pageFile(frmMain* w) { return QFileInfo(w->brwWebBrowserView->url().toLocalFile()).fileName(); }

// The width in pixels of each image of the page as the view decoded it (0 for a
// broken one), in page order.
QList<int> imageWidths(frmMain* w)
{
    // The script answers through a callback, so the function has to run the event loop until the
    // answer is in. If none comes within ten seconds the list stays empty, and a comparison with
    // {8} then fails just as it does for a broken image, which gives 0.
    QList<int> widths;
    bool done = false;
    // The application world shares the document with the page but has its own JavaScript globals,
    // so nothing a message's page defines can change what this script sees.
    w->brwWebBrowserView->page()->runJavaScript(
        QStringLiteral("Array.from(document.images).map(i => i.naturalWidth)"), QWebEngineScript::ApplicationWorld,
        [&](const QVariant& v) {
            for (const QVariant& x : v.toList())
                widths << x.toInt();
            done = true;
        });
    QTest::qWaitFor([&] { return done; }, 10000);
    return widths;
}

// Small images of our own, 8 by 8 red pixels.
const char* const kPng = "iVBORw0KGgoAAAANSUhEUgAAAAgAAAAIAQMAAAD+wSzIAAAAA1BMVEX/AAAZ4gk3AAAAC0lEQVQI12NgQAUAABAAAaHFIcEAAAAASUVORK5CYII=";
const char* const kWebp = "UklGRjwAAABXRUJQVlA4IDAAAADQAQCdASoIAAgAAgA0JaACdLoB+AADsAD+8MQL/yC5YXXI1/8gP+QH/ID/+PIAAAA=";
// Builds the bitmap in code from its header fields, so every number in it can be checked here. It
// has the same 8 by 8 size as the other images, so one expected width serves all rows of the test.
QString bmpBase64()
{
    // BITMAPFILEHEADER, BITMAPINFOHEADER, 8 rows of 8 blue-green-red pixels (24 bits).
    QByteArray bmp("BM");
    // Bitmap fields are stored with the lowest byte first whatever the machine's own order:
    // le32(54) appends the bytes 36 00 00 00 in hexadecimal.
    auto le32 = [&](quint32 v) { for (int i = 0; i < 4; ++i) bmp += char((v >> (8 * i)) & 0xff); };
    auto le16 = [&](quint16 v) { bmp += char(v & 0xff); bmp += char(v >> 8); };
    // The two headers take 14 + 40 = 54 bytes, which is also where the pixels begin. The pixels
    // take 8 * 8 * 3 = 192 bytes, so the file size written here is 246. A row is 24 bytes, already
    // a multiple of four, so the rows need none of the padding the format otherwise asks for.
    le32(54 + 8 * 8 * 3); le32(0); le32(54);
    // In order: header size, width, height, one plane, 24 bits per pixel, no compression, 192
    // bytes of pixels, 2835 pixels per metre both ways (about 72 to the inch), and no palette. A
    // changed image size must be carried into the file size and the pixel loop as well.
    le32(40); le32(8); le32(8); le16(1); le16(24); le32(0); le32(8 * 8 * 3); le32(2835); le32(2835); le32(0); le32(0);
    // The length 3 is given because the pixel starts with zero bytes, and a constructor that looks
    // for the end of the string would append nothing. 64 rounds of 3 bytes give the 192 bytes
    // promised in the headers.
    for (int p = 0; p < 64; ++p)
        bmp += QByteArray("\x00\x00\xff", 3);
    return QString::fromLatin1(bmp.toBase64());
}
// This one is plain text and travels as 7bit, without base64. A standalone SVG file needs its
// namespace to be drawn as an image, and the width and height give it the natural width of 8 that
// the test asks for.
const char* const kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\"><rect width=\"8\" height=\"8\" fill=\"red\"/></svg>";

} // namespace

// Qt Test runs the private slots one after another; a slot whose name ends in _data fills the
// table for the slot of the same name, which then runs once per row. show() stands above the slots
// section so that it is not taken for a test. A test creates its ScriptedDialogs before calling
// show(), because boxes can already appear while the first message is being displayed.
class TestViewer : public QObject {
    Q_OBJECT

    frmMain* show(const QList<QString>& messages)
    {
        // The user and the messages have to exist before the log-in, since the tests look at the
        // viewer as soon as logIn() returns. The result can be null, so every caller checks it
        // before using the window.
        makeUser(messages);
        return logIn();
    }

private slots:
    // init() and cleanup() run around every row of a data-driven test and not just around the
    // whole test, so one row's work files and log-in do not carry over into the next.
    void init() { TestSupport::startLoginCase(); }
    void cleanup() { TestSupport::endCase(); }

    void plainMessage()
    {
        ScriptedDialogs dialogs;
        frmMain* w = show({sample("plain.eml")});
        QVERIFY(w);
        QCOMPARE(w->lblHeader->text(), QString("To: Bob Example <bob@example.net>      Subject: Lunch on Friday"));
        // Each text line is written as the line followed by CRLF, a br tag and CRLF, and lines
        // after the first also have a CRLF in front. The empty line therefore appears as "\r\n"
        // and then "\r\n<br>\r\n". The space that ends an address goes into the link, both in the
        // href and in the visible text.
        QCOMPARE(tempFile("html.htm"),
                 head("Lunch on Friday") + "Hello Bob,\r\n<br>\r\n"
                     + "\r\n\r\n<br>\r\n"
                     + "\r\nLunch on Friday? The menu is at <a href=\"http://example.org/menu \">"
                       "http://example.org/menu </a>today.\r\n<br>\r\n"
                     + "\r\nThe last line has no line break\r\n<br>\r\n" + kTail);
        // The text file gets the same lines with plain CRLF ends and no markup. Here the address
        // is followed by a single space and no link.
        QCOMPARE(tempFile("textm.txt"),
                 QByteArray("Hello Bob,\r\n\r\nLunch on Friday? The menu is at http://example.org/menu today.\r\n"
                            "The last line has no line break\r\n"));
        // Comparing the whole list also catches a file too many: a message of plain text must
        // leave no htmltrue.htm and no image behind.
        QCOMPARE(tempFiles(), QStringList({"html.htm", "textm.txt"}));
        QCOMPARE(pageFile(w), QString("html.htm"));
        QCOMPARE(buttons(w), QStringList({"", "", "", ""}));
        // QRect's bottom() is the last row inside the rectangle, so one is added to reach the row
        // below it. Without attachments the view reaches down to the status bar;
        // pagingThroughFiveAttachments checks the other layout, with the buttons in between.
        QCOMPARE(w->brwWebBrowser->geometry().bottom() + 1, w->StatusBar1->y());
        QVERIFY(dialogs.verify());
    }

    void headerLine_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("header");
        // Three spaces stand before the CC field and three after it. If the message has no such
        // field both groups remain, which makes the six spaces between address and Subject in the
        // next row.
        QTest::newRow("CC line") << "viewer/cc.eml"
                                 << "To: bob@example.net   CC: Carol <carol@example.com>   Subject: With a copy";
        QTest::newRow("no CC") << "alternative.eml" << "To: bob@example.net      Subject: Two forms";
        // The line from the message is shown with its own spelling, so "Cc:" is not turned into
        // "CC:".
        QTest::newRow("Cc in small letters") << "viewer/cc-lower.eml"
                                             << "To: bob@example.net   Cc: Carol <carol@example.com>   Subject: With a small copy";
        // The header line must keep naming the outer message although Mail1 holds the embedded one
        // by the time the viewer is done, as forwardedMessages checks. Filling the line from Mail1
        // after that point would show the wrong subject.
        QTest::newRow("forwarded: the outer message")
            << "forward-plain.eml" << "To: carol@example.com      Subject: [FWD: Lunch on Friday]";
    }
    void headerLine()
    {
        QFETCH(QString, message);
        QFETCH(QString, header);
        ScriptedDialogs dialogs;
        frmMain* w = show({sample(message)});
        QVERIFY(w);
        QCOMPARE(w->lblHeader->text(), header);
    }

    void linksInText()
    {
        ScriptedDialogs dialogs;
        frmMain* w = show({sample("viewer/links.eml")});
        QVERIFY(w);
        // An address ends at the following space, which is taken into the link, so the words after
        // it follow the closing tag directly.
        const QByteArray html = tempFile("html.htm");
        QVERIFY(html.contains("<a href=\"http://example.org/first-link-on-the-page \">"
                              "http://example.org/first-link-on-the-page </a>is the first line\r\n<br>"));
        // Capitals are found too; only the first address of a line is linked.
        QVERIFY(html.contains("\r\nA second line with <a href=\"HTTP://EXAMPLE.ORG/CAPS \">HTTP://EXAMPLE.ORG/CAPS </a>"
                              "and http://example.org/second stays plain.\r\n<br>"));
    }

    void markupInTextIsEscaped()
    {
        ScriptedDialogs dialogs;
        frmMain* w = show({sample("viewer/unsafe.eml")});
        QVERIFY(w);
        const QByteArray html = tempFile("html.htm");
        // The subject also goes into the title element, so it needs the same escaping as the body.
        // Its angle brackets, ampersand and quotes are all replaced.
        QVERIFY(html.startsWith(head("&lt;b&gt;Bold&lt;/b&gt; &amp; &quot;quoted&quot;")));
        QVERIFY(html.contains("&lt;script&gt;document.title = 'injected'&lt;/script&gt;&lt;b&gt;not bold&lt;/b&gt; "
                              "&amp; more\r\n<br>"));
        // An address is escaped in two places, the href and the visible text. Without the escaped
        // quote the attribute would end at z= and the rest of the address would be read as markup.
        QVERIFY(html.contains("\r\nsee <a href=\"http://example.org/a?x=&lt;y&gt;&amp;z=&quot;1&quot; \">"
                              "http://example.org/a?x=&lt;y&gt;&amp;z=&quot;1&quot; </a>and the rest\r\n<br>"));
        // The checks above look for the escaped forms; this one makes sure that no second, raw
        // copy of the markup stands elsewhere in the page.
        QVERIFY(!html.contains("<script") && !html.contains("<b>"));
        // The header line is plain text and shows the subject as it stands.
        QVERIFY(w->lblHeader->text().endsWith("Subject: <b>Bold</b> & \"quoted\""));
        QVERIFY(pageShown(w));
        // The title reaches the view some time after loading, hence the comparison that retries.
        // It covers two things: the escaped title is read back as the original subject, and the
        // script in the text did not run, since it would have changed the title to "injected".
        QTRY_COMPARE(w->brwWebBrowserView->title(), QString("<b>Bold</b> & \"quoted\""));
        // textm.txt keeps the text as the message has it.
        QVERIFY(tempFile("textm.txt").startsWith("<script>document.title = 'injected'</script>"));
    }

    void htmlOnly()
    {
        ScriptedDialogs dialogs;
        frmMain* w = show({sample("html-only.eml")});
        QVERIFY(w);
        // The work file is in UTF-8: the accented letter is the two bytes C3 A9.
        QCOMPARE(tempFile("htmltrue.htm"),
                 QByteArray("<html><body><p style=\"color: red\">Caf\xc3\xa9 news</p><p>A long line that goes on"
                            "</p></body></html>\r\n"));
        // The text page and the text file are written even if the message has no plain text. They
        // then hold just the frame and nothing at all, while the view shows htmltrue.htm.
        QCOMPARE(tempFile("html.htm"), head("Newsletter") + kTail);
        QCOMPARE(tempFile("textm.txt"), QByteArray());
        QCOMPARE(pageFile(w), QString("htmltrue.htm"));
        QVERIFY(!w->BodyIsHtml);
    }

    void alternativeShowsHtmlAndKeepsPlainText()
    {
        ScriptedDialogs dialogs;
        frmMain* w = show({sample("alternative.eml")});
        QVERIFY(w);
        // The plain form goes into both the text file and html.htm, although the view shows the
        // HTML form. Both work pages must exist after such a message.
        QCOMPARE(tempFile("textm.txt"), QByteArray("Plain form of the note.\r\n"));
        QVERIFY(tempFile("html.htm").contains("Plain form of the note.\r\n<br>"));
        QVERIFY(tempFile("htmltrue.htm").contains("<p>HTML form of the <b>note</b>.</p>"));
        QCOMPARE(pageFile(w), QString("htmltrue.htm"));
        QCOMPARE(buttons(w), QStringList({"", "", "", ""}));
        QVERIFY(dialogs.verify());
    }

    void relatedImagesFollowTheirReferences()
    {
        ScriptedDialogs dialogs;
        frmMain* w = show({sample("related.eml")});
        QVERIFY(w);
        const QByteArray page = tempFile("htmltrue.htm");
        // No cid: reference may be left, because the view loads the page from a file and finds the
        // images by their file names next to it.
        QVERIFY(!page.contains("cid:"));
        const qsizetype first = page.indexOf("src=\"image0\"");
        const qsizetype second = page.indexOf("src=\"image1\"");
        const qsizetype third = page.indexOf("src=\"image2\"");
        // indexOf gives -1 for a missing reference, so the first comparison catches an absent
        // image0 and the chain then requires the other two to follow in page order.
        QVERIFY(first > 0 && second > first && third > second);
        QVERIFY(page.contains("\r\n<p>text between</p>\r\n"));
        QCOMPARE(tempFile("image0"), expected("expected-blue.gif"));
        // image0 is compared with its expected bytes; for the others it is enough that they are
        // GIFs and differ from their neighbour, which shows that one part was not written under
        // several names.
        QVERIFY(tempFile("image1").startsWith("GIF89a") && tempFile("image1") != tempFile("image0"));
        QVERIFY(tempFile("image2").startsWith("GIF89a") && tempFile("image2") != tempFile("image1"));
        QCOMPARE(tempFiles(), QStringList({"html.htm", "htmltrue.htm", "image0", "image1", "image2", "textm.txt"}));
        // The text page lists the images too, as img tags after the text and before the closing
        // tags, under the same names that the HTML page uses.
        QVERIFY(tempFile("html.htm").endsWith("<img src=\"image0\">\r\n<img src=\"image1\">\r\n<img src=\"image2\">\r\n"
                                              + kTail));
        QCOMPARE(pageFile(w), QString("htmltrue.htm"));
        QCOMPARE(buttons(w), QStringList({"", "", "", ""}));
        // The names image0, image1 and so on carry a running number. The counter has to be back at
        // 0 once the message is shown.
        QCOMPARE(w->ImageCount, int16_t(0));
    }

    void singleImageIsShownInline()
    {
        ScriptedDialogs dialogs;
        frmMain* w = show({sample("single-gif.eml")});
        QVERIFY(w);
        // A message that is nothing but an image has no text, so the img tag follows the page head
        // directly. The image counts as shown and gets no button.
        QCOMPARE(tempFile("html.htm"), head("A picture") + "<img src=\"image.gif\">\r\n" + kTail);
        QCOMPARE(tempFile("image.gif"), expected("expected-blue.gif"));
        QCOMPARE(buttons(w), QStringList({"", "", "", ""}));
        QCOMPARE(pageFile(w), QString("html.htm"));
    }

    void htmlInItsCharset_data()
    {
        QTest::addColumn<QString>("headers");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("shown");
        // The byte E9 is an accented e in Latin-1. The page file must hold it as the UTF-8 bytes
        // C3 A9, and the view must display the same letter again.
        QTest::newRow("quoted-printable latin-1")
            << "Content-Type: text/html; charset=\"iso-8859-1\"\r\nContent-Transfer-Encoding: quoted-printable"
            << QByteArray("<p>=A1This is caf=E9 news!</p>") << "\u00a1This is caf\u00e9 news!";
        // In windows-1252 the bytes 93, 94 and 80 are the curly quotes and the euro sign, whereas
        // Latin-1 has control characters there. The row fails if the two character sets are
        // treated as one.
        QTest::newRow("base64 windows-1252")
            << "Content-Type: text/html; charset=windows-1252\r\nContent-Transfer-Encoding: base64"
            << QByteArray("<p>\x93quoted\x94 \x80 10</p>").toBase64() << "\u201cquoted\u201d \u20ac 10";
        // The body has bytes above 127 although its header says 7bit. They must come through
        // unchanged and be read in the declared character set.
        QTest::newRow("7bit label on latin-1 bytes")
            << "Content-Type: text/html; charset=iso-8859-1\r\nContent-Transfer-Encoding: 7bit"
            << QByteArray("<p>\xa1Hola se\xf1or!</p>") << "\u00a1Hola se\u00f1or!";
        // The page names iso-8859-1 itself, while the work file is written in UTF-8. A view that
        // believed the meta element would show two wrong characters for each special letter. The
        // =3D in the body is the quoted-printable form of an equals sign.
        QTest::newRow("a meta charset of the page's own")
            << "Content-Type: text/html; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable"
            << QByteArray("<html><head><meta http-equiv=3D\"Content-Type\" content=3D\"text/html; charset=3Diso-8859-1\">"
                          "</head><body><p>Gr=FC=DFe</p></body></html>")
            << "Gr\u00fc\u00dfe";
        QTest::newRow("UTF-8 as declared")
            << "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable"
            << QByteArray("<p>Gr=C3=BC=C3=9Fe</p>") << "Gr\u00fc\u00dfe";
    }
    void htmlInItsCharset()
    {
        QFETCH(QString, headers);
        QFETCH(QByteArray, body);
        QFETCH(QString, shown);
        ScriptedDialogs dialogs;
        // fromLatin1 turns each byte into the character of the same number, so the raw bytes of
        // the 7bit row are still one character each in the message string.
        const QString message = QStringLiteral("From: alice@example.org\r\nTo: bob@example.net\r\nSubject: Charset\r\n"
                                               "MIME-Version: 1.0\r\n")
                                + headers + QStringLiteral("\r\n\r\n") + QString::fromLatin1(body) + QStringLiteral("\r\n");
        frmMain* w = show({message});
        QVERIFY(w);
        QCOMPARE(pageFile(w), QString("htmltrue.htm"));
        // The file and the display are checked separately: this line finds a wrong conversion when
        // writing, and the one after it finds a correct file that the view reads in the wrong
        // character set.
        QVERIFY2(tempFile("htmltrue.htm").contains(shown.toUtf8()), tempFile("htmltrue.htm").constData());
        QCOMPARE(pageText(w).trimmed(), shown);
    }

    void inlineImagesOfEveryKind_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("content");
        QTest::newRow("PNG") << "image/png" << "logo.png" << "base64" << kPng;
        QTest::newRow("WebP") << "image/webp" << "logo.webp" << "base64" << kWebp;
        QTest::newRow("BMP") << "image/bmp" << "logo.bmp" << "base64" << bmpBase64();
        QTest::newRow("SVG") << "image/svg+xml" << "logo.svg" << "7bit" << kSvg;
        // Without a file name the viewer has to make one up from the type, so PNG and SVG are
        // tested a second time in that form.
        QTest::newRow("unnamed PNG") << "image/png" << "" << "base64" << kPng;
        QTest::newRow("unnamed SVG") << "image/svg+xml" << "" << "7bit" << kSvg;
    }
    void inlineImagesOfEveryKind()
    {
        QFETCH(QString, type);
        QFETCH(QString, name);
        QFETCH(QString, encoding);
        QFETCH(QString, content);
        const QString disposition = name.isEmpty() ? QStringLiteral("inline") : QStringLiteral("inline; filename=\"%1\"").arg(name);
        // mid(6) drops "image/", so an unnamed image/png becomes image.png. The same cut would
        // give "svg+xml" for an SVG, which is no usable ending, hence the separate case.
        const QString fileName = name.isEmpty() ? QStringLiteral("image.") + (type.endsWith("svg+xml") ? QStringLiteral("svg") : type.mid(6))
                                                : name;
        const QByteArray decoded = encoding == QLatin1String("base64") ? QByteArray::fromBase64(content.toLatin1()) : content.toLatin1();
        ScriptedDialogs dialogs;
        // In the text page, under its own name.
        frmMain* w = show({withPart(QStringLiteral("Content-Type: %1\r\nContent-Transfer-Encoding: %2\r\nContent-Disposition: %3")
                                        .arg(type, encoding, disposition),
                                    content)});
        QVERIFY(w);
        QCOMPARE(buttons(w), QStringList({"", "", "", ""}));
        QCOMPARE(tempFiles(), QStringList({"html.htm", fileName, "textm.txt"}));
        // A text image such as the SVG may be followed by a line break in the file, so the start
        // is compared and white space at the ends of the expected bytes is left out.
        QVERIFY(tempFile(fileName).startsWith(decoded.trimmed()));
        QVERIFY(tempFile("html.htm").endsWith("<img src=\"" + fileName.toUtf8() + "\">\r\n" + kTail));
        // Looking at the file names cannot show whether the view accepted the image. A natural
        // width of 8 means it was found, recognised and decoded.
        QCOMPARE(imageWidths(w), QList<int>({8}));
        // The second half needs a log-in of its own with a different message, so the running case
        // is closed here and a new one opened. cleanup() then closes the second one, and starts
        // and ends stay paired.
        TestSupport::endCase();

        // Referenced by an HTML body, under the name its reference was given.
        TestSupport::startLoginCase();
        // All four values go into one arg() call, which fills the places in a single pass. With
        // chained calls, a percent sign followed by a digit in an earlier value would be taken for
        // a place to fill.
        const QString related = QStringLiteral(
            "From: alice@example.org\r\nTo: bob@example.net\r\nSubject: Logo\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/related; boundary=\"r\"\r\n\r\n"
            "--r\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
            "<p>Our logo:</p><img src=\"cid:logo@x\">\r\n"
            "--r\r\nContent-Type: %1\r\nContent-Transfer-Encoding: %2\r\nContent-ID: <logo@x>\r\nContent-Disposition: %3\r\n\r\n"
            "%4\r\n--r--\r\n").arg(type, encoding, disposition, content);
        w = show({related});
        QVERIFY(w);
        QCOMPARE(buttons(w), QStringList({"", "", "", ""}));
        // The view knows an SVG image by its ending only.
        const QString image = type.endsWith("svg+xml") ? QStringLiteral("image0.svg") : QStringLiteral("image0");
        QCOMPARE(tempFiles(), QStringList({"html.htm", "htmltrue.htm", image, "textm.txt"}));
        QVERIFY(tempFile(image).startsWith(decoded.trimmed()));
        QVERIFY(tempFile("htmltrue.htm").contains("<img src=\"" + image.toUtf8() + "\">"));
        QCOMPARE(pageFile(w), QString("htmltrue.htm"));
        QCOMPARE(imageWidths(w), QList<int>({8}));
        // Pictures are saved just when the environment names a folder, so a normal run writes
        // none. The row's name becomes part of the file name, with spaces as hyphens: "unnamed
        // PNG" gives inline-unnamed-PNG.png.
        if (const QString dir = qEnvironmentVariable("QUILLET_SCREENSHOT_DIR"); !dir.isEmpty())
            w->window()->grab().save(dir + QStringLiteral("/inline-%1.png").arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-')));
        QVERIFY(dialogs.verify());
    }

    void textParts_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QByteArray>("pageHolds");
        QTest::addColumn<QByteArray>("pageLacks");
        QTest::addColumn<QByteArray>("saved"); // what button 0 saves
        // Bare line feeds survive inside base64, where the transfer cannot turn them into CRLF.
        // That lets the rows below tell a file saved unchanged from one whose line ends were
        // converted.
        const QByteArray lfText = "first line\nsecond line\n";
        // A text part with a file name is an attachment: its words must not be on the page, and
        // the saved file must still have its bare line feeds.
        QTest::newRow("text attachment with LF line ends")
            << withPart(QStringLiteral("Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: base64\r\n"
                                       "Content-Disposition: attachment; filename=\"notes.txt\""),
                        QString::fromLatin1(lfText.toBase64()))
            << QStringList({"(1) notes.txt", "", "", ""}) << QByteArray("Text.\r\n<br>") << QByteArray("first line") << lfText;
        // The line feed that ended the first line stays in front of the second one. It must not
        // count as a line of its own, which would show as two br tags with nothing but a line
        // break between them.
        QTest::newRow("inline text with LF line ends")
            << withPart(QStringLiteral("Content-Type: text/plain\r\nContent-Transfer-Encoding: base64"), QString::fromLatin1(lfText.toBase64()))
            << QStringList({"", "", "", ""}) << QByteArray("first line\r\n<br>\r\n\nsecond line\r\n<br>") << QByteArray("<br>\r\n\r\n<br>")
            << QByteArray();
        // A button needs a name to show, so an unnamed text part is displayed as text even though
        // it is marked as an attachment.
        QTest::newRow("attachment without a name stays text")
            << withPart(QStringLiteral("Content-Type: text/plain\r\nContent-Disposition: attachment"), QStringLiteral("Unnamed."))
            << QStringList({"", "", "", ""}) << QByteArray("Unnamed.\r\n<br>") << QByteArray() << QByteArray();
        // The second header line has no colon and so is no header field. It must be shown as the
        // beginning of the text and not be swallowed with the header.
        QTest::newRow("part header running into its text")
            << withPart(QStringLiteral("Content-Type: text/plain\r\nSigned text, no blank line above."), QStringLiteral("More."))
            << QStringList({"", "", "", ""}) << QByteArray("Signed text, no blank line above.\r\n<br>") << QByteArray() << QByteArray();
    }
    void textParts()
    {
        QFETCH(QString, message);
        QFETCH(QStringList, shown);
        QFETCH(QByteArray, pageHolds);
        QFETCH(QByteArray, pageLacks);
        QFETCH(QByteArray, saved);
        ScriptedDialogs dialogs;
        frmMain* w = show({message});
        QVERIFY(w);
        QCOMPARE(buttons(w), shown);
        const QByteArray page = tempFile("html.htm");
        QVERIFY2(page.contains(pageHolds), page.constData());
        // Every array contains the empty one, so an empty pageLacks has to be skipped or the row
        // could not pass.
        if (!pageLacks.isEmpty())
            QVERIFY2(!page.contains(pageLacks), page.constData());
        if (!saved.isEmpty()) {
            QTemporaryDir out;
            // The answer is queued before the click, because the Save dialog opens and has to be
            // answered while the click is being handled.
            dialogs.answerFile(out.filePath("saved"));
            QTest::mouseClick(w->cmdLinkButton[0], Qt::LeftButton);
            QVERIFY(dialogs.verify());
            QCOMPARE(fileBytes(out.filePath("saved")), saved);
        }
        QVERIFY(dialogs.verify());
    }

    void emojiInTheSubjectHasAGlyph()
    {
        ScriptedDialogs dialogs;
        frmMain* w = show({QStringLiteral("From: alice@example.org\r\nTo: bob@example.net\r\n"
                                          "Subject: =?UTF-8?B?UGFydHkg8J+OiSB0b25pZ2h0?=\r\n\r\nCome along.\r\n")});
        QVERIFY(w);
        const QString text = w->lblHeader->text();
        // The encoded subject must have been decoded before it reaches the label; the font checks
        // below would otherwise look at plain letters.
        QVERIFY(text.endsWith(QString("Subject: Party \U0001F389 tonight")));
        // Laid out as the label lays it out: the emoji comes from a font that has it.
        QTextLayout layout(text, w->lblHeader->font());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const qsizetype at = text.indexOf(QString("\U0001F389"));
        bool found = false;
        // The emoji lies beyond U+FFFF and takes two UTF-16 units in a QString, so the glyphs are
        // asked for with a length of 2. A length of 1 would cut the pair in half.
        for (const QGlyphRun& run : layout.glyphRuns(int(at), 2)) {
            // Glyph 0 is the one a font draws for a character it lacks, the usual empty box. The
            // message of a failure names the font that was picked.
            QVERIFY2(!run.glyphIndexes().contains(0), qPrintable(run.rawFont().familyName()));
            found = found || run.rawFont().familyName().contains("Emoji");
        }
        // The loop passes untouched if there are no glyph runs, so this also makes sure that one
        // was examined. The test depends on an installed font with "Emoji" in its family name.
        QVERIFY(found);
        if (const QString dir = qEnvironmentVariable("QUILLET_SCREENSHOT_DIR"); !dir.isEmpty())
            w->lblHeader->grab().save(dir + "/emoji-subject.png");
    }

    void forwardedMessages_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QByteArray>("outerText");
        QTest::addColumn<QByteArray>("innerText");
        QTest::addColumn<QString>("heldSubject");
        QTest::newRow("plain inside") << "forward-plain.eml" << "html.htm"
                                      << QByteArray("See Alice's note below.\r\n<br>")
                                      << QByteArray("Lunch on Friday?\r\n<br>") << "Lunch on Friday";
        // If the inner message is HTML, the outer text moves into htmltrue.htm ahead of it, with a
        // rule between the two. With plain text inside, both texts stay in html.htm.
        QTest::newRow("HTML inside") << "forward-html.eml" << "htmltrue.htm"
                                     << QByteArray("The newsletter, forwarded.\r\n<br>")
                                     << QByteArray("<HR><p>Inner <b>HTML</b> news</p>") << "Newsletter";
    }
    void forwardedMessages()
    {
        QFETCH(QString, message);
        QFETCH(QString, page);
        QFETCH(QByteArray, outerText);
        QFETCH(QByteArray, innerText);
        QFETCH(QString, heldSubject);
        ScriptedDialogs dialogs;
        frmMain* w = show({sample(message)});
        QVERIFY(w);
        const QByteArray shown = tempFile(page);
        const qsizetype outer = shown.indexOf(outerText);
        // The page head comes before any text, so a position of 0 would be as wrong as the -1 for
        // a missing text. The next check requires the inner text to follow the outer one.
        QVERIFY2(outer > 0, shown.constData());
        QVERIFY2(shown.indexOf(innerText) > outer, shown.constData());
        QCOMPARE(pageFile(w), page);
        // Mail1 holds the embedded message afterwards.
        QCOMPARE(w->Mail1->Subject(), heldSubject);
        QVERIFY(dialogs.verify());
    }

    void forwardedHtmlInAnEncoding_data()
    {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("inner");
        QTest::newRow("base64") << "base64"
                                << QString::fromLatin1(QByteArray("<p>Inner caf\xc3\xa9 news</p>\r\n").toBase64());
        QTest::newRow("quoted-printable") << "quoted-printable" << "<p>Inner caf=C3=A9 news</p>";
    }
    void forwardedHtmlInAnEncoding()
    {
        QFETCH(QString, encoding);
        QFETCH(QString, inner);
        ScriptedDialogs dialogs;
        // The outer text contains "=3D" without declaring any encoding, and the inner part
        // declares its own. This shows whether the decoding is limited to the part it belongs to.
        const QString message = QStringLiteral(
            "From: bob@example.net\r\nTo: carol@example.com\r\nSubject: Fwd\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"f\"\r\n\r\n"
            "--f\r\nContent-Type: text/plain\r\n\r\nSee x=3Dy below.\r\n"
            "--f\r\nContent-Type: message/rfc822\r\nContent-Disposition: inline\r\n\r\n"
            "From: alice@example.org\r\nSubject: Inner\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: %1\r\n\r\n%2\r\n--f--\r\n")
                                      .arg(encoding, inner);
        frmMain* w = show({message});
        QVERIFY(w);
        // "x=3Dy" must stay as written while the inner page is decoded. Running the joined page
        // through the inner part's decoder would turn it into "x=y". Ends are trimmed because the
        // two encodings need not leave the same final line break.
        QCOMPARE(tempFile("htmltrue.htm").trimmed(),
                 head("Fwd") + "See x=3Dy below.\r\n<br>\r\n<HR><p>Inner caf\xc3\xa9 news</p>");
        QCOMPARE(pageFile(w), QString("htmltrue.htm"));
    }

    void attachmentAtPositionZeroIsNotShown()
    {
        ScriptedDialogs dialogs;
        frmMain* w = show({sample("attachment-first.eml")});
        QVERIFY(w);
        // The part at position 0 of a multipart is its body place. A photo there gets no img tag,
        // no work file and no button, and the text after it is still shown.
        QCOMPARE(tempFile("html.htm"), head("Photo first") + "The photo comes first.\r\n<br>\r\n" + kTail);
        QCOMPARE(tempFiles(), QStringList({"html.htm", "textm.txt"}));
        QCOMPARE(buttons(w), QStringList({"", "", "", ""}));
    }

    void namesOfImagesAndFiles()
    {
        ScriptedDialogs dialogs;
        frmMain* w = show({sample("viewer/names.eml")});
        QVERIFY(w);
        // Names with folders stay inside temp/; "jpeg" is not an inline ending; an
        // unnamed JPEG shows as image.jpg; an unnamed application part is dropped.
        QCOMPARE(tempFiles(), QStringList({"evil.gif", "html.htm", "image.jpg", "textm.txt", "up.jpg"}));
        QCOMPARE(tempFile("up.jpg"), expected("expected-photo.jpg"));
        QVERIFY(tempFile("html.htm").endsWith("<img src=\"evil.gif\">\r\n<img src=\"up.jpg\">\r\n"
                                              "<img src=\"image.jpg\">\r\n" + kTail));
        // The name with folders could have led beside temp/ or one level further up, so both
        // places are checked in addition to the listing of temp/.
        QVERIFY(!QFile::exists(App::programFile("evil.gif")) && !QFile::exists(App::programDir() + "/../evil.gif"));
        // Another program may have left a file of that name in the shared folder. The check
        // therefore fails just when the file there has the content of the photo in this message.
        QVERIFY(!QFile::exists("/tmp/up.jpg") || fileBytes("/tmp/up.jpg") != expected("expected-photo.jpg"));
        // The number in a caption is the part's position in the message and not a count of
        // buttons: the single file here is part 3, while LinkCount is 1.
        QCOMPARE(buttons(w), QStringList({"(3) photo.jpeg", "", "", ""}));
        QCOMPARE(Globals::LinkCount, int16_t(1));
    }

    void partThatCannotBeSavedIsReportedAndTheRestShown()
    {
        // Something that is no file stands where the image must be written.
        QVERIFY(QDir().mkpath(App::programFile("temp/pic.gif/in-the-way")));
        ScriptedDialogs dialogs;
        frmMain* w = show({withPart("Content-Type: image/gif; name=\"pic.gif\"\r\nContent-Transfer-Encoding: base64",
                                    "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7")});
        QVERIFY(w);
        // The box names the file and the system's reason, as the file system gives it.
        const QString target = App::programFile("temp/pic.gif");
        QFile inTheWay(target);
        // The test provokes the same failure itself and takes the wording from errorString(), so
        // the expected text follows the system it runs on. The failed open has to come first,
        // since it is what fills in the error.
        QVERIFY(!inTheWay.open(QIODevice::WriteOnly));
        QCOMPARE(dialogs.messages(), QStringList({"Error reading multipart message; Cannot write " + target + ": "
                                                  + inTheWay.errorString() + " Message may not display properly."}));
        // The text part is still shown, and the page names no image that is not there.
        const QByteArray page = tempFile("html.htm");
        // One failed part must not cost the reader the others, and an img tag for the missing file
        // would show as a broken picture.
        QVERIFY2(page.contains("Text.\r\n<br>") && !page.contains("<img"), page.constData());
        QCOMPARE(pageFile(w), QString("html.htm"));
    }

    void attachmentNamesFromParameters_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("files");
        const QStringList noFiles = {"html.htm", "textm.txt"};
        // The name ends at its closing quote; size=12345 is a parameter of its own and must not
        // show up in the caption.
        QTest::newRow("a parameter after the file name")
            << withPart("Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"report.pdf\"; size=12345")
            << QStringList({"(1) report.pdf", "", "", ""}) << noFiles;
        QTest::newRow("unquoted name and a parameter after it")
            << withPart("Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=report.pdf; size=12345")
            << QStringList({"(1) report.pdf", "", "", ""}) << noFiles;
        // For an image shown inline the name becomes a file name in temp/. It must be cut off at
        // the parameter there too, or the img tag and the file would not match.
        QTest::newRow("a GIF with a parameter after its name")
            << withPart("Content-Type: image/gif; name=\"blue.gif\"; x-mac-type=47494666\r\nContent-Transfer-Encoding: base64\r\n"
                        "Content-Disposition: inline; filename=\"blue.gif\"; size=43",
                        "R0lGODlhAQABAIAAAAAA/////yH5BAEAAAAALAAAAAABAAEAAAIBRAA7")
            << QStringList({"", "", "", ""}) << QStringList({"blue.gif", "html.htm", "textm.txt"});
        // The name comes in two numbered sections, and the character set is given in the first one
        // alone. They have to be joined as "R%C3%A9sum" and "%C3%A9.pdf" before the percent signs
        // are decoded as UTF-8. The header is also folded over several lines.
        QTest::newRow("RFC 2231 sections")
            << withPart("Content-Type: application/pdf\r\nContent-Disposition: attachment;\r\n filename*0*=utf-8''R%C3%A9sum;\r\n"
                        " filename*1*=%C3%A9.pdf")
            << QStringList({"(1) R\u00e9sum\u00e9.pdf", "", "", ""}) << noFiles;
        // There is no Content-Disposition here, so the name is taken from the Content-Type, with
        // its encoded word decoded.
        QTest::newRow("RFC 2047 name of the type")
            << withPart("Content-Type: application/pdf; name=\"=?utf-8?q?R=C3=A9sum=C3=A9.pdf?=\"")
            << QStringList({"(1) R\u00e9sum\u00e9.pdf", "", "", ""}) << noFiles;
        // The name of 25 characters is cut to its first 14 with three dots after them. The 16
        // characters of "figures-2026.xls" in everyPartOfNestedShapes stay whole.
        QTest::newRow("a long name, cut after it is read")
            << withPart("Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"quarterly-report-2026.pdf\"; size=9")
            << QStringList({"(1) quarterly-repo...", "", "", ""}) << noFiles;
    }
    void attachmentNamesFromParameters()
    {
        QFETCH(QString, message);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, files);
        ScriptedDialogs dialogs;
        frmMain* w = show({message});
        QVERIFY(w);
        QCOMPARE(buttons(w), shown);
        QCOMPARE(tempFiles(), files);
        QVERIFY(dialogs.verify());
    }

    void everyPartOfNestedShapes_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QStringList>("pageHolds");
        const QString pdf = QString::fromLatin1(expected("expected-report.pdf").toBase64());
        // The text is part 0 and the forwarded message part 1, which makes the PDF part 2. A
        // viewer that stopped at the embedded message would lose the button.
        QTest::newRow("forwarded message, then a PDF")
            << QStringLiteral("From: alice@example.org\r\nTo: bob@example.net\r\nSubject: Fwd with a file\r\n"
                              "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"o\"\r\n\r\n"
                              "--o\r\nContent-Type: text/plain\r\n\r\nOuter text.\r\n"
                              "--o\r\nContent-Type: message/rfc822\r\nContent-Disposition: inline\r\n\r\n"
                              "From: carol@example.com\r\nSubject: Inner\r\n\r\nInner text.\r\n"
                              "--o\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
                              "Content-Disposition: attachment; filename=\"report.pdf\"\r\n\r\n")
                   + pdf + QStringLiteral("\r\n--o--\r\n")
            << QStringList({"(2) report.pdf", "", "", ""}) << "html.htm" << QStringList({"Outer text.", "Inner text."});
        // The alternative takes position 0 as a whole, so its two forms do not shift the numbers
        // of the files behind it.
        QTest::newRow("alternative and two files")
            << QStringLiteral("From: alice@example.org\r\nTo: bob@example.net\r\nSubject: Two files\r\n"
                              "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"o\"\r\n\r\n"
                              "--o\r\nContent-Type: multipart/alternative; boundary=\"i\"\r\n\r\n"
                              "--i\r\nContent-Type: text/plain\r\n\r\nPlain form.\r\n"
                              "--i\r\nContent-Type: text/html\r\n\r\n<p>HTML form.</p>\r\n--i--\r\n"
                              "--o\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
                              "Content-Disposition: attachment; filename=\"report.pdf\"\r\n\r\n")
                   + pdf + QStringLiteral("\r\n--o\r\nContent-Type: application/zip; name=\"bundle.zip\"\r\n\r\nPK\r\n--o--\r\n")
            << QStringList({"(1) report.pdf", "(2) bundle.zip", "", ""}) << "htmltrue.htm" << QStringList({"<p>HTML form.</p>"});
        QTest::newRow("related inside mixed") << sample("viewer/showcase.eml")
                                              << QStringList({"(1) summary.pdf", "(2) figures-2026.xls", "", ""}) << "htmltrue.htm"
                                              << QStringList({"<h2>Quarterly figures</h2>", "src=\"image0\""});
    }
    void everyPartOfNestedShapes()
    {
        QFETCH(QString, message);
        QFETCH(QStringList, shown);
        QFETCH(QString, page);
        QFETCH(QStringList, pageHolds);
        ScriptedDialogs dialogs;
        frmMain* w = show({message});
        QVERIFY(w);
        QCOMPARE(buttons(w), shown);
        QCOMPARE(pageFile(w), page);
        const QByteArray text = tempFile(page);
        for (const QString& piece : pageHolds)
            QVERIFY2(text.contains(piece.toUtf8()), text.constData());
        QVERIFY(dialogs.verify());
        // The first file listed saves whole.
        QTemporaryDir out;
        dialogs.answerFile(out.filePath("saved"));
        QTest::mouseClick(w->cmdLinkButton[0], Qt::LeftButton);
        QVERIFY(dialogs.verify());
        // Where the row's PDF is the reference file all bytes are compared. The other sample has a
        // PDF of its own, of which the signature at the start is checked.
        if (shown.first().endsWith("report.pdf"))
            QCOMPARE(fileBytes(out.filePath("saved")), expected("expected-report.pdf"));
        else
            QVERIFY(fileBytes(out.filePath("saved")).startsWith("%PDF"));
    }

    void attachmentsInsideAndAfterAForwardedMessage()
    {
        // Each button saves its own part, whether it lies in the forwarded message or
        // after it in the outer one.
        const QByteArray innerPdf = expected("expected-report.pdf");
        // This content holds every byte value once after its first line and differs from the inner
        // PDF. A byte changed in decoding or a mix-up of the two parts therefore shows in the
        // comparison.
        QByteArray outerPdf("%PDF-1.4 outer\n");
        for (int b = 0; b < 256; ++b)
            outerPdf += char(b);
        const QString message
            = QStringLiteral("From: alice@example.org\r\nTo: bob@example.net\r\nSubject: Fwd with files\r\n"
                             "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"o\"\r\n\r\n"
                             "--o\r\nContent-Type: text/plain\r\n\r\nOuter text.\r\n"
                             "--o\r\nContent-Type: message/rfc822\r\nContent-Disposition: inline\r\n\r\n"
                             "From: carol@example.com\r\nSubject: Inner\r\nMIME-Version: 1.0\r\n"
                             "Content-Type: multipart/mixed; boundary=\"i\"\r\n\r\n"
                             "--i\r\nContent-Type: text/plain\r\n\r\nInner text.\r\n"
                             "--i\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
                             "Content-Disposition: attachment; filename=\"inner.pdf\"\r\n\r\n")
              + QString::fromLatin1(innerPdf.toBase64())
              + QStringLiteral("\r\n--i--\r\n"
                               "--o\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
                               "Content-Disposition: attachment; filename=\"outer.pdf\"\r\n\r\n")
              + QString::fromLatin1(outerPdf.toBase64()) + QStringLiteral("\r\n--o--\r\n");
        ScriptedDialogs dialogs;
        frmMain* w = show({message});
        QVERIFY(w);
        QCOMPARE(buttons(w), QStringList({"(1) inner.pdf", "(2) outer.pdf", "", ""}));
        const QByteArray page = tempFile("html.htm");
        QVERIFY2(page.contains("Outer text.") && page.contains("Inner text."), page.constData());

        QTemporaryDir out;
        // Twice over, in both orders: a save leaves the shown message as it was.
        const QList<int> order = {0, 1, 1, 0};
        for (int k = 0; k < order.size(); ++k) {
            const int button = order.at(k);
            const QString target = out.filePath(QStringLiteral("saved%1").arg(k));
            dialogs.answerFile(target);
            QTest::mouseClick(w->cmdLinkButton[button], Qt::LeftButton);
            QVERIFY(dialogs.verify());
            // The proposed name is checked along with the bytes, because a button could offer the
            // right name and save the wrong part. last() is used since the requests of the earlier
            // rounds stay in the list.
            QCOMPARE(dialogs.fileRequests.last().fileName, button == 0 ? QString("inner.pdf") : QString("outer.pdf"));
            QCOMPARE(fileBytes(target), button == 0 ? innerPdf : outerPdf);
        }
        QCOMPARE(dialogs.messages(), QStringList());
        // Mail1 still holds the outer message.
        QCOMPARE(w->Mail1->Subject(), QString("Fwd with files"));
    }

    // Each button saves its own file, wherever its part lies: in a multipart inside
    // the message or inside a forwarded message that ends the outer one.
    void eachButtonSavesItsOwnNestedPart_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QStringList>("files");
        // "[" opens a multipart/mixed, "]" closes it, "M" starts a message/rfc822
        // part (closed by its multipart's "]"), "t" is a text part, a name is a file.
        // (A multipart's first part is its body: a file there is not listed.)
        QTest::newRow("nested multipart in the message") << "[ t [ t a.bin b.bin ] c.bin ]" << QStringList {"a.bin", "b.bin", "c.bin"};
        QTest::newRow("forwarded message last, plain files") << "[ t M [ t a.bin b.bin ] ]" << QStringList {"a.bin", "b.bin"};
        QTest::newRow("forwarded message last, nested files")
            << "[ t M [ t [ t a.bin b.bin ] c.bin ] ]" << QStringList {"a.bin", "b.bin", "c.bin"};
        QTest::newRow("forwarded message first, nested files, then a file")
            << "[ t M [ t [ t a.bin b.bin ] ] c.bin ]" << QStringList {"a.bin", "b.bin", "c.bin"};
    }
    void eachButtonSavesItsOwnNestedPart()
    {
        QFETCH(QString, layout);
        QFETCH(QStringList, files);
        // The bytes depend on the first letter of the name, so a.bin, b.bin and c.bin differ
        // throughout. Since 7 is odd, 256 successive steps reach every byte value once, and 300
        // steps cover them all.
        auto bytesOf = [](const QString& name) {
            QByteArray b = name.toLatin1() + " ";
            for (int i = 0; i < 300; ++i)
                b += char((i * 7 + name.at(0).unicode()) & 0xff);
            return b;
        };
        QString message = QStringLiteral("From: alice@example.org\r\nTo: bob@example.net\r\nSubject: Nested\r\nMIME-Version: 1.0\r\n");
        QStringList boundaries;
        int made = 0;
        // While this is false a message header is still open. The next "[" then adds its
        // Content-Type to that header and does not start a new part with a delimiter. This holds
        // at the very top and again after each "M".
        bool headerDone = false; // the top message's own header ends with its Content-Type
        for (const QString& token : layout.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // Computed before the token is handled, so it uses the multipart that is open at that
            // moment. For "[ t M [ t a.bin b.bin ] ]" the text and the forwarded message start
            // with --b1, the second "[" writes no delimiter, and what follows starts with --b2 up
            // to its "]".
            const QString partStart = boundaries.isEmpty() ? QString() : QStringLiteral("--") + boundaries.last() + QStringLiteral("\r\n");
            if (token == QLatin1String("[")) {
                const QString b = QStringLiteral("b%1").arg(++made);
                message += (headerDone ? partStart : QString()) + QStringLiteral("Content-Type: multipart/mixed; boundary=\"") + b + QStringLiteral("\"\r\n\r\n");
                headerDone = true;
                boundaries += b;
            } else if (token == QLatin1String("]")) {
                // takeLast() writes the closing line and also drops the boundary, so the tokens
                // after "]" belong to the enclosing multipart again.
                message += QStringLiteral("--") + boundaries.takeLast() + QStringLiteral("--\r\n");
            } else if (token == QLatin1String("M")) {
                message += partStart + QStringLiteral("Content-Type: message/rfc822\r\nContent-Disposition: inline\r\n\r\nFrom: carol@example.com\r\nSubject: Inner\r\nMIME-Version: 1.0\r\n");
                headerDone = false;
            } else if (token == QLatin1String("t")) {
                message += partStart + QStringLiteral("Content-Type: text/plain\r\n\r\nSome text.\r\n");
            } else {
                message += partStart + QStringLiteral("Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
                                                      "Content-Disposition: attachment; filename=\"") + token + QStringLiteral("\"\r\n\r\n")
                    + QString::fromLatin1(bytesOf(token).toBase64()) + QStringLiteral("\r\n");
            }
            if (token == QLatin1String("M"))
                headerDone = false;
            else if (token == QLatin1String("["))
                headerDone = true;
        }
        ScriptedDialogs dialogs;
        frmMain* w = show({message});
        QVERIFY(w);
        QStringList captions = buttons(w);
        // Unused buttons have empty captions and are taken out before counting. No row has more
        // than three files, so "More..." cannot be among the rest.
        captions.removeAll(QString());
        QVERIFY2(captions.size() == files.size(), qPrintable(captions.join("|") + "\n" + message.left(3000)));
        QTemporaryDir out;
        // Saving backwards and then once more shows that a save does not depend on the ones before
        // it. Round and index are part of the target name, so a file from an earlier save cannot
        // pass for the present one.
        for (int round = 0; round < 2; ++round) {
            for (int k = files.size() - 1; k >= 0; --k) {
                const QString target = out.filePath(QStringLiteral("saved%1-%2").arg(round).arg(k));
                dialogs.answerFile(target);
                QTest::mouseClick(w->cmdLinkButton[k], Qt::LeftButton);
                QVERIFY(dialogs.verify());
                QCOMPARE(dialogs.fileRequests.last().fileName, files.at(k));
                QCOMPARE(fileBytes(target), bytesOf(files.at(k)));
            }
        }
        QCOMPARE(dialogs.messages(), QStringList());
    }

    void pagingThroughFiveAttachments()
    {
        ScriptedDialogs dialogs;
        frmMain* w = show({sample("mixed-five.eml")});
        QVERIFY(w);
        // The text file among the five is a file like the others, not shown as text.
        QVERIFY(!tempFile("html.htm").contains("coffee with milk"));
        // With more than three files the fourth button becomes "More..." and three captions make
        // up a page.
        const QStringList first = {"(1) report.pdf", "(2) notes.txt", "(3) data.bin", "More..."};
        QCOMPARE(buttons(w), first);
        QCOMPARE(Globals::LinkCount, int16_t(5));
        // The captions of all files are kept here, already cut to length, while the buttons show a
        // page of them.
        QCOMPARE(Globals::LinkCaptions, QList<QString>({"(1) report.pdf", "(2) notes.txt", "(3) data.bin", "(4) archive.sit",
                                                        "(5) quarterly-repo..."}));
        // The buttons stand at the bottom and the view ends above them.
        QCOMPARE(w->cmdLinkButton[0]->geometry().bottom() + 1, w->StatusBar1->y());
        QCOMPARE(w->brwWebBrowser->geometry().bottom() + 1, w->cmdLinkButton[0]->y());

        QTest::mouseClick(w->cmdLinkButton[3], Qt::LeftButton);
        // The second page fills from the left and leaves the third button empty. "More..." stays
        // although no files follow, because it leads back to the first page.
        QCOMPARE(buttons(w), QStringList({"(4) archive.sit", "(5) quarterly-repo...", "", "More..."}));
        // An empty caption does nothing.
        QTest::mouseClick(w->cmdLinkButton[2], Qt::LeftButton);
        QCOMPARE(buttons(w), QStringList({"(4) archive.sit", "(5) quarterly-repo...", "", "More..."}));
        QTest::mouseClick(w->cmdLinkButton[3], Qt::LeftButton);
        QCOMPARE(buttons(w), first);
        QVERIFY(dialogs.verify());
        QCOMPARE(tempFiles(), QStringList({"html.htm", "textm.txt"}));
    }

    void threeOrFourAttachments_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("afterMore");
        // Three files fit on one page, so the fourth button stays empty. An empty afterMore says
        // that there is nothing to page to and the click is left out.
        QTest::newRow("three") << 3 << QStringList({"(1) file1.dat", "(2) file2.dat", "(3) file3.dat", ""})
                               << QStringList();
        QTest::newRow("four") << 4 << QStringList({"(1) file1.dat", "(2) file2.dat", "(3) file3.dat", "More..."})
                              << QStringList({"(4) file4.dat", "", "", "More..."});
    }
    void threeOrFourAttachments()
    {
        QFETCH(int, count);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, afterMore);
        ScriptedDialogs dialogs;
        frmMain* w = show({withAttachments(count)});
        QVERIFY(w);
        QCOMPARE(buttons(w), shown);
        if (!afterMore.isEmpty()) {
            QTest::mouseClick(w->cmdLinkButton[3], Qt::LeftButton);
            QCOMPARE(buttons(w), afterMore);
        }
    }

    void pageStartsOverForEachMessage()
    {
        ScriptedDialogs dialogs;
        frmMain* w = show({sample("mixed-five.eml"), sample("mixed-five.eml")});
        QVERIFY(w);
        // The first message is left on its second page on purpose: a page position kept over the
        // change would show the second message from its fourth file on.
        QTest::mouseClick(w->cmdLinkButton[3], Qt::LeftButton);
        showItem(w, 1);
        QCOMPARE(buttons(w), QStringList({"(1) report.pdf", "(2) notes.txt", "(3) data.bin", "More..."}));
        QTest::mouseClick(w->cmdLinkButton[3], Qt::LeftButton);
        QCOMPARE(buttons(w), QStringList({"(4) archive.sit", "(5) quarterly-repo...", "", "More..."}));
    }

    void savingAPart_data()
    {
        // mores is the number of clicks on "More..." before saving, and button counts within the
        // page reached. 1 and 0 thus mean the fourth attachment.
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("mores");
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("proposed");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("base64") << "mixed-five.eml" << 0 << 0 << "report.pdf" << expected("expected-report.pdf");
        // A saved file keeps the character set of its sender: E9 stays a single byte and is not
        // turned into UTF-8 as in the HTML page. The encoded equals sign is decoded, and the soft
        // line break disappears.
        QTest::newRow("text file in quoted-printable") << "mixed-five.eml" << 0 << 1 << "notes.txt"
                                                       << QByteArray("Caf\xe9 au lait = coffee with milk\r\na soft break that joins");
        QTest::newRow("uuencode") << "mixed-five.eml" << 0 << 2 << "data.bin" << expected("expected-data.bin");
        QTest::newRow("BinHex, after More") << "mixed-five.eml" << 1 << 0 << "archive.sit" << expected("expected-archive.sit");
        // The dialog proposes the name in the same cut form that the button shows, here with the
        // dots.
        QTest::newRow("long name with folders, after More")
            << "mixed-five.eml" << 1 << 1 << "quarterly-repo..." << QByteArray("sheet,1,2,3\n");
        QTest::newRow("text in base64, decoded") << "viewer/textfile.eml" << 0 << 0 << "list.csv"
                                                 << QByteArray("name;count\r\nbolts;12\r\n");
    }
    void savingAPart()
    {
        QFETCH(QString, message);
        QFETCH(int, mores);
        QFETCH(int, button);
        QFETCH(QString, proposed);
        QFETCH(QByteArray, content);
        ScriptedDialogs dialogs;
        frmMain* w = show({sample(message)});
        QVERIFY(w);
        for (int i = 0; i < mores; ++i)
            QTest::mouseClick(w->cmdLinkButton[3], Qt::LeftButton);
        QTemporaryDir out;
        const QString target = out.filePath("saved");
        dialogs.answerFile(target);
        QTest::mouseClick(w->cmdLinkButton[button], Qt::LeftButton);
        QVERIFY(dialogs.verify());
        QCOMPARE(dialogs.fileRequests.size(), 1);
        const Dialogs::FileRequest req = dialogs.fileRequests.first();
        QCOMPARE(req.kind, Dialogs::FileKind::Save);
        QCOMPARE(req.title, QString("Save Attachment"));
        QCOMPARE(req.fileName, proposed);
        // Without this flag the dialog would accept an existing file without asking.
        QVERIFY(req.flags & CommonDialog::cdlOFNOverwritePrompt);
        QCOMPARE(fileBytes(target), content);
        QCOMPARE(dialogs.messages(), QStringList());

        // The part numbers still name the shown message's parts: a second save works too.
        const QString again = out.filePath("again");
        dialogs.answerFile(again);
        QTest::mouseClick(w->cmdLinkButton[button], Qt::LeftButton);
        QCOMPARE(fileBytes(again), content);
    }

    void saveProposesTheNameWithoutControlCharacters_data()
    {
        QTest::addColumn<QString>("disposition");
        // The characters 01, 07 and 1B are dropped from the name. What follows the last one,
        // "[31m", is made of printable characters and remains, so both rows give "ctl[31mred".
        QTest::newRow("RFC 2231") << "attachment; filename*=us-ascii''ctl%01%07%1B[31mred";
        QTest::newRow("encoded word") << "attachment; filename=\"=?utf-8?q?ctl=01=07=1B[31mred?=\"";
    }
    void saveProposesTheNameWithoutControlCharacters()
    {
        QFETCH(QString, disposition);
        ScriptedDialogs dialogs;
        const QString message = "From: a@example.org\r\nTo: b@example.net\r\nSubject: Names\r\nMIME-Version: 1.0\r\n"
                                "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
                                "--b1\r\nContent-Type: text/plain\r\n\r\nSee the file.\r\n"
                                "--b1\r\nContent-Type: application/octet-stream\r\nContent-Disposition: "
                                + disposition + "\r\nContent-Transfer-Encoding: base64\r\n\r\nAAECAwQF\r\n--b1--\r\n";
        frmMain* w = show({message});
        QVERIFY(w);
        // Cancelling is enough here, because the request with its proposed name is recorded before
        // the answer counts.
        dialogs.cancelFile();
        QTest::mouseClick(w->cmdLinkButton[0], Qt::LeftButton);
        QVERIFY(dialogs.verify());
        QCOMPARE(dialogs.fileRequests.size(), 1);
        QCOMPARE(dialogs.fileRequests.first().fileName, QString("ctl[31mred"));
    }

    void cancellingTheSaveDialog()
    {
        ScriptedDialogs dialogs;
        frmMain* w = show({sample("mixed-five.eml")});
        QVERIFY(w);
        QTemporaryDir out;
        dialogs.cancelFile();
        QTest::mouseClick(w->cmdLinkButton[0], Qt::LeftButton);
        QVERIFY(dialogs.verify());
        QCOMPARE(dialogs.messages(), QStringList());
        // Cancelling must leave no trace in the folder, not even an empty file, and it must not
        // bring up an error box.
        QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList());
        // The message is still whole: the next save writes the part.
        dialogs.answerFile(out.filePath("report.pdf"));
        QTest::mouseClick(w->cmdLinkButton[0], Qt::LeftButton);
        QCOMPARE(fileBytes(out.filePath("report.pdf")), expected("expected-report.pdf"));
    }

    void cidReferences()
    {
        ScriptedDialogs dialogs;
        const QString message = QStringLiteral(
            "From: alice@example.org\r\nTo: bob@example.net\r\nSubject: References\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/related; boundary=\"r\"\r\n\r\n"
            "--r\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
            "<img src=\"CID:upper@x\"><img src=\"cid:lower@x\"> and cid:dangling\r\n"
            "--r\r\nContent-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <lower@x>\r\n\r\n"
            "R0lGODlhAQABAPAAAAAA/wAAACH5BAAAAAAALAAAAAABAAEAAAICRAEAOw==\r\n--r--\r\n");
        frmMain* w = show({message});
        QVERIFY(w);
        // Capitals are not a reference; one without a closing quote stays as it is.
        QCOMPARE(tempFile("htmltrue.htm"),
                 QByteArray("<img src=\"CID:upper@x\"><img src=\"image0\"> and cid:dangling\r\n"));
        QCOMPARE(tempFile("image0"), expected("expected-blue.gif"));
        QVERIFY(dialogs.verify());
    }

    void htmlInBase64IsDecoded()
    {
        ScriptedDialogs dialogs;
        const QString message = QStringLiteral(
            "From: alice@example.org\r\nTo: bob@example.net\r\nSubject: Encoded page\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n")
            + QString::fromLatin1(QByteArray("<p>Gr\xc3\xbc\xc3\x9f=Gott</p>\r\n").toBase64()) + QStringLiteral("\r\n");
        frmMain* w = show({message});
        QVERIFY(w);
        QCOMPARE(tempFile("htmltrue.htm"), QByteArray("<p>Gr\xc3\xbc\xc3\x9f=Gott</p>\r\n"));
        QCOMPARE(pageFile(w), QString("htmltrue.htm"));
    }

    void singleNamedFileIsOneButton()
    {
        ScriptedDialogs dialogs;
        const QString message = QStringLiteral(
            "From: alice@example.org\r\nTo: bob@example.net\r\nSubject: Just a file\r\nMIME-Version: 1.0\r\n"
            "Content-Type: application/pdf; name=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            "JVBERi0xLjQKJSVFT0YK\r\n");
        frmMain* w = show({message});
        QVERIFY(w);
        // The message is itself the file and has no numbered parts, so its caption has the number
        // 0.
        QCOMPARE(buttons(w), QStringList({"(0) report.pdf", "", "", ""}));
        QCOMPARE(tempFile("html.htm"), head("Just a file") + kTail);
        // Part 0 of a message without parts is not saved.
        QTest::mouseClick(w->cmdLinkButton[0], Qt::LeftButton);
        QVERIFY(dialogs.verify());
        QVERIFY(dialogs.shown.isEmpty());
    }

    void forwardedAsAnAttachmentIsAButton()
    {
        ScriptedDialogs dialogs;
        const QString message = QStringLiteral(
            "From: bob@example.net\r\nTo: carol@example.com\r\nSubject: Fwd\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"f\"\r\n\r\n"
            "--f\r\nContent-Type: text/plain\r\n\r\nAttached.\r\n"
            "--f\r\nContent-Type: message/rfc822\r\nContent-Disposition: attachment; filename=\"note.eml\"\r\n\r\n"
            "From: alice@example.org\r\nSubject: Inner\r\n\r\nInner text.\r\n--f--\r\n");
        frmMain* w = show({message});
        QVERIFY(w);
        // The disposition decides how a forwarded message is treated. Marked as an attachment it
        // is offered as a file, its text stays off the page and Mail1 keeps the outer message;
        // marked inline, as in the tests above, it is shown.
        QCOMPARE(buttons(w), QStringList({"(1) note.eml", "", "", ""}));
        QVERIFY(tempFile("html.htm").contains("Attached."));
        QVERIFY(!tempFile("html.htm").contains("Inner text."));
        QCOMPARE(w->Mail1->Subject(), QString("Fwd"));
    }

    void emptyFolderShowsAnEmptyPage()
    {
        ScriptedDialogs dialogs;
        frmMain* w = show({});
        QVERIFY(w);
        // The fixed pieces stand even with nothing to put in them: the space after "To:" and the
        // six around the missing CC field make seven.
        QCOMPARE(w->lblHeader->text(), QString("To:       Subject: "));
        // The empty message has one empty body element: one empty line.
        QCOMPARE(tempFile("html.htm"), head("") + "\r\n<br>\r\n" + kTail);
        QCOMPARE(tempFile("textm.txt"), QByteArray("\r\n"));
        QCOMPARE(pageFile(w), QString("html.htm"));
    }

    void nextMessageReplacesTheWorkFiles()
    {
        ScriptedDialogs dialogs;
        frmMain* w = show({sample("related.eml"), sample("plain.eml")});
        QVERIFY(w);
        // This makes sure the image was there to begin with. Otherwise the list after the change
        // to the second message would prove nothing about the clearing of temp/.
        QVERIFY(QFile::exists(tempPath("image0")));
        showItem(w, 1);
        QCOMPARE(tempFiles(), QStringList({"html.htm", "textm.txt"}));
        QVERIFY(tempFile("html.htm").startsWith(head("Lunch on Friday")));
        QCOMPARE(pageFile(w), QString("html.htm"));
    }

    void saveDialogProposesNoFolders_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("proposed");
        // The caption is mere display and keeps the folders as sent, but the dialog gets the last
        // component alone. Passing on the whole name would let the sender choose the folder in
        // which the dialog opens.
        QTest::newRow("up and out") << "../../.profile" << "(1) ../../.profile" << ".profile";
        QTest::newRow("absolute") << "/etc/cron.d/job" << "(1) /etc/cron.d/job" << "job";
        QTest::newRow("plain name") << "notes.txt" << "(1) notes.txt" << "notes.txt";
    }
    void saveDialogProposesNoFolders()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QString, proposed);
        ScriptedDialogs dialogs;
        const QString message = QStringLiteral(
            "From: alice@example.org\r\nTo: bob@example.net\r\nSubject: A file\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
            "--b\r\nContent-Type: text/plain\r\n\r\nSee the file.\r\n"
            "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
            "filename=\"%1\"\r\n\r\nthe content\r\n--b--\r\n").arg(name);
        frmMain* w = show({message});
        QVERIFY(w);
        QCOMPARE(buttons(w), QStringList({caption, "", "", ""}));
        QTemporaryDir out;
        dialogs.answerFile(out.filePath("saved"));
        QTest::mouseClick(w->cmdLinkButton[0], Qt::LeftButton);
        QVERIFY(dialogs.verify());
        QCOMPARE(dialogs.fileRequests.size(), 1);
        QCOMPARE(dialogs.fileRequests.first().fileName, proposed);
        // The line break before the closing delimiter belongs to the delimiter, so the saved file
        // ends without one.
        QCOMPARE(fileBytes(out.filePath("saved")), QByteArray("the content"));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its generated moc code has to be included
// here, after the class definition it refers to.
QUILLET_TEST_MAIN(TestViewer)
#include "tst_viewer.moc"
