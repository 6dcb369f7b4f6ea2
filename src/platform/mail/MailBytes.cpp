// Message text as bytes, header blocks, GMime streams and formats, parsing.
#include "platform/mail/MailControlPrivate.h"

namespace MailDetail {

[[noreturn]] void invalidCall(const QString& why) { throw AppError(ErrNo::Internal, why); }

[[noreturn]] void invalidValue(const QString& why) { throw AppError(ErrNo::InvalidPropertyValue, why); }

// MessageText holds a message as bytes, one character per byte (Latin-1), so
// that any byte survives the trip through QString and the store. A text with a
// character beyond U+00FF cannot be such bytes: it is a caller's own text, and
// is taken as UTF-8.
bool allLatin1(const QString& text)
{
    // Four characters at a time: a whole message goes through here on every store.
    const ushort* p = text.utf16();
    const qsizetype n = text.size();
    quint64 seen = 0;
    qsizetype i = 0;
    for (; i + 4 <= n; i += 4) {
        quint64 word;
        std::memcpy(&word, p + i, sizeof word);
        seen |= word;
    }
    for (; i < n; ++i)
        seen |= p[i];
    return (seen & 0xFF00FF00FF00FF00ull) == 0;
}

QByteArray textToBytes(const QString& text)
{
    return allLatin1(text) ? text.toLatin1() : text.toUtf8();
}

// The line at `pos` is a delimiter of one of `boundaries` (true), and a closing one (`closing`).
bool isDelimiterLine(const QByteArray& bytes, qsizetype pos, qsizetype len, const QList<QByteArray>& boundaries, bool* closing)
{
    if (len < 3 || bytes[pos] != '-' || bytes[pos + 1] != '-')
        return false;
    for (const QByteArray& b : boundaries) {
        if (len < 2 + b.size() || std::memcmp(bytes.constData() + pos + 2, b.constData(), size_t(b.size())) != 0)
            continue;
        QByteArray rest = bytes.mid(pos + 2 + b.size(), len - 2 - b.size()).trimmed();
        if (rest.isEmpty() || rest == "--") {
            if (closing)
                *closing = !rest.isEmpty();
            return true;
        }
    }
    return false;
}

// The header block from `start`: a message's (`top`), or a part's after its delimiter line.
HeaderBlock scanHeaderBlock(const QByteArray& bytes, qsizetype start, bool top, const QList<QByteArray>& boundaries)
{
    HeaderBlock block;
    block.start = start;
    qsizetype pos = start;
    const qsizetype n = bytes.size();
    while (pos < n) {
        qsizetype end = bytes.indexOf('\n', pos);
        if (end < 0)
            end = n;
        qsizetype len = end - pos;
        if (len > 0 && bytes[pos + len - 1] == '\r')
            --len;
        block.end = pos;
        if (len == 0)
            return block; // the block ends as it should
        const char first = bytes[pos];
        bool header = false;
        if (first == ' ' || first == '\t') {
            header = pos > start; // a folded line continues the one above
        } else if (top && pos == 0 && bytes.startsWith("From ")) {
            header = true; // an mbox separator line, which GMime skips
        } else {
            qsizetype i = pos;
            while (i < pos + len && uchar(bytes[i]) > 32 && bytes[i] != ':' && bytes[i] != 127)
                ++i;
            const qsizetype nameEnd = i;
            while (i < pos + len && (bytes[i] == ' ' || bytes[i] == '\t'))
                ++i;
            header = nameEnd > pos && i < pos + len && bytes[i] == ':';
        }
        if (!header) {
            // A part that ends right after its header lines has an empty body.
            if (!isDelimiterLine(bytes, pos, len, boundaries, nullptr)) {
                block.runsInto = true;
                block.blank = (end < n && end > 0 && bytes[end - 1] == '\r') || end == n ? "\r\n" : "\n";
            }
            return block;
        }
        if (std::memchr(bytes.constData() + pos, 0, size_t(len)))
            block.nul = true;
        pos = end + 1;
    }
    block.end = n;
    return block;
}

QByteArray mended(const QByteArray& bytes, const std::vector<HeaderBlock>& blocks)
{
    QByteArray out;
    out.reserve(bytes.size() + 4 * qsizetype(blocks.size()));
    qsizetype copied = 0;
    for (const HeaderBlock& b : blocks) {
        out += QByteArrayView(bytes).sliced(copied, b.start - copied);
        QByteArray lines = bytes.mid(b.start, b.end - b.start);
        if (b.nul)
            lines.replace(QByteArray(1, '\0'), QByteArray());
        out += lines;
        if (b.runsInto)
            out += b.blank;
        copied = b.end;
    }
    out += QByteArrayView(bytes).sliced(copied);
    return out;
}

QByteArray withHeaderBlockEnded(const QByteArray& bytes)
{
    const HeaderBlock top = scanHeaderBlock(bytes, 0, true, {});
    return top.needsMending() ? mended(bytes, { top }) : bytes;
}

// The same for the header block of every part that follows a delimiter line of
// one of `boundaries`; `bytes` itself when none needs it.
QByteArray withPartHeadersEnded(const QByteArray& bytes, const QList<QByteArray>& boundaries)
{
    std::vector<qsizetype> starts;
    for (const QByteArray& b : boundaries) {
        const QByteArray delimiter = "--" + b;
        for (qsizetype at = bytes.indexOf(delimiter); at >= 0; at = bytes.indexOf(delimiter, at + delimiter.size())) {
            if (at > 0 && bytes[at - 1] != '\n')
                continue;
            qsizetype end = bytes.indexOf('\n', at);
            if (end < 0)
                break; // no part after a last line
            qsizetype len = end - at;
            if (len > 0 && bytes[end - 1] == '\r')
                --len;
            bool closing = false;
            if (isDelimiterLine(bytes, at, len, { b }, &closing) && !closing)
                starts.push_back(end + 1);
        }
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    std::vector<HeaderBlock> blocks;
    for (const qsizetype start : starts) {
        if (!blocks.empty() && start < blocks.back().end)
            continue;
        HeaderBlock block = scanHeaderBlock(bytes, start, false, boundaries);
        if (block.needsMending())
            blocks.push_back(block);
    }
    return blocks.empty() ? bytes : mended(bytes, blocks);
}

// The boundaries of every multipart in the tree, embedded messages included.
void collectBoundaries(GMimeObject* e, QList<QByteArray>& out, int depth)
{
    if (!e || depth > 200)
        return;
    if (GMIME_IS_MESSAGE(e)) {
        collectBoundaries(g_mime_message_get_mime_part(GMIME_MESSAGE(e)), out, depth + 1);
    } else if (GMIME_IS_MULTIPART(e)) {
        if (const char* b = g_mime_multipart_get_boundary(GMIME_MULTIPART(e)); b && *b && !out.contains(QByteArray(b)))
            out += QByteArray(b);
        for (int i = 0; i < g_mime_multipart_get_count(GMIME_MULTIPART(e)); ++i)
            collectBoundaries(g_mime_multipart_get_part(GMIME_MULTIPART(e), i), out, depth + 1);
    } else if (GMIME_IS_MESSAGE_PART(e)) {
        collectBoundaries(GMIME_OBJECT(g_mime_message_part_get_message(GMIME_MESSAGE_PART(e))), out, depth + 1);
    }
}

// CRLF line ends for everything the control hands out.
GMimeFormatOptions* dosFormat()
{
    static GMimeFormatOptions* format = [] {
        GMimeFormatOptions* f = g_mime_format_options_new();
        g_mime_format_options_set_newline_format(f, GMIME_NEWLINE_FORMAT_DOS);
        return f;
    }();
    return format;
}

// What goes to the SMTP server: Bcc recipients get the message but never see the line.
GMimeFormatOptions* sendFormat()
{
    static GMimeFormatOptions* format = [] {
        GMimeFormatOptions* f = g_mime_format_options_clone(dosFormat());
        g_mime_format_options_add_hidden_header(f, "Bcc");
        g_mime_format_options_add_hidden_header(f, "Resent-Bcc");
        return f;
    }();
    return format;
}

QByteArray gcharToBytes(char* text)
{
    QByteArray bytes(text ? text : "");
    g_free(text);
    return bytes;
}

QString lowerAscii(const char* s) { return QString::fromLatin1(s ? s : "").toLower(); }

bool sameName(const char* a, const char* b) { return a && b && g_ascii_strcasecmp(a, b) == 0; }

bool isAddressHeader(const QString& name)
{
    static const QStringList names = { "from", "to", "cc", "bcc", "sender", "reply-to",
                                       "resent-from", "resent-to", "resent-cc", "resent-bcc", "resent-sender" };
    return names.contains(name.toLower());
}

GMimeMessage* parseBytes(const QByteArray& bytes)
{
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size()));
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    return message;
}

