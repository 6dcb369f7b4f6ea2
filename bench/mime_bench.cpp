// Parse, walk and decode a message with a 10 MB attachment: through the mail
// control as the viewer uses it (the stored text into MessageText, Get, the walk
// reading each part's members, the text decoded, the attachment saved to a file)
// against GMime alone doing the same on the same text. Prints the ratio.
//
// GMime first: GLib names a struct member "signals", which Qt defines as a keyword.
#include <gmime/gmime.h>

#include "platform/mail/MailControl.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Both sides check the saved file against this size, 10,485,760 bytes, so a change here carries
// through to the checks and the printed line.
constexpr int AttachmentBytes = 10 * 1024 * 1024;
constexpr int Rounds = 9;

// Builds a two-part multipart message: a short us-ascii text and the base64 attachment. It is pure
// ASCII throughout, which lets main turn it into a QString and viaGMime turn it back without
// altering a byte.
QByteArray buildMessage()
{
    QByteArray data(AttachmentBytes, Qt::Uninitialized);
    // The fixed seed gives the same bytes on each run, so times from separate runs are for the
    // same message.
    QRandomGenerator rng(4711);
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(rng.generate() & 0xFF);
    QByteArray b64 = data.toBase64();
    QByteArray body;
    // A CRLF after each 76 characters adds 2 in 76, or 1 in 38, to the length; reserving for it
    // keeps the appends from repeatedly moving some 14 MB.
    body.reserve(b64.size() + b64.size() / 38);
    // mid() returns what is left when fewer than 76 characters remain, so the last line is simply
    // shorter.
    for (qsizetype i = 0; i < b64.size(); i += 76)
        body += b64.mid(i, 76) + "\r\n";
    return "From: Alice <alice@example.org>\r\nTo: bob@example.net\r\nSubject: Big file\r\n"
           "Date: Mon, 21 Dec 2026 20:05:00 +0000\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"big\"\r\n\r\n"
           "--big\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nThe file is attached.\r\n"
           "--big\r\nContent-Type: application/octet-stream; name=\"big.bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"big.bin\"\r\n\r\n"
        + body + "--big--\r\n";
}

// The viewer's way: every member it reads, through the control.
qint64 viaControl(const QString& text, const QString& target)
{
    // The clock starts before the control is built, so its construction counts, as the making of
    // stream and parser does in viaGMime.
    QElapsedTimer t;
    t.start();
    MailControl m;
    // The flags are set before the action that uses them. They change from step to step, so each
    // Get or decode below is preceded by its own setting.
    m.setActionFlags(mailFlagFromText);
    m.setMessageText(text);
    m.setAction(mailActionGet);
    const int n = m.PartCount();
    // Adds up the sizes of what is read, so that the reads have a use and a run that read nothing
    // shows up as zero.
    qint64 sink = 0;
    for (int i = 0; i < n; ++i) {
        // The index chooses the part before it is opened; the members read below are then that
        // part's.
        m.setPartIndex(i);
        m.setAction(mailActionOpenPart);
        const QString type = m.ContentType().toLower();
        const QString subtype = m.ContentSubType().toLower();
        sink += m.ContentDisposition().size() + m.ContentParameters().size() + m.Encoding().size();
        if (type == QLatin1String("text") && subtype == QLatin1String("plain")) {
            for (int e = 0; e < m.BodyCount(); ++e)
                sink += m.Body(e).size();
            m.setActionFlags(mailFlagDecode | mailFlagToText);
            m.setAction(mailActionDecodePart);
            sink += m.MessageText().size();
        } else {
            m.setActionFlags(mailFlagDecode | mailFlagToFile);
            m.setTargetFile(target);
            m.SavePart();
        }
        m.setAction(mailActionClosePart);
    }
    // The clock is read before the output file is examined, so the check costs neither side any
    // time.
    const qint64 ns = t.nsecsElapsed();
    if (sink == 0 || QFile(target).size() != AttachmentBytes)
        std::fprintf(stderr, "control: wrong result\n");
    return ns;
}

// The same work with GMime alone, from the same stored text.
qint64 viaGMime(const QString& text, const QString& target)
{
    QElapsedTimer t;
    t.start();
    // The conversion from QString is timed too, because the control also starts from the stored
    // text.
    const QByteArray bytes = text.toUtf8();
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size()));
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    // The cast relies on buildMessage making a multipart/mixed at the top. The multipart, and the
    // parts and content taken from it, are borrowed from the message and are not unreferenced
    // here.
    GMimeMultipart* top = GMIME_MULTIPART(g_mime_message_get_mime_part(message));
    qint64 sink = 0;
    for (int i = 0; i < g_mime_multipart_get_count(top); ++i) {
        GMimeObject* part = g_mime_multipart_get_part(top, i);
        GMimeContentType* ct = g_mime_object_get_content_type(part);
        const char* disposition = g_mime_object_get_header(part, "Content-Disposition");
        // The text part carries no Content-Disposition header, so the lookup gives null for it and
        // strlen must be skipped.
        sink += disposition ? qint64(strlen(disposition)) : 0;
        GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
        if (g_mime_content_type_is_type(ct, "text", "plain")) {
            // GMime hands over a newly allocated string, hence the g_free. For this message it is
            // "The file is attached.", which adds 21 to the sum.
            char* decoded = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
            sink += qint64(strlen(decoded));
            g_free(decoded);
        } else {
            // Decoded in memory and written in one go, the quickest way GMime offers.
            GMimeStream* mem = g_mime_stream_mem_new();
            g_mime_data_wrapper_write_to_stream(content, mem);
            // The byte array still belongs to the memory stream, so the stream may be released
            // only after the file has been written.
            GByteArray* decoded = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
            QFile file(target);
            file.open(QIODevice::WriteOnly | QIODevice::Truncate);
            file.write(reinterpret_cast<const char*>(decoded->data), qint64(decoded->len));
            file.close();
            g_object_unref(mem);
        }
    }
    g_object_unref(message);
    g_object_unref(parser);
    g_object_unref(stream);
    const qint64 ns = t.nsecsElapsed();
    if (sink == 0 || QFile(target).size() != AttachmentBytes)
        std::fprintf(stderr, "gmime: wrong result\n");
    return ns;
}

// Takes the vector by value, so sorting leaves the caller's order alone. Nine rounds give index 4,
// the true middle; an even count would give the upper of the two middle values. The vector must
// not be empty.
double median(std::vector<qint64> v)
{
    std::sort(v.begin(), v.end());
    return double(v[v.size() / 2]);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // GMime has to be initialised before any other call to it.
    g_mime_init();
    QTemporaryDir dir;
    const QString target = dir.path() + QStringLiteral("/big.bin");
    const QString text = QString::fromLatin1(buildMessage());

    viaControl(text, target); // warm-up
    viaGMime(text, target);
    std::vector<qint64> control, gmime;
    // The sides alternate within a round, so a slow spell of the machine falls on both and not on
    // one.
    for (int r = 0; r < Rounds; ++r) {
        control.push_back(viaControl(text, target));
        gmime.push_back(viaGMime(text, target));
    }
    const double c = median(control), g = median(gmime);
    std::printf("message of %.1f MB with a %d MB attachment, median of %d rounds\n", text.size() / 1e6, AttachmentBytes >> 20, Rounds);
    std::printf("mail control: %8.1f ms\n", c / 1e6);
    std::printf("GMime alone:  %8.1f ms\n", g / 1e6);
    std::printf("ratio control / GMime: %.2f (goal 1.5 or less)\n", c / g);
    return 0;
}
