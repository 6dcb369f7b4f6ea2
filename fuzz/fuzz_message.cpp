// Load, walk, decode, write and reload of one message through the mail control.
// Promises checked: nothing crashes or hangs; an unchanged message is written
// back byte for byte; a changed one is written as 7-bit CRLF text that loads and
// that the same change writes again unchanged, with the same header lines.
#include "FuzzSupport.h"

#include "base/AppError.h"
#include "platform/mail/MailControl.h"

#include <QFile>
#include <QStringList>

namespace {

// Only AppError is swallowed: a step that the control refuses ends there and the next one still
// runs. Any other exception, and the abort in broken(), gets through.
template <typename F>
void tryStep(F f)
{
    try {
        f();
    } catch (const AppError&) {
    }
}

void walk(MailControl& m, int depth);

void readEntity(MailControl& m, int depth)
{
    tryStep([&] {
        (void)m.ContentType();
        (void)m.ContentSubType();
        (void)m.ContentParameters();
        (void)m.ContentDisposition();
        (void)m.ContentDescription();
        (void)m.Encoding();
        (void)m.Boundary();
    });
    for (int e = 0; e < m.BodyCount(); ++e)
        tryStep([&] { (void)m.Body(e); });
    tryStep([&] {
        m.setActionFlags(mailFlagDecode | mailFlagToText);
        m.setAction(mailActionDecodePart);
    });
    tryStep([&] {
        m.setActionFlags(mailFlagDecode | mailFlagToFile);
        m.setTargetFile(FuzzSupport::workFile("part.bin"));
        if (m.ContentSubType() == QLatin1String("mac-binhex40"))
            m.setEncoding(QStringLiteral("mac-binhex40"));
        m.SavePart();
    });
    // An embedded message gets a control of its own and leaves m where it stands. Depth counts
    // multiparts and embedded messages together; from depth 4 on, such a part is read but not
    // loaded again.
    if (depth < 4 && m.ContentType() == QLatin1String("message") && m.BodyCount() == 1) {
        MailControl inner;
        tryStep([&] {
            inner.setActionFlags(mailFlagFromText);
            inner.setMessageText(m.Body(0));
            inner.setAction(mailActionGet);
            readEntity(inner, depth + 1);
            walk(inner, depth + 1);
        });
    }
}

// Each part that opened is closed before the next index is tried, so m is back on the level it
// came in on when walk() returns normally. The caps of 100 parts a level and 40 levels bound the
// time and stack one input can use.
void walk(MailControl& m, int depth)
{
    const int n = m.PartCount();
    for (int i = 0; i < n && i < 100; ++i) {
        bool opened = false;
        tryStep([&] {
            m.setPartIndex(i);
            m.setAction(mailActionOpenPart);
            opened = true;
        });
        if (!opened)
            continue;
        readEntity(m, depth);
        if (m.ContentType() == QLatin1String("multipart") && depth < 40)
            walk(m, depth + 1);
        // Not wrapped in tryStep: if closing fails, the level m stands on is in doubt, so the
        // AppError leaves the walk for the caller's tryStep.
        m.setAction(mailActionClosePart);
    }
}

void readHeaders(MailControl& m)
{
    (void)m.From();
    (void)m.To();
    (void)m.Cc();
    (void)m.Bcc();
    (void)m.Subject();
    (void)m.Date();
    (void)m.Sender();
    (void)m.HeaderText();
    for (int i = 0; i < m.HeadersCount(); ++i)
        (void)m.Headers(i);
}

QString putText(MailControl& m)
{
    m.setActionFlags(mailFlagToText);
    m.setAction(mailActionPut);
    return m.MessageText();
}

void load(MailControl& m, const QString& text)
{
    m.setActionFlags(mailFlagFromText);
    m.setMessageText(text);
    m.setAction(mailActionGet);
}

QStringList headerLines(MailControl& m)
{
    QStringList lines;
    for (int i = 0; i < m.HeadersCount(); ++i)
        lines += m.Headers(i);
    return lines;
}

// The change made to the message: its last line "X-Fuzz: changed" set again, or added.
void change(MailControl& m)
{
    const QStringList lines = headerLines(m);
    const QString line = QStringLiteral("X-Fuzz: changed");
    // With five headers and no such line, index 5 appends it; on the next call it is found at 5
    // and set there, so repeated changes do not pile up.
    const int at = int(lines.lastIndexOf(line));
    m.setHeaders(at < 0 ? int(lines.size()) : at, line);
}

void show(const char* what, const QByteArray& text)
{
    if (qEnvironmentVariableIsSet("QUILLET_FUZZ_SHOW"))
        fprintf(stderr, "%s:\n%s\n", what, QByteArray(text).replace("\r", "<CR>").constData());
}

bool sevenBitCrlf(const QByteArray& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Plain char may be signed, so without the cast a byte such as 0xE9 would be negative and
        // slip past the 0x80 test.
        const uchar c = uchar(text[i]);
        if (c >= 0x80 || c == 0)
            return false;
        // LF and CR are each checked against their neighbour: "a\r\n" passes, "a\n" fails on the
        // LF and "a\r" on the CR. Empty text passes.
        if (c == '\n' && (i == 0 || text[i - 1] != '\r'))
            return false;
        if (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::setUp();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    MailControl m;
    // One tryStep holds the whole run, so an AppError outside the inner steps counts as a refused
    // input, not a broken promise, and the remaining checks are skipped.
    tryStep([&] {
        // Latin-1 maps each byte to one character and back, so the comparison below is byte for
        // byte.
        load(m, QString::fromLatin1(bytes));
        readHeaders(m);
        readEntity(m, 0);
        walk(m, 0);
        if (putText(m).toLatin1() != bytes)
            FuzzSupport::broken("an unchanged message was not written back as read");

        change(m);
        const QByteArray written = putText(m).toLatin1();
        if (!sevenBitCrlf(written)) {
            show("written", written);
            FuzzSupport::broken("a changed message was not written as 7-bit CRLF text");
        }
        load(m, QString::fromLatin1(written));
        readHeaders(m);
        walk(m, 0);
        // Taken after the reload and before the second change, as the reference for the last
        // check.
        const QStringList lines = headerLines(m);

        // Write, reload, write: the first written text is already the stable one.
        change(m);
        const QByteArray again = putText(m).toLatin1();
        if (again != written) {
            show("written", written);
            show("written again", again);
            FuzzSupport::broken("a written message changed when written again");
        }
        load(m, QString::fromLatin1(again));
        if (headerLines(m) != lines)
            FuzzSupport::broken("a written message read back with other header lines");
    });
    return 0;
}