// A Content-Type without a subtype is no type at all; RFC 2045 reads such a part
// as text/plain (GMime would make it an unnamed application/octet-stream, which
// the viewer neither shows nor lists).
void repairTypes(GMimeObject* e)
{
    if (GMIME_IS_MESSAGE(e)) {
        if (GMimeObject* body = g_mime_message_get_mime_part(GMIME_MESSAGE(e)))
            repairTypes(body);
        return;
    }
    if (GMIME_IS_MULTIPART(e)) {
        for (int i = 0; i < g_mime_multipart_get_count(GMIME_MULTIPART(e)); ++i)
            repairTypes(g_mime_multipart_get_part(GMIME_MULTIPART(e), i));
        return;
    }
    if (GMIME_IS_MESSAGE_PART(e)) {
        if (GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(e))) {
            repairTypes(GMIME_OBJECT(inner));
        } else {
            // An embedded message with no text at all: an empty one, as Get gives for "".
            GMimeMessage* empty = parseBytes("\r\n");
            if (empty) {
                g_mime_message_part_set_message(GMIME_MESSAGE_PART(e), empty);
                g_object_unref(empty);
            }
        }
        return;
    }
    const QByteArray raw = rawHeader(e, "Content-Type");
    if (raw.trimmed().isEmpty())
        return;
    const QByteArray type = raw.left(raw.indexOf(';') < 0 ? raw.size() : raw.indexOf(';'));
    if (!type.contains('/'))
        setContentTypeOf(e, QStringLiteral("text"), QStringLiteral("plain"), MimeText::parseHeaderValue(raw).params);
}

// A last header line without its line end (the text ends there) gets one, so that
// a line added after it, or the body, is never joined to it when it is written.
void endHeaderLines(GMimeObject* e)
{
    GMimeHeaderList* list = g_mime_object_get_header_list(e);
    for (int i = 0; list && i < g_mime_header_list_get_count(list); ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
        const char* raw = g_mime_header_get_raw_value(h);
        if (raw && !QByteArray(raw).endsWith('\n'))
            g_mime_header_set_raw_value(h, (QByteArray(raw) + '\n').constData());
    }
}

GMimeMessage* withBody(GMimeMessage* message)
{
    forEachEntity(GMIME_OBJECT(message), endHeaderLines);
    makeTreeWrappable(GMIME_OBJECT(message), 0);
    repairTypes(GMIME_OBJECT(message));
    if (!g_mime_message_get_mime_part(message)) {
        GMimeTextPart* part = g_mime_text_part_new();
        g_mime_message_set_mime_part(message, GMIME_OBJECT(part));
        g_object_unref(part);
    }
    return message;
}

GMimeMessage* emptyMessage()
{
    if (GMimeMessage* m = parseBytes("\r\n"))
        return withBody(m);
    return withBody(g_mime_message_new(FALSE));
}

// Any text loads: what GMime cannot read as a header block is taken as a body
// without headers.
GMimeMessage* parseMessage(const QByteArray& original)
{
    if (std::all_of(original.begin(), original.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }))
        return emptyMessage();
    const QByteArray bytes = withHeaderBlockEnded(original);
    GMimeMessage* m = parseBytes(bytes);
    if (!m)
        m = parseBytes("\r\n" + bytes);
    if (!m)
        return emptyMessage();
    QList<QByteArray> boundaries;
    collectBoundaries(GMIME_OBJECT(m), boundaries);
    if (!boundaries.isEmpty()) {
        const QByteArray parts = withPartHeadersEnded(bytes, boundaries);
        if (parts.constData() != bytes.constData()) {
            if (GMimeMessage* again = parseBytes(parts)) {
                g_object_unref(m);
                m = again;
            }
        }
    }
    if (cleanMediaTypes(GMIME_OBJECT(m))) {
        // GMime read the entity by the type as it stood; it is read again by the
        // type it is written with, so that what is held is what is written.
        const QByteArray written = collect([&](GMimeStream* s) { g_mime_object_write_to_stream(GMIME_OBJECT(m), dosFormat(), s); });
        if (GMimeMessage* again = parseBytes(written)) {
            g_object_unref(m);
            m = again;
        }
    }
    return withBody(m);
}

QByteArray messageBytes(GMimeMessage* message, GMimeFormatOptions* format)
{
    return collect([&](GMimeStream* s) { g_mime_object_write_to_stream(GMIME_OBJECT(message), format, s); });
}

} // namespace MailDetail
