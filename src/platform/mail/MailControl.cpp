// GMime first: GLib names a struct member "signals", which Qt defines as a keyword.
#include <gmime/gmime.h>

#include "platform/mail/MailControl.h"

#include "base/AppError.h"
#include "base/ErrorNumbers.h"
#include "platform/mail/BinHex.h"
#include "platform/mail/MailTransport.h"
#include "platform/mail/MimeText.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

namespace {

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

// Header blocks that GMime reads wrongly, mended in the copy that GMime reads (the
// message's own bytes stay as they are):
//  - where a block runs into text without its blank line, GMime drops the lines
//    that are not header lines; other mail programs show them as the start of the
//    body, so the blank line is put in front of the first such line;
//  - GMime ends a header value at a NUL byte and loses the line end with it, which
//    joins the next header line on when the message is written: NULs in header
//    lines are dropped.
struct HeaderBlock {
    qsizetype start = 0;     // the first header line
    qsizetype end = 0;       // where the header lines end (the blank line, or the text run into)
    bool runsInto = false;   // a blank line goes in front of `end`
    QByteArray blank;        // that blank line, in the text's own line end
    bool nul = false;        // a header line holds a NUL
    bool needsMending() const { return runsInto || nul; }
};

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
void collectBoundaries(GMimeObject* e, QList<QByteArray>& out, int depth = 0)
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

template <typename Write>
QByteArray collect(Write write)
{
    GMimeStream* mem = g_mime_stream_mem_new();
    write(mem);
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    QByteArray bytes(reinterpret_cast<const char*>(array->data), qsizetype(array->len));
    g_object_unref(mem);
    return bytes;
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

QByteArray rawHeader(GMimeObject* e, const char* name);
void setContentTypeOf(GMimeObject* e, const QString& type, const QString& subtype, const MimeText::Params& params);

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

void makeTreeWrappable(GMimeObject* e, int depth);

// Calls `f` on every entity of the tree: messages, their parts, embedded messages.
template <typename F>
void forEachEntity(GMimeObject* e, const F& f, int depth = 0)
{
    if (!e || depth > 200)
        return;
    f(e);
    if (GMIME_IS_MESSAGE(e)) {
        forEachEntity(g_mime_message_get_mime_part(GMIME_MESSAGE(e)), f, depth + 1);
    } else if (GMIME_IS_MULTIPART(e)) {
        for (int i = 0; i < g_mime_multipart_get_count(GMIME_MULTIPART(e)); ++i)
            forEachEntity(g_mime_multipart_get_part(GMIME_MULTIPART(e), i), f, depth + 1);
    } else if (GMIME_IS_MESSAGE_PART(e)) {
        forEachEntity(GMIME_OBJECT(g_mime_message_part_get_message(GMIME_MESSAGE_PART(e))), f, depth + 1);
    }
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

bool cleanMediaTypes(GMimeObject* message);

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

bool isText(GMimeObject* e)
{
    GMimeContentType* ct = g_mime_object_get_content_type(e);
    return ct && sameName(g_mime_content_type_get_media_type(ct), "text");
}

QByteArray charsetOf(GMimeObject* e)
{
    const char* cs = g_mime_object_get_content_type_parameter(e, "charset");
    return QByteArray(cs ? cs : "");
}

GMimeHeader* findHeader(GMimeObject* e, const QByteArray& name, bool last);

// Of a header given more than once, the last: GMime's parser reads every
// Content-* line in turn, so the last one is the one that took effect.
QByteArray rawHeader(GMimeObject* e, const char* name)
{
    GMimeHeader* h = findHeader(e, name, true);
    const char* raw = h ? g_mime_header_get_raw_value(h) : nullptr;
    return QByteArray(raw ? raw : "");
}

QString addressText(const QByteArray& raw);

// The first header of that name, RFC 2047 words decoded (see MimeText); address
// headers as a list, display names quoted where RFC 5322 wants it.
QString decodedHeader(GMimeObject* e, const char* name)
{
    GMimeHeader* h = findHeader(e, name, false);
    const char* rawValue = h ? g_mime_header_get_raw_value(h) : nullptr;
    if (!rawValue)
        return {};
    QString text = isAddressHeader(QString::fromLatin1(name)) ? addressText(rawValue) : MimeText::decodeHeaderText(rawValue);
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return text.trimmed();
}

// The transfer-encoded content of a leaf, or an embedded message's text.
QByteArray encodedContent(GMimeObject* e)
{
    if (GMIME_IS_PART(e) && !g_mime_part_get_content(GMIME_PART(e)))
        return {};
    return collect([&](GMimeStream* s) { g_mime_object_write_content_to_stream(e, dosFormat(), s); });
}

bool hasContent(GMimeObject* e)
{
    if (GMIME_IS_MULTIPART(e))
        return g_mime_multipart_get_count(GMIME_MULTIPART(e)) > 0;
    if (GMIME_IS_PART(e)) {
        GMimeDataWrapper* w = g_mime_part_get_content(GMIME_PART(e));
        if (!w)
            return false;
        GMimeStream* s = g_mime_data_wrapper_get_stream(w);
        return s && g_mime_stream_length(s) != 0;
    }
    return true;
}

void setUtf8Charset(InternetAddressList* list)
{
    for (int i = 0; i < internet_address_list_length(list); ++i) {
        InternetAddress* a = internet_address_list_get_address(list, i);
        internet_address_set_charset(a, "utf-8");
        if (INTERNET_ADDRESS_IS_GROUP(a))
            setUtf8Charset(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)));
    }
}

InternetAddressList* parseAddresses(const QByteArray& raw)
{
    return internet_address_list_parse(nullptr, MimeText::joinEncodedWords(raw).constData());
}

// Names stand as the sender wrote them (quoted or not); only where encoded words
// had to be decoded is the list written anew, so that a decoded name holding a
// comma, a quote or angle brackets comes back quoted and still names one person.
bool namesNeedQuotes(InternetAddressList* list)
{
    for (int i = 0; i < internet_address_list_length(list); ++i) {
        InternetAddress* a = internet_address_list_get_address(list, i);
        const char* name = internet_address_get_name(a);
        if (name && strpbrk(name, "()<>[]:;@\\,.\""))
            return true;
        if (INTERNET_ADDRESS_IS_GROUP(a) && namesNeedQuotes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a))))
            return true;
    }
    return false;
}

// A display name as an RFC 5322 phrase: quoted, with its quotes and backslashes
// escaped, when it holds a special (GMime leaves a name with a quote unquoted).
QString phrase(const QString& name)
{
    static const QString specials = QStringLiteral("()<>[]:;@\\,.\"");
    if (std::none_of(name.begin(), name.end(), [](QChar c) { return specials.contains(c); }))
        return name;
    QString escaped = name;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString addressListText(InternetAddressList* list)
{
    QStringList out;
    for (int i = 0; i < internet_address_list_length(list); ++i) {
        InternetAddress* a = internet_address_list_get_address(list, i);
        const QString name = QString::fromUtf8(internet_address_get_name(a) ? internet_address_get_name(a) : "");
        if (INTERNET_ADDRESS_IS_GROUP(a)) {
            out += phrase(name) + QLatin1String(": ")
                   + addressListText(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a))) + QLatin1Char(';');
        } else if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
            const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
            const QString address = QString::fromUtf8(addr ? addr : "");
            out += name.isEmpty() ? address : phrase(name) + QLatin1String(" <") + address + QLatin1Char('>');
        }
    }
    return out.join(QLatin1String(", "));
}

QString addressText(const QByteArray& raw)
{
    if (!raw.contains("=?"))
        return MimeText::decodeHeaderText(raw);
    if (InternetAddressList* list = parseAddresses(raw)) {
        QString text;
        if (!namesNeedQuotes(list)) {
            g_object_unref(list);
            return MimeText::decodeHeaderText(raw);
        }
        if (internet_address_list_length(list) > 0)
            text = addressListText(list);
        g_object_unref(list);
        if (!text.trimmed().isEmpty())
            return text;
    }
    return MimeText::decodeHeaderText(raw);
}

void collectMailboxes(InternetAddressList* list, QStringList& out)
{
    for (int i = 0; i < internet_address_list_length(list); ++i) {
        InternetAddress* a = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(a)) {
            collectMailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), out);
        } else if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
            const char* addr = internet_address_mailbox_get_idn_addr(INTERNET_ADDRESS_MAILBOX(a));
            const QString s = QString::fromUtf8(addr ? addr : "").trimmed();
            if (!s.isEmpty() && !out.contains(s, Qt::CaseInsensitive))
                out += s;
        }
    }
}

QStringList mailboxesOf(GMimeObject* message, const char* header)
{
    QStringList out;
    const QByteArray raw = rawHeader(message, header);
    if (raw.trimmed().isEmpty())
        return out;
    // Every header of that name counts (some mailers write To twice).
    GMimeHeaderList* headers = g_mime_object_get_header_list(message);
    for (int i = 0; i < g_mime_header_list_get_count(headers); ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(headers, i);
        if (!sameName(g_mime_header_get_name(h), header) || !g_mime_header_get_raw_value(h))
            continue;
        InternetAddressList* list = parseAddresses(g_mime_header_get_raw_value(h));
        if (list) {
            collectMailboxes(list, out);
            g_object_unref(list);
        }
    }
    return out;
}

// The raw (folded, encoded) value of an address header, "" when the text holds
// no address GMime can read.
QByteArray encodedAddresses(const char* name, const QByteArray& utf8Value)
{
    InternetAddressList* list = internet_address_list_parse(nullptr, utf8Value.constData());
    if (!list)
        return {};
    QByteArray raw;
    if (internet_address_list_length(list) > 0) {
        setUtf8Charset(list);
        GString* folded = g_string_new(name);
        g_string_append_c(folded, ':');
        const gsize prefix = folded->len;
        internet_address_list_encode(list, nullptr, folded);
        raw = " " + QByteArray(folded->str + prefix);
        g_string_free(folded, TRUE);
        if (!raw.endsWith('\n'))
            raw += '\n';
    }
    g_object_unref(list);
    return raw;
}

// The raw value of an unstructured header: RFC 2047 UTF-8 words where needed,
// folded, ended by a line break.
bool breaksHeaderLine(const QByteArray& raw);

QByteArray encodedUnstructured(const char* name, const QByteArray& utf8Value)
{
    char* encoded = g_mime_utils_header_encode_text(nullptr, utf8Value.constData(), "utf-8");
    const QByteArray line = QByteArray(name) + ": " + QByteArray(encoded ? encoded : "");
    g_free(encoded);
    char* folded = g_mime_utils_unstructured_header_fold(nullptr, nullptr, line.constData());
    QByteArray raw = folded ? QByteArray(folded) : line;
    g_free(folded);
    raw = raw.mid(qstrlen(name) + 1);
    if (!raw.startsWith(' ') && !raw.startsWith('\t'))
        raw.prepend(' ');
    if (!raw.endsWith('\n'))
        raw += '\n';
    // GMime folds some texts (runs of specials, quotes) into a line of their own.
    if (breaksHeaderLine(raw))
        raw = " " + MimeText::encodedWords(QString::fromUtf8(utf8Value).simplified()) + "\n";
    return raw;
}

// A header's value from decoded text, always a whole line of 7-bit text: an
// address header that holds no readable address keeps its text as unstructured
// words rather than losing it (or its line end, which would join it to the next).
void setHeaderValue(GMimeHeader* h, const QByteArray& utf8Value)
{
    const char* name = g_mime_header_get_name(h);
    if (utf8Value.trimmed().isEmpty()) {
        g_mime_header_set_raw_value(h, "\n");
        return;
    }
    if (isAddressHeader(QString::fromLatin1(name))) {
        // An address with 8-bit bytes of its own (not in a display name) cannot be
        // written as an address: it stays readable as words.
        // GMime folds inside a quoted name without a blank at times, which would
        // start a line of its own.
        const QByteArray encoded = encodedAddresses(name, utf8Value);
        const bool usable = !encoded.isEmpty() && MimeText::isAscii(encoded) && !breaksHeaderLine(encoded);
        g_mime_header_set_raw_value(h, (usable ? encoded : encodedUnstructured(name, utf8Value)).constData());
        return;
    }
    g_mime_header_set_value(h, nullptr, utf8Value.constData(), "utf-8");
    const QByteArray raw(g_mime_header_get_raw_value(h) ? g_mime_header_get_raw_value(h) : "");
    if (!MimeText::isAscii(raw) || !raw.endsWith('\n') || breaksHeaderLine(raw))
        g_mime_header_set_raw_value(h, encodedUnstructured(name, utf8Value).constData());
}

GMimeHeader* findHeader(GMimeObject* e, const QByteArray& name, bool last)
{
    GMimeHeaderList* list = g_mime_object_get_header_list(e);
    GMimeHeader* found = nullptr;
    for (int i = 0; list && i < g_mime_header_list_get_count(list); ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
        if (sameName(g_mime_header_get_name(h), name.constData())) {
            found = h;
            if (!last)
                break;
        }
    }
    return found;
}

// Sets (or appends) a header from its decoded value: RFC 2047 UTF-8 words for
// non-ASCII text; in address headers only the display names are encoded.
void writeHeader(GMimeObject* e, const QString& name, const QString& value, bool append)
{
    const QByteArray n = name.toLatin1();
    const QString v = value.trimmed();
    if (v.isEmpty()) {
        if (!append) {
            g_mime_object_remove_header(e, n.constData());
            return;
        }
        // GMime drops the line end of a blank value; a lone line end keeps it a line.
        g_mime_object_append_header(e, n.constData(), "x", nullptr);
        g_mime_header_set_raw_value(findHeader(e, n, true), "\n");
        return;
    }
    const QByteArray u = v.toUtf8();
    if (isAddressHeader(name)) {
        if (append)
            g_mime_object_append_header(e, n.constData(), "x", nullptr);
        else
            g_mime_object_set_header(e, n.constData(), "x", nullptr);
        setHeaderValue(findHeader(e, n, append), u);
        return;
    }
    if (append)
        g_mime_object_append_header(e, n.constData(), u.constData(), "utf-8");
    else
        g_mime_object_set_header(e, n.constData(), u.constData(), "utf-8");
    GMimeHeader* h = findHeader(e, n, append);
    const char* raw = h ? g_mime_header_get_raw_value(h) : nullptr;
    if (h && (!raw || !MimeText::isAscii(QByteArray(raw)) || !QByteArray(raw).endsWith('\n') || breaksHeaderLine(QByteArray(raw))))
        g_mime_header_set_raw_value(h, encodedUnstructured(n.constData(), u).constData());
}

// GMime 3.2.13 loops for ever, appending until memory runs out, when it wraps
// (RFC 2231) the value of a parameter whose name is 70 to 72 characters long.
// No real parameter has a name near that length: such a name is shortened below
// the band (with a margin) before GMime ever has to write it.
constexpr int UnwrappableNameFirst = 66;
constexpr int UnwrappableNameLast = 76;
constexpr int SafeNameLength = UnwrappableNameFirst - 1;

QByteArray wrappableName(const QByteArray& name)
{
    return name.size() >= UnwrappableNameFirst && name.size() <= UnwrappableNameLast ? name.left(SafeNameLength) : name;
}

// The same for parameters read from a message: GMime writes them again whenever
// the header changes. The name is replaced in place, which GMime does not notice,
// so the header as received stays as it was.
void makeParamsWrappable(GMimeParamList* list)
{
    for (int i = 0; list && i < g_mime_param_list_length(list); ++i) {
        GMimeParam* p = g_mime_param_list_get_parameter_at(list, i);
        const QByteArray name(p->name ? p->name : "");
        const QByteArray safe = wrappableName(name);
        if (safe != name) {
            g_free(p->name);
            p->name = g_strdup(safe.constData());
        }
    }
}

void makeTreeWrappable(GMimeObject* e, int depth = 0)
{
    if (!e || depth > 200)
        return;
    if (GMimeContentType* ct = g_mime_object_get_content_type(e))
        makeParamsWrappable(g_mime_content_type_get_parameters(ct));
    if (GMimeContentDisposition* cd = g_mime_object_get_content_disposition(e))
        makeParamsWrappable(g_mime_content_disposition_get_parameters(cd));
    if (GMIME_IS_MESSAGE(e)) {
        makeTreeWrappable(g_mime_message_get_mime_part(GMIME_MESSAGE(e)), depth + 1);
    } else if (GMIME_IS_MULTIPART(e)) {
        for (int i = 0; i < g_mime_multipart_get_count(GMIME_MULTIPART(e)); ++i)
            makeTreeWrappable(g_mime_multipart_get_part(GMIME_MULTIPART(e), i), depth + 1);
    } else if (GMIME_IS_MESSAGE_PART(e)) {
        makeTreeWrappable(GMIME_OBJECT(g_mime_message_part_get_message(GMIME_MESSAGE_PART(e))), depth + 1);
    }
}

QByteArray mediaToken(const QString& text, const char* fallback);

void applyParams(GMimeParamList* list, const MimeText::Params& params)
{
    for (const auto& [name, value] : params) {
        // A name is a MIME token; what a broken header put beyond one is dropped.
        const QByteArray n = wrappableName(mediaToken(name, ""));
        if (n.isEmpty())
            continue;
        // GMime writes a value's line breaks as they are: they would end the header.
        QString clean;
        for (const QChar c : value)
            if (c.category() != QChar::Other_Control)
                clean += c;
        const QByteArray v = clean.toUtf8();
        g_mime_param_list_set_parameter(list, n.constData(), v.constData());
        if (!MimeText::isAscii(v))
            g_mime_param_set_charset(g_mime_param_list_get_parameter(list, n.constData()), "utf-8");
    }
}

// A media type or subtype as a MIME token: what a broken header gave beyond one
// (8-bit bytes, blanks, specials) is dropped; nothing left takes the kind's own.
QByteArray mediaToken(const QString& text, const char* fallback)
{
    QByteArray out;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u > 32 && u < 127 && !QByteArray("()<>@,;:\\\"/[]?=").contains(char(u)))
            out += char(u);
    }
    return out.isEmpty() ? QByteArray(fallback) : out;
}

void setContentTypeOf(GMimeObject* e, const QString& type, const QString& subtype, const MimeText::Params& params)
{
    const bool multipart = GMIME_IS_MULTIPART(e);
    const bool message = GMIME_IS_MESSAGE_PART(e);
    const QByteArray t = multipart ? QByteArray("multipart") : message ? QByteArray("message") : mediaToken(type, "application");
    const QByteArray s = mediaToken(subtype, multipart ? "mixed" : message ? "rfc822" : t == "text" ? "plain" : "octet-stream");
    GMimeContentType* ct = g_mime_content_type_new(t.constData(), s.constData());
    applyParams(g_mime_content_type_get_parameters(ct), params);
    g_mime_object_set_content_type(e, ct);
    g_object_unref(ct);
    if (GMIME_IS_MULTIPART(e)) {
        for (const auto& [name, value] : params)
            if (name.compare(QLatin1String("boundary"), Qt::CaseInsensitive) == 0)
                g_mime_multipart_set_boundary(GMIME_MULTIPART(e), value.toUtf8().constData());
    }
}

// A media type or subtype with 8-bit or control bytes in it is written as a token
// without them; the entity's type is set so before the message is held, since the
// token may name another kind of entity ("multipar\xfft" is a multipart).
void dropEarlierDuplicates(GMimeObject* e, const char* name);

bool cleanMediaTypes(GMimeObject* message)
{
    bool cleaned = false;
    forEachEntity(message, [&](GMimeObject* e) {
        if (GMIME_IS_MESSAGE(e))
            return;
        const QByteArray raw = rawHeader(e, "Content-Type");
        const qsizetype semicolon = raw.indexOf(';');
        const QByteArray type = raw.left(semicolon < 0 ? raw.size() : semicolon);
        const qsizetype slash = type.indexOf('/');
        if (slash < 0 || std::none_of(type.begin(), type.end(), [](char c) { return uchar(c) >= 0x80 || uchar(c) < 32; }))
            return;
        const QString t = QString::fromLatin1(mediaToken(QString::fromLatin1(type.left(slash)), "application"));
        const char* fallback = t == QLatin1String("text") ? "plain" : t == QLatin1String("multipart") ? "mixed" : "octet-stream";
        const QString st = QString::fromLatin1(mediaToken(QString::fromLatin1(type.mid(slash + 1)), fallback));
        GMimeContentType* ct = g_mime_content_type_new(t.toLatin1().constData(), st.toLatin1().constData());
        applyParams(g_mime_content_type_get_parameters(ct), MimeText::parseHeaderValue(raw).params);
        dropEarlierDuplicates(e, "Content-Type");
        g_mime_object_set_content_type(e, ct);
        g_object_unref(ct);
        cleaned = true;
    });
    return cleaned;
}

MimeText::Params currentParams(GMimeObject* e)
{
    MimeText::Params params;
    GMimeParamList* list = g_mime_content_type_get_parameters(g_mime_object_get_content_type(e));
    for (int i = 0; list && i < g_mime_param_list_length(list); ++i) {
        GMimeParam* p = g_mime_param_list_get_parameter_at(list, i);
        params += qMakePair(QString::fromUtf8(g_mime_param_get_name(p)), QString::fromUtf8(g_mime_param_get_value(p)));
    }
    return params;
}

void setDispositionOf(GMimeObject* e, const QString& text)
{
    if (text.trimmed().isEmpty()) {
        g_mime_object_remove_header(e, "Content-Disposition");
        return;
    }
    const int semicolon = text.indexOf(QLatin1Char(';'));
    const QByteArray kind = mediaToken((semicolon < 0 ? text : text.left(semicolon)).trimmed(), "attachment");
    GMimeContentDisposition* disposition = g_mime_content_disposition_new();
    g_mime_content_disposition_set_disposition(disposition, kind.constData());
    if (semicolon >= 0)
        applyParams(g_mime_content_disposition_get_parameters(disposition), MimeText::parseParams(text.mid(semicolon + 1)));
    g_mime_object_set_content_disposition(e, disposition);
    g_object_unref(disposition);
}

// A raw value that would not stand as one header line once written with CR LF: a
// CR of its own, a line break not followed by a blank (a new line), or a blank
// continuation line (which ends the header block).
bool breaksHeaderLine(const QByteArray& raw)
{
    for (qsizetype i = raw.indexOf('\r'); i >= 0; i = raw.indexOf('\r', i + 1))
        if (i + 1 >= raw.size() || raw[i + 1] != '\n')
            return true;
    for (qsizetype i = raw.indexOf('\n'); i >= 0 && i + 1 < raw.size(); i = raw.indexOf('\n', i + 1)) {
        qsizetype j = i + 1;
        if (raw[j] != ' ' && raw[j] != '\t')
            return true;
        while (j < raw.size() && (raw[j] == ' ' || raw[j] == '\t'))
            ++j;
        if (j >= raw.size() || raw[j] == '\r' || raw[j] == '\n')
            return true;
    }
    return false;
}

bool hasLongLine(const QByteArray& raw)
{
    int column = 0;
    for (const char c : raw) {
        column = c == '\n' ? 0 : column + 1;
        if (column > 998)
            return true;
    }
    return false;
}

// Quoted-printable that keeps every byte: line breaks of the data are encoded too,
// so a file that is not text comes back exactly.
QByteArray binaryQuotedPrintable(const QByteArray& data)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(data.size() * 3);
    int column = 0;
    for (qsizetype i = 0; i < data.size(); ++i) {
        const uchar c = uchar(data[i]);
        const bool last = i + 1 == data.size();
        const bool plain = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last);
        const int width = plain ? 1 : 3;
        if (column + width > 75) {
            out += "=\r\n";
            column = 0;
        }
        if (plain) {
            out += char(c);
        } else {
            out += '=';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
        column += width;
    }
    return out;
}

bool needsSevenBit(const QByteArray& raw)
{
    int column = 0;
    for (const char ch : raw) {
        const uchar c = uchar(ch);
        if (c >= 0x80 || c == 0)
            return true;
        if (c == '\n') {
            column = 0;
        } else if (++column > 998) {
            return true;
        }
    }
    return false;
}

// GMime 3.2.13's uudecoder goes wrong in CRLF text after about 48 KB (it decodes
// LF text right): the line ends are made LF before it decodes.
QByteArray uudecoded(GMimeDataWrapper* w)
{
    GMimeStream* src = g_mime_data_wrapper_get_stream(w);
    QByteArray text = collect([&](GMimeStream* s) {
        g_mime_stream_reset(src);
        g_mime_stream_write_to_stream(src, s);
        g_mime_stream_reset(src);
    });
    text.replace("\r\n", "\n");
    GMimeStream* lf = g_mime_stream_mem_new_with_buffer(text.constData(), size_t(text.size()));
    GMimeDataWrapper* wrapper = g_mime_data_wrapper_new_with_stream(lf, GMIME_CONTENT_ENCODING_UUENCODE);
    QByteArray bytes = collect([&](GMimeStream* s) { g_mime_data_wrapper_write_to_stream(wrapper, s); });
    g_object_unref(wrapper);
    g_object_unref(lf);
    return bytes;
}

QByteArray wrapperBytes(GMimeDataWrapper* w, bool decoded)
{
    if (!w)
        return {};
    if (decoded && g_mime_data_wrapper_get_encoding(w) == GMIME_CONTENT_ENCODING_UUENCODE)
        return uudecoded(w);
    if (decoded)
        return collect([&](GMimeStream* s) { g_mime_data_wrapper_write_to_stream(w, s); });
    GMimeStream* src = g_mime_data_wrapper_get_stream(w);
    return collect([&](GMimeStream* s) {
        g_mime_stream_reset(src);
        g_mime_stream_write_to_stream(src, s);
        g_mime_stream_reset(src);
    });
}

// Header names are printable ASCII; a byte beyond it becomes "_" (GMime has no
// setter for a name, and the header keeps its place).
void sevenBitName(GMimeHeader* h)
{
    for (char** field : { &h->name, &h->raw_name }) {
        if (!*field)
            continue;
        for (char* c = *field; *c; ++c)
            if (uchar(*c) >= 0x80 || uchar(*c) < 33 || *c == ':')
                *c = '_';
    }
}

// Of a Content-Type or Content-Disposition given more than once, only the last
// (the one in effect) is kept; the others are removed.
void dropEarlierDuplicates(GMimeObject* e, const char* name)
{
    GMimeHeaderList* list = g_mime_object_get_header_list(e);
    GMimeHeader* last = findHeader(e, name, true);
    for (int i = g_mime_header_list_get_count(list) - 1; i >= 0; --i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
        if (h != last && sameName(g_mime_header_get_name(h), name))
            g_mime_header_list_remove_at(list, i);
    }
}

int headerCount(GMimeObject* e, const char* name)
{
    GMimeHeaderList* list = g_mime_object_get_header_list(e);
    int n = 0;
    for (int i = 0; list && i < g_mime_header_list_get_count(list); ++i)
        if (sameName(g_mime_header_get_name(g_mime_header_list_get_header_at(list, i)), name))
            ++n;
    return n;
}

void sevenBitHeaders(GMimeObject* e)
{
    GMimeHeaderList* list = g_mime_object_get_header_list(e);
    bool contentType = headerCount(e, "Content-Type") > 1;
    bool disposition = headerCount(e, "Content-Disposition") > 1;
    for (int i = 0; list && i < g_mime_header_list_get_count(list); ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
        if (!MimeText::isAscii(QByteArray(g_mime_header_get_name(h))))
            sevenBitName(h);
        const char* raw = g_mime_header_get_raw_value(h);
        if (!raw || (MimeText::isAscii(QByteArray(raw)) && !hasLongLine(QByteArray(raw)) && !breaksHeaderLine(QByteArray(raw))))
            continue;
        const char* name = g_mime_header_get_name(h);
        if (sameName(name, "Content-Type")) {
            contentType = true;
            continue;
        }
        if (sameName(name, "Content-Disposition")) {
            disposition = true;
            continue;
        }
        // A CR of its own in a value would end the line once written with CR LF.
        setHeaderValue(h, QByteArray(g_mime_header_get_value(h)).replace('\r', ' ').replace('\n', ' '));
    }
    // These two replace their header objects, so they come after the walk over the list.
    if (contentType) {
        const MimeText::HeaderValue hv = MimeText::parseHeaderValue(rawHeader(e, "Content-Type"));
        GMimeContentType* ct = g_mime_object_get_content_type(e);
        const QString type = lowerAscii(g_mime_content_type_get_media_type(ct));
        const QString subtype = lowerAscii(g_mime_content_type_get_media_subtype(ct));
        MimeText::Params params = hv.params;
        if (GMIME_IS_MULTIPART(e) && g_mime_multipart_get_boundary(GMIME_MULTIPART(e))) {
            // The boundary the parts were read with, whatever the raw text says.
            params.removeIf([](const auto& p) { return p.first.compare(QLatin1String("boundary"), Qt::CaseInsensitive) == 0; });
            params += qMakePair(QStringLiteral("boundary"), QString::fromLatin1(g_mime_multipart_get_boundary(GMIME_MULTIPART(e))));
        }
        dropEarlierDuplicates(e, "Content-Type");
        setContentTypeOf(e, type, subtype, params);
    }
    if (disposition) {
        const MimeText::HeaderValue hv = MimeText::parseHeaderValue(rawHeader(e, "Content-Disposition"));
        dropEarlierDuplicates(e, "Content-Disposition");
        QString text = hv.value;
        if (!hv.params.isEmpty())
            text += QLatin1String("; ") + MimeText::formatParams(hv.params);
        setDispositionOf(e, text);
    }
}

// Makes a message 7-bit clean in place: header values, leaf contents, nested messages.
void sevenBit(GMimeObject* e)
{
    sevenBitHeaders(e);
    if (GMIME_IS_MESSAGE(e)) {
        if (GMimeObject* body = g_mime_message_get_mime_part(GMIME_MESSAGE(e)))
            sevenBit(body);
        return;
    }
    if (GMIME_IS_MULTIPART(e)) {
        GMimeMultipart* mp = GMIME_MULTIPART(e);
        for (int i = 0; i < g_mime_multipart_get_count(mp); ++i)
            sevenBit(g_mime_multipart_get_part(mp, i));
        // A boundary that is no plain token (8-bit bytes) is made anew: GMime writes
        // every delimiter from it.
        const char* boundary = g_mime_multipart_get_boundary(mp);
        if (boundary && (!MimeText::isAscii(QByteArray(boundary)) || mediaToken(QString::fromLatin1(boundary), "").isEmpty()))
            g_mime_multipart_set_boundary(mp, nullptr);
        // Preamble and epilogue are for readers without MIME: 8-bit bytes there
        // become "?" rather than making the message 8-bit.
        for (const bool prologue : { true, false }) {
            const char* text = prologue ? g_mime_multipart_get_prologue(mp) : g_mime_multipart_get_epilogue(mp);
            if (!text || MimeText::isAscii(QByteArray(text)))
                continue;
            QByteArray clean(text);
            for (char& c : clean)
                if (uchar(c) >= 0x80 || c == 0)
                    c = '?';
            if (prologue)
                g_mime_multipart_set_prologue(mp, clean.constData());
            else
                g_mime_multipart_set_epilogue(mp, clean.constData());
        }
        if (g_mime_multipart_get_count(mp) > 0) {
            // A multipart read without its closing delimiter is written with one, so
            // that the text is complete and reads back the same (GMime keeps this
            // choice in a field it has no setter for).
            mp->write_end_boundary = TRUE;
        } else if (const char* prologue = g_mime_multipart_get_prologue(mp)) {
            // GMime writes a line break after the text of a multipart without parts.
            QByteArray text(prologue);
            while (text.endsWith('\n') || text.endsWith('\r'))
                text.chop(1);
            g_mime_multipart_set_prologue(mp, text.constData());
        }
        return;
    }
    if (GMIME_IS_MESSAGE_PART(e)) {
        if (GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(e)))
            sevenBit(GMIME_OBJECT(inner));
        return;
    }
    if (!GMIME_IS_PART(e))
        return;
    GMimePart* part = GMIME_PART(e);
    const GMimeContentEncoding enc = g_mime_part_get_content_encoding(part);
    if (enc != GMIME_CONTENT_ENCODING_DEFAULT && enc != GMIME_CONTENT_ENCODING_7BIT
        && enc != GMIME_CONTENT_ENCODING_8BIT && enc != GMIME_CONTENT_ENCODING_BINARY) {
        // A part labelled base64 or quoted-printable whose text still holds raw
        // 8-bit bytes (or over-long lines) is encoded again from its decoded content.
        GMimeDataWrapper* w = g_mime_part_get_content(part);
        if (!w || g_mime_data_wrapper_get_encoding(w) != enc || !needsSevenBit(wrapperBytes(w, false)))
            return;
        const QByteArray decoded = wrapperBytes(w, true);
        GMimeStream* stream = g_mime_stream_mem_new_with_buffer(decoded.constData(), size_t(decoded.size()));
        GMimeDataWrapper* fresh = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
        g_mime_part_set_content(part, fresh);
        g_object_unref(fresh);
        g_object_unref(stream);
        g_mime_part_set_content_encoding(part, enc);
        return;
    }
    const QByteArray raw = wrapperBytes(g_mime_part_get_content(part), false);
    const bool text = isText(e);
    // Binary content is bytes, not lines: written as it stands, its lone CRs and LFs
    // would become CR LF.
    const bool bareLineEnds = enc == GMIME_CONTENT_ENCODING_BINARY && !text && MimeText::toCrlf(raw) != raw;
    if (!needsSevenBit(raw) && !bareLineEnds)
        return;
    if (text && charsetOf(e).isEmpty() && g_utf8_validate(raw.constData(), raw.size(), nullptr))
        g_mime_object_set_content_type_parameter(e, "charset", "utf-8");
    g_mime_part_set_content_encoding(part, text ? GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE : GMIME_CONTENT_ENCODING_BASE64);
}

QString sanitizedIdPart(const QString& s)
{
    static const QString allowed = QStringLiteral("!#$%&'*+/=?^_`{|}~.-");
    QString out;
    for (const QChar c : s)
        if ((c.unicode() < 0x80 && c.isLetterOrNumber()) || allowed.contains(c))
            out += c;
    return out;
}

} // namespace

struct MailControl::Impl {
    MailControl* q;

    // The held message and the part model's position in it.
    struct Level {
        GMimeObject* entity; // borrowed from the message tree
        int index;           // its position in the level above (0 for the top)
    };
    GMimeMessage* message = nullptr;
    std::vector<Level> levels;
    GMimeObject* open = nullptr;
    int openIndex = -1;
    int pendingInsert = -1;
    int partIndex = 0;
    GMimeObject* encodingTarget = nullptr;
    QString encodingWritten;

    int action = 0;
    int flags = 0;
    int protocol = mailProtocolNone;
    quint16 pop3Port = 0; // 0: the port the Host text names, else the protocol's own
    quint16 smtpPort = 0;
    int connectMs = 30000;
    int responseMs = 60000;
    QString host, userName, password, messageNumber;
    int messageCount = 0;
    int debugLevel = 0;
    QString messageText, sourceFile, targetFile;

    // The message's text as loaded (or as last written), given back by Put as
    // long as nothing was changed through the members.
    QByteArray original;
    bool changed = false;
    // A message from the server is parsed when a member first needs it: one that
    // is only stored (Put to text or file, unchanged) is never parsed at all.
    bool parsePending = false;
    // The header lines as written, unfolded; made once per state of the message.
    mutable std::optional<QStringList> headerCache;
    // Loaded from an empty text: all of the message came through the members, in
    // shapes GMime writes and reads back alike.
    bool startedEmpty = true;

    std::unique_ptr<MailTransport> transport;

    explicit Impl(MailControl* owner) : q(owner)
    {
        MimeText::ensureGMime();
        load(emptyMessage(), QByteArray());
    }

    // Every member that changes the message calls this once it has.
    void touch()
    {
        changed = true;
        headerCache.reset();
    }
    // The same for a member with several ways out: marks the message changed
    // when the member returns, and not when it throws (the message is then as it was).
    struct Touch {
        Impl& d;
        explicit Touch(Impl& impl) : d(impl) {}
        ~Touch()
        {
            if (std::uncaught_exceptions() == 0)
                d.touch();
        }
    };

    ~Impl()
    {
        transport.reset(); // abandons a running transfer without a signal
        if (message)
            g_object_unref(message);
    }

    // Makes `m` (null: not parsed yet) the held message, loaded from `text`, with
    // nothing open and nothing changed.
    void reset(GMimeMessage* m, const QByteArray& text)
    {
        if (message)
            g_object_unref(message);
        message = m;
        original = text;
        startedEmpty = std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
        changed = false;
        headerCache.reset();
        levels.clear();
        open = nullptr;
        openIndex = -1;
        pendingInsert = -1;
        partIndex = 0;
        encodingTarget = nullptr;
        encodingWritten.clear();
        loadedIdentity.clear();
        parsePending = m == nullptr;
    }

    void load(GMimeMessage* m, const QByteArray& text)
    {
        reset(m, text);
        levels.assign(1, Level { g_mime_message_get_mime_part(message), 0 });
        GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(message));
        for (int i = 0; i < g_mime_header_list_get_count(list); ++i) {
            GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
            const QByteArray name = QByteArray(g_mime_header_get_name(h)).toLower();
            if (g_mime_header_get_raw_value(h) && IdentityHeaders.contains(name))
                loadedIdentity += qMakePair(name, QByteArray(g_mime_header_get_raw_value(h)));
        }
    }

    // Holds text as the message, to be parsed by realize() before any member reads
    // or changes it (every member but the settings, MessageText and an unchanged
    // Put goes through parsed()).
    void loadLater(const QByteArray& text) { reset(nullptr, text); }
    void realize()
    {
        if (parsePending) {
            const QByteArray text = original;
            load(parseMessage(text), text);
        }
    }

    // Header lines that say where a message came from and what it answers. When a
    // loaded message is sent as a new one (a forward is built on the forwarded
    // message), those still standing as they were loaded belong to the old message:
    // its Message-ID would be sent twice and replies would go to its Reply-To.
    inline static const QList<QByteArray> IdentityHeaders = { "message-id", "reply-to", "in-reply-to", "references",
                                                             "return-path", "received", "delivered-to",
                                                             // receipts and replies asked for by its sender
                                                             "disposition-notification-to", "return-receipt-to",
                                                             "mail-followup-to" };
    QList<QPair<QByteArray, QByteArray>> loadedIdentity;

    void dropLoadedIdentity()
    {
        GMimeHeaderList* list = g_mime_object_get_header_list(msgObject());
        for (int i = g_mime_header_list_get_count(list) - 1; i >= 0; --i) {
            GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
            const char* raw = g_mime_header_get_raw_value(h);
            if (raw && loadedIdentity.contains(qMakePair(QByteArray(g_mime_header_get_name(h)).toLower(), QByteArray(raw))))
                g_mime_header_list_remove_at(list, i);
        }
        loadedIdentity.clear();
    }

    GMimeObject* msgObject() const { return GMIME_OBJECT(message); }
    GMimeObject* described() const { return open ? open : levels.back().entity; }

    // ---- structure changes

    void replaceDescribed(GMimeObject* replacement)
    {
        GMimeMultipart* parent = nullptr;
        int index = 0;
        if (open) {
            parent = GMIME_MULTIPART(levels.back().entity);
            index = openIndex;
        } else if (levels.size() > 1) {
            parent = GMIME_MULTIPART(levels[levels.size() - 2].entity);
            index = levels.back().index;
        }
        if (parent) {
            if (GMimeObject* old = g_mime_multipart_replace(parent, index, replacement))
                g_object_unref(old);
        } else {
            g_mime_message_set_mime_part(message, replacement);
        }
        if (open)
            open = replacement;
        else
            levels.back().entity = replacement;
        encodingTarget = nullptr;
    }

    // The described leaf becomes a multipart; what it held (when anything) is its part 0.
    void makeMultipart(const QString& subtype)
    {
        GMimeObject* old = described();
        g_object_ref(old);
        const QByteArray s = subtype.toLatin1();
        GMimeMultipart* mp = g_mime_multipart_new_with_subtype(s.isEmpty() ? "mixed" : s.constData());
        g_mime_multipart_set_boundary(mp, nullptr);
        replaceDescribed(GMIME_OBJECT(mp));
        if (hasContent(old))
            g_mime_multipart_add(mp, old);
        g_object_unref(old);
        if (open) { // an opened leaf that is now a multipart is a level
            levels.push_back(Level { open, openIndex });
            open = nullptr;
        }
        g_object_unref(mp);
    }

    void makeLeaf(const QString& type)
    {
        GMimeObject* old = described();
        if (g_mime_multipart_get_count(GMIME_MULTIPART(old)) > 0)
            invalidCall(QStringLiteral("A multipart entity with parts cannot take a single-part type."));
        const QByteArray t = type.toLatin1();
        GMimePart* part = g_mime_part_new_with_type(t.constData(), type == QLatin1String("text") ? "plain" : "octet-stream");
        const char* prologue = g_mime_multipart_get_prologue(GMIME_MULTIPART(old));
        if (prologue && *prologue) {
            GMimeStream* st = g_mime_stream_mem_new_with_buffer(prologue, strlen(prologue));
            GMimeDataWrapper* w = g_mime_data_wrapper_new_with_stream(st, GMIME_CONTENT_ENCODING_DEFAULT);
            g_mime_part_set_content(part, w);
            g_object_unref(w);
            g_object_unref(st);
        }
        replaceDescribed(GMIME_OBJECT(part));
        g_object_unref(part);
    }

    // ---- part model

    void openPart()
    {
        const int index = pendingInsert >= 0 ? pendingInsert : partIndex;
        pendingInsert = -1;
        open = nullptr;
        encodingTarget = nullptr;
        GMimeObject* level = levels.back().entity;
        if (!GMIME_IS_MULTIPART(level)) {
            if (index == 0 && levels.size() == 1) {
                partIndex = 0;
                return;
            }
            invalidCall(QStringLiteral("There is no part %1 at this level.").arg(index));
        }
        GMimeMultipart* mp = GMIME_MULTIPART(level);
        if (index < 0 || index >= g_mime_multipart_get_count(mp))
            invalidCall(QStringLiteral("There is no part %1 at this level.").arg(index));
        GMimeObject* child = g_mime_multipart_get_part(mp, index);
        if (GMIME_IS_MULTIPART(child)) {
            levels.push_back(Level { child, index });
        } else {
            open = child;
            openIndex = index;
        }
        partIndex = index;
    }

    void closePart()
    {
        pendingInsert = -1;
        encodingTarget = nullptr;
        if (open) {
            partIndex = openIndex + 1;
            open = nullptr;
            openIndex = -1;
        } else if (levels.size() > 1) {
            partIndex = levels.back().index + 1;
            levels.pop_back();
        }
    }

    void insertPart()
    {
        if (open) {
            open = nullptr;
            openIndex = -1;
        }
        if (!GMIME_IS_MULTIPART(levels.back().entity))
            makeMultipart(QStringLiteral("mixed"));
        GMimeMultipart* mp = GMIME_MULTIPART(levels.back().entity);
        const int index = std::clamp(partIndex, 0, g_mime_multipart_get_count(mp));
        GMimePart* part = g_mime_part_new_with_type("text", "plain");
        g_object_set_data(G_OBJECT(part), "quillet-untyped", GINT_TO_POINTER(1));
        g_mime_multipart_insert(mp, index, GMIME_OBJECT(part));
        g_object_unref(part);
        pendingInsert = index;
        partIndex = index;
    }

    int partCount() const
    {
        if (open)
            return 0;
        GMimeObject* level = levels.back().entity;
        return GMIME_IS_MULTIPART(level) ? g_mime_multipart_get_count(GMIME_MULTIPART(level)) : 0;
    }

    // ---- content

    bool binHexWanted(GMimeObject* e) const
    {
        if (encodingTarget == e && encodingWritten.compare(QLatin1String("mac-binhex40"), Qt::CaseInsensitive) == 0)
            return true;
        GMimeContentType* ct = g_mime_object_get_content_type(e);
        return ct && sameName(g_mime_content_type_get_media_subtype(ct), "mac-binhex40");
    }

    QByteArray decodedBytes(GMimeObject* e) const
    {
        QByteArray bytes;
        if (GMIME_IS_PART(e))
            bytes = wrapperBytes(g_mime_part_get_content(GMIME_PART(e)), true);
        else if (GMIME_IS_MULTIPART(e) && g_mime_multipart_get_count(GMIME_MULTIPART(e)) == 0)
            bytes = MimeText::toCrlf(QByteArray(g_mime_multipart_get_prologue(GMIME_MULTIPART(e))));
        else
            bytes = encodedContent(e);
        if (GMIME_IS_PART(e) && binHexWanted(e))
            bytes = BinHex::decode(bytes).data;
        return bytes;
    }

    QString bytesAsText(GMimeObject* e, const QByteArray& bytes) const
    {
        if (isText(e))
            return MimeText::decodeBytes(bytes, charsetOf(e));
        // Content that is not text, and an embedded message's text (loadable
        // with Get), one character per byte.
        if (GMIME_IS_PART(e) || GMIME_IS_MESSAGE_PART(e))
            return QString::fromLatin1(bytes);
        return MimeText::decodeBytes(bytes);
    }

    void encodePart()
    {
        GMimeObject* e = described();
        if (!GMIME_IS_PART(e))
            invalidCall(QStringLiteral("Only a single part can take a file."));
        QFile file(sourceFile);
        if (!file.exists())
            throw AppError(ErrNo::FileNotFound, QStringLiteral("File not found: %1").arg(sourceFile));
        if (!file.open(QIODevice::ReadOnly))
            throw AppError(ErrNo::PathFileAccess, QStringLiteral("Cannot read %1: %2").arg(sourceFile, file.errorString()));
        QByteArray bytes = file.readAll();
        const QString fileName = QFileInfo(sourceFile).fileName();

        if (g_object_get_data(G_OBJECT(e), "quillet-untyped")) {
            const QString mime = QMimeDatabase().mimeTypeForFile(sourceFile, QMimeDatabase::MatchExtension).name();
            const int slash = mime.indexOf(QLatin1Char('/'));
            setContentTypeOf(e, mime.left(slash), mime.mid(slash + 1), currentParams(e));
            g_object_set_data(G_OBJECT(e), "quillet-untyped", nullptr);
        }
        GMimePart* part = GMIME_PART(e);
        if (!g_mime_object_get_content_type_parameter(e, "name")
            && !g_mime_object_get_content_disposition_parameter(e, "filename")) {
            const QString quoted = MimeText::formatParams({ qMakePair(QStringLiteral("filename"), fileName) });
            setDispositionOf(e, QStringLiteral("attachment; ") + quoted);
        }

        const QString enc = (encodingTarget == e ? encodingWritten : QString()).trimmed().toLower();
        GMimeContentEncoding encoding = GMIME_CONTENT_ENCODING_BASE64;
        if (enc == QLatin1String("mac-binhex40")) {
            bytes = BinHex::encode(bytes, fileName);
            encoding = GMIME_CONTENT_ENCODING_7BIT;
            GMimeContentType* ct = g_mime_object_get_content_type(e);
            g_mime_content_type_set_media_type(ct, "application");
            g_mime_content_type_set_media_subtype(ct, "mac-binhex40");
        } else if (!enc.isEmpty()) {
            encoding = g_mime_content_encoding_from_string(enc.toLatin1().constData());
            if (encoding == GMIME_CONTENT_ENCODING_DEFAULT)
                invalidValue(QStringLiteral("Unknown encoding: %1").arg(enc));
        }
        // GMime's quoted-printable treats the data as text lines; anything else
        // must keep its bare line-break bytes.
        GMimeContentEncoding stored = GMIME_CONTENT_ENCODING_DEFAULT;
        if (encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE && !isText(e)) {
            bytes = binaryQuotedPrintable(bytes);
            stored = GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
        }
        GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size()));
        GMimeDataWrapper* wrapper = g_mime_data_wrapper_new_with_stream(stream, stored);
        g_mime_part_set_content(part, wrapper);
        g_object_unref(wrapper);
        g_object_unref(stream);
        g_mime_part_set_content_encoding(part, encoding);
    }

    // ---- headers

    // The header lines as written, unfolded.
    const QStringList& headerLines() const
    {
        if (!headerCache)
            headerCache = writtenHeaderLines();
        return *headerCache;
    }

    QStringList writtenHeaderLines() const
    {
        const QByteArray block = gcharToBytes(g_mime_object_get_headers(msgObject(), dosFormat()));
        QStringList lines;
        for (const QByteArray& physical : block.split('\n')) {
            QByteArray line = physical;
            if (line.endsWith('\r'))
                line.chop(1);
            if (line.isEmpty())
                continue;
            if ((line[0] == ' ' || line[0] == '\t') && !lines.isEmpty())
                lines.last() += QString::fromLatin1(line);
            else
                lines += QString::fromLatin1(line);
        }
        return lines;
    }

    // The GMime header behind written line `index` (its name's k-th line).
    GMimeHeader* headerAt(int index, const QStringList& lines) const
    {
        const QString name = lines[index].section(QLatin1Char(':'), 0, 0).trimmed();
        int occurrence = 0;
        for (int i = 0; i < index; ++i)
            if (lines[i].section(QLatin1Char(':'), 0, 0).trimmed().compare(name, Qt::CaseInsensitive) == 0)
                ++occurrence;
        const QByteArray n = name.toLatin1();
        for (GMimeObject* owner : { msgObject(), g_mime_message_get_mime_part(message) }) {
            GMimeHeaderList* list = owner ? g_mime_object_get_header_list(owner) : nullptr;
            int seen = 0;
            for (int i = 0; list && i < g_mime_header_list_get_count(list); ++i) {
                GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
                if (!g_mime_header_get_raw_value(h) || !sameName(g_mime_header_get_name(h), n.constData()))
                    continue;
                if (seen++ == occurrence)
                    return h;
            }
        }
        return nullptr;
    }

    // ---- writing the message out

    static bool needsSevenBitAnywhere(const QByteArray& text)
    {
        return std::any_of(text.begin(), text.end(), [](char c) { return uchar(c) >= 0x80 || c == 0; });
    }

    // Encoded words over RFC 2047's length are written again shorter (see MimeText).
    static void shortenEncodedWords(GMimeObject* tree)
    {
        forEachEntity(tree, [](GMimeObject* e) {
            GMimeHeaderList* list = g_mime_object_get_header_list(e);
            for (int i = 0; list && i < g_mime_header_list_get_count(list); ++i) {
                GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
                const char* raw = g_mime_header_get_raw_value(h);
                // Parameters are written RFC 2231-encoded when written anew.
                if (!raw || sameName(g_mime_header_get_name(h), "Content-Type")
                    || sameName(g_mime_header_get_name(h), "Content-Disposition"))
                    continue;
                const QByteArray value(raw);
                const QByteArray shorter = MimeText::shortEncodedWords(value);
                if (shorter != value)
                    g_mime_header_set_raw_value(h, shorter.constData());
            }
        });
    }

    QByteArray writtenText(GMimeFormatOptions* format = dosFormat())
    {
        sevenBit(msgObject());
        shortenEncodedWords(msgObject());
        GMimeObject* top = g_mime_message_get_mime_part(message);
        bool mime = false;
        GMimeHeaderList* list = top ? g_mime_object_get_header_list(top) : nullptr;
        for (int i = 0; list && i < g_mime_header_list_get_count(list); ++i) {
            GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
            if (g_mime_header_get_raw_value(h) && g_ascii_strncasecmp(g_mime_header_get_name(h), "Content-", 8) == 0)
                mime = true;
        }
        if (mime && !g_mime_object_get_header(msgObject(), "MIME-Version"))
            g_mime_object_append_header(msgObject(), "MIME-Version", "1.0", nullptr);
        QByteArray out = MimeText::toCrlf(messageBytes(message, format));
        // Some broken shapes of a loaded text (header lines read out of a part's
        // body, messages in messages, tokens that are no tokens) only come plain,
        // and stay as they are, once GMime reads the written text: it is read and
        // written again until it stands, so that a second write gives it back
        // unchanged. A message built through the members alone has no such shape;
        // an 8-bit byte left in it is still made plain.
        const int rounds = startedEmpty && !needsSevenBitAnywhere(out) ? 0 : 3;
        for (int round = 0; round < rounds; ++round) {
            GMimeMessage* again = parseMessage(out);
            sevenBit(GMIME_OBJECT(again));
            shortenEncodedWords(GMIME_OBJECT(again));
            QByteArray next = MimeText::toCrlf(messageBytes(again, format));
            g_object_unref(again);
            // What is still 8-bit then cannot be told apart from noise.
            if (needsSevenBitAnywhere(next))
                for (char& c : next)
                    if (uchar(c) >= 0x80 || c == 0)
                        c = '?';
            if (next == out)
                break;
            out = next;
        }
        return out;
    }

    // ---- server operations

    MailTransport* net()
    {
        if (!transport) {
            transport = std::make_unique<MailTransport>();
            MailTransport* t = transport.get();
            QObject::connect(t, &MailTransport::done, q, [this](const MailTransport::Result& r) { serverDone(r); });
            QObject::connect(t, &MailTransport::error, q, [this](int code, const QString& text) { emit q->AsyncError(code, text); });
            QObject::connect(t, &MailTransport::progress, q, [this](qint64 n, qint64 d) { emit q->Progress(n, d); });
            QObject::connect(t, &MailTransport::debug, q, [this](const QString& line) {
                if (debugLevel > 0)
                    emit q->Debug(line);
            });
        }
        transport->setDebugEnabled(debugLevel > 0);
        transport->setTimeouts(connectMs, responseMs);
        return transport.get();
    }

    void serverDone(const MailTransport::Result& r)
    {
        switch (r.operation) {
        case MailTransport::Operation::PopConnect:
            messageCount = r.messageCount;
            break;
        case MailTransport::Operation::PopFetch:
            loadLater(r.message);
            break;
        default:
            break;
        }
        emit q->Done();
    }

    int serverMessageNumber() const
    {
        bool ok = false;
        const int n = messageNumber.trimmed().toInt(&ok);
        if (!ok || n < 1)
            throw AppError(ErrNo::NetInvalidArgument, QStringLiteral("Invalid message number: %1").arg(messageNumber));
        return n;
    }

    void connectServer()
    {
        switch (protocol) {
        case mailProtocolPop3:
            net()->popConnect(host, pop3Port, userName, password);
            break;
        case mailProtocolSmtp:
            net()->smtpConnect(host, smtpPort, userName, password);
            break;
        default:
            throw AppError(ErrNo::NetNoProtocol, ErrNo::networkFailureText(ErrNo::NetNoProtocol));
        }
    }

    void disconnectServer()
    {
        MailTransport* t = net();
        const bool pop = t->isConnected() ? t->isPop() : protocol != mailProtocolSmtp;
        if (pop)
            t->popDisconnect();
        else
            t->smtpDisconnect();
    }

    void sendMessage()
    {
        realize();
        const QStringList senders = mailboxesOf(msgObject(), "From");
        if (senders.isEmpty())
            throw AppError(ErrNo::NetInvalidArgument, QStringLiteral("The message has no sender address."));
        QStringList recipients;
        for (const char* h : { "To", "Cc", "Bcc" })
            for (const QString& a : mailboxesOf(msgObject(), h))
                if (!recipients.contains(a, Qt::CaseInsensitive))
                    recipients += a;
        if (recipients.isEmpty())
            throw AppError(ErrNo::NetNoDestination, ErrNo::networkFailureText(ErrNo::NetNoDestination));

        // Everything that can refuse the send comes before the message is changed.
        MailTransport::checkAddress(senders.first());
        for (const QString& r : recipients)
            MailTransport::checkAddress(r);
        MailTransport* t = net();
        if (t->isBusy())
            throw AppError(ErrNo::NetInProgress, QStringLiteral("Another operation is in progress."));
        if (!t->isConnected() || t->isPop())
            throw AppError(ErrNo::NetNotConnected, QStringLiteral("The current socket has not been connected."));

        dropLoadedIdentity();
        if (!g_mime_object_get_header(msgObject(), "Date"))
            g_mime_object_set_header(msgObject(), "Date", MimeText::rfc5322Date(QDateTime::currentDateTime()).toLatin1().constData(), nullptr);
        if (!g_mime_object_get_header(msgObject(), "Message-ID")) {
            const QString from = senders.first();
            const QString domain = from.contains(QLatin1Char('@')) ? from.section(QLatin1Char('@'), -1) : QStringLiteral("localhost");
            QString left = sanitizedIdPart(messageNumber.trimmed());
            const QString unique = QString::number(QRandomGenerator::system()->generate64(), 16);
            left = left.isEmpty() ? unique : left + QLatin1Char('.') + unique;
            const QByteArray id = ("<" + left + "@" + sanitizedIdPart(domain) + ">").toLatin1();
            g_mime_object_set_header(msgObject(), "Message-ID", id.constData(), nullptr);
        }
        original = writtenText(); // the held message takes the sent form
        changed = false;
        headerCache.reset();
        t->smtpSend(senders.first(), recipients, writtenText(sendFormat()));
    }

    // ---- actions

    void get()
    {
        if (flags & mailFlagFromServer) {
            net()->popFetch(serverMessageNumber(), (flags & mailFlagHeadersOnly) != 0);
            return;
        }
        if (flags & mailFlagFromFile) {
            QFile file(sourceFile);
            if (!file.exists())
                throw AppError(ErrNo::FileNotFound, QStringLiteral("File not found: %1").arg(sourceFile));
            if (!file.open(QIODevice::ReadOnly))
                throw AppError(ErrNo::PathFileAccess, QStringLiteral("Cannot read %1: %2").arg(sourceFile, file.errorString()));
            const QByteArray bytes = file.readAll();
            load(parseMessage(bytes), bytes);
            return;
        }
        const QByteArray bytes = textToBytes(messageText);
        load(parseMessage(bytes), bytes);
    }

    void put()
    {
        if (flags & mailFlagToServer) {
            sendMessage();
            return;
        }
        if (changed) {
            original = writtenText();
            changed = false;
            headerCache.reset();
        }
        if (flags & mailFlagToFile) {
            writeFile(targetFile, original);
            return;
        }
        messageText = QString::fromLatin1(original);
    }

    // A plain write: these files are the viewer's work files and the user's saved
    // attachments, where a sync to disk per file would only cost time. A write that
    // fails leaves no partial file.
    static void writeFile(const QString& path, const char* data, qint64 size)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw AppError(ErrNo::PathFileAccess, QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
        if (file.write(data, size) != size || !file.flush()) {
            const QString why = file.errorString();
            file.remove();
            throw AppError(ErrNo::PathFileAccess, QStringLiteral("Cannot write %1: %2").arg(path, why));
        }
    }
    static void writeFile(const QString& path, const QByteArray& bytes) { writeFile(path, bytes.constData(), bytes.size()); }

    void savePart()
    {
        GMimeObject* e = described();
        GMimeDataWrapper* content = GMIME_IS_PART(e) ? g_mime_part_get_content(GMIME_PART(e)) : nullptr;
        if (GMIME_IS_PART(e) && !binHexWanted(e)
            && !(content && g_mime_data_wrapper_get_encoding(content) == GMIME_CONTENT_ENCODING_UUENCODE)) {
            // Straight from GMime's buffer: attachments can be large.
            GMimeDataWrapper* w = g_mime_part_get_content(GMIME_PART(e));
            GMimeStream* mem = g_mime_stream_mem_new();
            if (w)
                g_mime_data_wrapper_write_to_stream(w, mem);
            GByteArray* a = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
            try {
                writeFile(targetFile, reinterpret_cast<const char*>(a->data), qint64(a->len));
            } catch (...) {
                g_object_unref(mem);
                throw;
            }
            g_object_unref(mem);
            return;
        }
        writeFile(targetFile, decodedBytes(e));
    }
};

namespace {
// The control's state with the held message parsed: every member that reads or
// changes the message goes through this.
template <typename Pointer>
auto* parsed(const Pointer& d)
{
    d->realize();
    return d.get();
}
} // namespace

MailControl::MailControl(QObject* parent) : QObject(parent), d(std::make_unique<Impl>(this)) {}

MailControl::~MailControl() = default;

int MailControl::Action() const { return d->action; }

void MailControl::setAction(int code)
{
    d->action = code;
    switch (code) {
    case mailActionClosePart: parsed(d)->closePart(); break;
    case mailActionConnect: d->connectServer(); break;
    case mailActionInsertPart: {
        const Impl::Touch touched(*d);
        parsed(d)->insertPart();
        break;
    }
    case mailActionDecodePart: {
        GMimeObject* e = parsed(d)->described();
        d->messageText = d->bytesAsText(e, d->decodedBytes(e));
        break;
    }
    case mailActionOpenPart: parsed(d)->openPart(); break;
    case mailActionDisconnect: d->disconnectServer(); break;
    case mailActionEncodePart: {
        const Impl::Touch touched(*d);
        parsed(d)->encodePart();
        break;
    }
    case mailActionDeleteMessage: d->net()->popDelete(d->serverMessageNumber()); break;
    case mailActionGet: d->get(); break;
    case mailActionPut: d->put(); break;
    default: invalidValue(QStringLiteral("Invalid action %1.").arg(code));
    }
}

int MailControl::ActionFlags() const { return d->flags; }
void MailControl::setActionFlags(int flags) { d->flags = flags; }

void MailControl::SavePart() { parsed(d)->savePart(); }

void MailControl::Abandon()
{
    if (d->transport)
        d->transport->abort();
}

int MailControl::Protocol() const { return d->protocol; }
void MailControl::setProtocol(int protocol) { d->protocol = protocol; }
QString MailControl::ServerProblem(const QString& text, bool pop)
{
    try {
        MailTransport::parseServer(text, pop);
        return {};
    } catch (const AppError& e) {
        if (e.number == ErrNo::NetInvalidArgument)
            return QStringLiteral("its port must be a number from 1 to 65535");
        if (e.number == ErrNo::NetNoDestination)
            return QStringLiteral("it is empty");
        return QStringLiteral("it is not a host name or address");
    }
}

quint16 MailControl::Pop3Port() const { return d->pop3Port ? d->pop3Port : MailTransport::Pop3Port; }
void MailControl::setPop3Port(quint16 port) { d->pop3Port = port; }
quint16 MailControl::SmtpPort() const { return d->smtpPort ? d->smtpPort : MailTransport::SmtpPort; }
void MailControl::setSmtpPort(quint16 port) { d->smtpPort = port; }
void MailControl::setTimeouts(int connectMs, int responseMs)
{
    d->connectMs = connectMs;
    d->responseMs = responseMs;
}
QString MailControl::Host() const { return d->host; }
void MailControl::setHost(const QString& host) { d->host = host; }
QString MailControl::UserName() const { return d->userName; }
void MailControl::setUserName(const QString& user) { d->userName = user; }
QString MailControl::Password() const { return d->password; }
void MailControl::setPassword(const QString& password) { d->password = password; }
int MailControl::MessageCount() const { return d->messageCount; }
QString MailControl::MessageNumber() const { return d->messageNumber; }
void MailControl::setMessageNumber(const QString& number) { d->messageNumber = number; }
int MailControl::DebugLevel() const { return d->debugLevel; }
void MailControl::setDebugLevel(int level)
{
    d->debugLevel = level;
    if (d->transport)
        d->transport->setDebugEnabled(level > 0);
}

QString MailControl::MessageText() const { return d->messageText; }
void MailControl::setMessageText(const QString& text) { d->messageText = text; }
QByteArray MailControl::MessageBytes(const QString& messageText) { return textToBytes(messageText); }
QString MailControl::SourceFile() const { return d->sourceFile; }
void MailControl::setSourceFile(const QString& path) { d->sourceFile = path; }
QString MailControl::TargetFile() const { return d->targetFile; }
void MailControl::setTargetFile(const QString& path) { d->targetFile = path; }

QString MailControl::From() const { return decodedHeader(parsed(d)->msgObject(), "From"); }
void MailControl::setFrom(const QString& value)
{
    writeHeader(parsed(d)->msgObject(), QStringLiteral("From"), value, false);
    d->touch();
}
QString MailControl::To() const { return decodedHeader(parsed(d)->msgObject(), "To"); }
void MailControl::setTo(const QString& value)
{
    writeHeader(parsed(d)->msgObject(), QStringLiteral("To"), value, false);
    d->touch();
}
QString MailControl::Cc() const { return decodedHeader(parsed(d)->msgObject(), "Cc"); }
void MailControl::setCc(const QString& value)
{
    writeHeader(parsed(d)->msgObject(), QStringLiteral("Cc"), value, false);
    d->touch();
}
QString MailControl::Bcc() const { return decodedHeader(parsed(d)->msgObject(), "Bcc"); }
void MailControl::setBcc(const QString& value)
{
    writeHeader(parsed(d)->msgObject(), QStringLiteral("Bcc"), value, false);
    d->touch();
}
QString MailControl::Subject() const { return decodedHeader(parsed(d)->msgObject(), "Subject"); }
void MailControl::setSubject(const QString& value)
{
    writeHeader(parsed(d)->msgObject(), QStringLiteral("Subject"), value, false);
    d->touch();
}
QString MailControl::Sender() const { return decodedHeader(parsed(d)->msgObject(), "Sender"); }
void MailControl::setSender(const QString& value)
{
    writeHeader(parsed(d)->msgObject(), QStringLiteral("Sender"), value, false);
    d->touch();
}

QString MailControl::Date() const { return decodedHeader(parsed(d)->msgObject(), "Date"); }

void MailControl::setDate(const QString& value)
{
    const Impl::Touch touched(*d);
    if (value.trimmed().isEmpty()) {
        g_mime_object_remove_header(parsed(d)->msgObject(), "Date");
        return;
    }
    const auto when = MimeText::parseDate(value);
    if (!when)
        invalidValue(QStringLiteral("Not a date: %1").arg(value));
    g_mime_object_set_header(parsed(d)->msgObject(), "Date", MimeText::rfc5322Date(*when).toLatin1().constData(), nullptr);
}

QString MailControl::HeaderText() const
{
    return MimeText::decodeBytes(gcharToBytes(g_mime_object_get_headers(parsed(d)->msgObject(), dosFormat())));
}

int MailControl::HeadersCount() const { return int(parsed(d)->headerLines().size()); }

QString MailControl::Headers(int index) const
{
    const QStringList lines = parsed(d)->headerLines();
    if (index < 0 || index >= lines.size())
        invalidCall(QStringLiteral("There is no header line %1.").arg(index));
    return lines[index];
}

void MailControl::setHeaders(int index, const QString& line)
{
    const Impl::Touch touched(*d);
    const QStringList lines = parsed(d)->headerLines();
    if (index < 0 || index > lines.size())
        invalidCall(QStringLiteral("There is no header line %1.").arg(index));
    const int colon = line.indexOf(QLatin1Char(':'));
    const QString name = colon < 0 ? QString() : line.left(colon).trimmed();
    if (name.isEmpty() || name.contains(QLatin1Char(' ')) || !MimeText::isAscii(name))
        invalidValue(QStringLiteral("Not a header line: %1").arg(line));
    const QString value = line.mid(colon + 1);
    if (index < lines.size()) {
        GMimeHeader* h = parsed(d)->headerAt(index, lines);
        const QString oldName = lines[index].section(QLatin1Char(':'), 0, 0).trimmed();
        if (h && oldName.compare(name, Qt::CaseInsensitive) == 0) {
            // Same field: a fresh value in its place.
            const QByteArray u = value.trimmed().toUtf8();
            const QByteArray encoded = isAddressHeader(name) ? encodedAddresses(g_mime_header_get_name(h), u) : QByteArray();
            if (!encoded.isEmpty() && !breaksHeaderLine(encoded))
                g_mime_header_set_raw_value(h, encoded.constData());
            else if (!encoded.isEmpty())
                g_mime_header_set_raw_value(h, encodedUnstructured(g_mime_header_get_name(h), u).constData());
            else if (u.isEmpty())
                g_mime_header_set_raw_value(h, "\n");
            else
                g_mime_header_set_value(h, nullptr, u.constData(), "utf-8");
            return;
        }
        if (h) {
            for (GMimeObject* owner : { parsed(d)->msgObject(), g_mime_message_get_mime_part(d->message) }) {
                GMimeHeaderList* list = g_mime_object_get_header_list(owner);
                for (int i = 0; i < g_mime_header_list_get_count(list); ++i)
                    if (g_mime_header_list_get_header_at(list, i) == h) {
                        g_mime_header_list_remove_at(list, i);
                        goto removed;
                    }
            }
        removed:;
        }
    }
    writeHeader(parsed(d)->msgObject(), name, value, true);
}

int MailControl::PartCount() const { return parsed(d)->partCount(); }
int MailControl::PartIndex() const { return parsed(d)->partIndex; }
void MailControl::setPartIndex(int index) { parsed(d)->partIndex = index; }

QString MailControl::ContentType() const
{
    return lowerAscii(g_mime_content_type_get_media_type(g_mime_object_get_content_type(parsed(d)->described())));
}

void MailControl::setContentType(const QString& value)
{
    const Impl::Touch touched(*d);
    const QString type = value.trimmed().toLower();
    if (type.isEmpty() || !MimeText::isAscii(type))
        invalidValue(QStringLiteral("Invalid content type: %1").arg(value));
    GMimeObject* e = parsed(d)->described();
    g_object_set_data(G_OBJECT(e), "quillet-untyped", nullptr);
    if (type == QLatin1String("multipart")) {
        if (!GMIME_IS_MULTIPART(e))
            parsed(d)->makeMultipart(QStringLiteral("mixed"));
        return;
    }
    if (GMIME_IS_MULTIPART(e)) {
        parsed(d)->makeLeaf(type);
        return;
    }
    g_mime_content_type_set_media_type(g_mime_object_get_content_type(e), type.toLatin1().constData());
}

QString MailControl::ContentSubType() const
{
    return lowerAscii(g_mime_content_type_get_media_subtype(g_mime_object_get_content_type(parsed(d)->described())));
}

void MailControl::setContentSubType(const QString& value)
{
    const Impl::Touch touched(*d);
    const QString subtype = value.trimmed().toLower();
    if (subtype.isEmpty() || !MimeText::isAscii(subtype))
        invalidValue(QStringLiteral("Invalid content subtype: %1").arg(value));
    GMimeObject* e = parsed(d)->described();
    g_object_set_data(G_OBJECT(e), "quillet-untyped", nullptr);
    g_mime_content_type_set_media_subtype(g_mime_object_get_content_type(e), subtype.toLatin1().constData());
}

QString MailControl::ContentParameters() const
{
    const QByteArray raw = rawHeader(parsed(d)->described(), "Content-Type");
    if (raw.trimmed().isEmpty())
        return MimeText::formatParams(currentParams(parsed(d)->described()));
    return MimeText::formatParams(MimeText::parseHeaderValue(raw).params);
}

void MailControl::setContentParameters(const QString& value)
{
    const Impl::Touch touched(*d);
    GMimeObject* e = parsed(d)->described();
    GMimeContentType* ct = g_mime_object_get_content_type(e);
    setContentTypeOf(e, lowerAscii(g_mime_content_type_get_media_type(ct)), lowerAscii(g_mime_content_type_get_media_subtype(ct)),
                     MimeText::parseParams(value));
}

QString MailControl::ContentDisposition() const
{
    const QByteArray raw = rawHeader(parsed(d)->described(), "Content-Disposition");
    if (raw.trimmed().isEmpty())
        return {};
    const MimeText::HeaderValue hv = MimeText::parseHeaderValue(raw);
    QString text = hv.value.toLower();
    if (!hv.params.isEmpty())
        text += QLatin1String("; ") + MimeText::formatParams(hv.params);
    return text;
}

void MailControl::setContentDisposition(const QString& value)
{
    setDispositionOf(parsed(d)->described(), value);
    d->touch();
}

QString MailControl::ContentDescription() const { return decodedHeader(parsed(d)->described(), "Content-Description"); }

void MailControl::setContentDescription(const QString& value)
{
    const Impl::Touch touched(*d);
    writeHeader(parsed(d)->described(), QStringLiteral("Content-Description"), value, false);
}

QString MailControl::Encoding() const
{
    GMimeObject* e = parsed(d)->described();
    if (parsed(d)->encodingTarget == e)
        return parsed(d)->encodingWritten;
    return QString::fromLatin1(rawHeader(e, "Content-Transfer-Encoding")).trimmed().toLower();
}

void MailControl::setEncoding(const QString& value)
{
    d->encodingTarget = parsed(d)->described();
    d->encodingWritten = value.trimmed();
}

QString MailControl::Boundary() const
{
    GMimeObject* e = parsed(d)->described();
    if (!GMIME_IS_MULTIPART(e))
        return {};
    const char* b = g_mime_multipart_get_boundary(GMIME_MULTIPART(e));
    return QString::fromLatin1(b ? b : "");
}

void MailControl::setBoundary(const QString& value)
{
    const Impl::Touch touched(*d);
    GMimeObject* e = parsed(d)->described();
    if (!GMIME_IS_MULTIPART(e))
        invalidCall(QStringLiteral("Only a multipart entity has a boundary."));
    const QByteArray b = value.trimmed().toLatin1();
    g_mime_multipart_set_boundary(GMIME_MULTIPART(e), b.isEmpty() ? nullptr : b.constData());
}

int MailControl::BodyCount() const
{
    GMimeObject* e = parsed(d)->described();
    if (GMIME_IS_MULTIPART(e))
        return g_mime_multipart_get_count(GMIME_MULTIPART(e)) == 0 ? 1 : 0;
    return 1;
}

QString MailControl::Body(int index) const
{
    if (index < 0 || index >= BodyCount())
        invalidCall(QStringLiteral("There is no body element %1.").arg(index));
    GMimeObject* e = parsed(d)->described();
    if (GMIME_IS_MULTIPART(e))
        return MimeText::decodeBytes(MimeText::toCrlf(QByteArray(g_mime_multipart_get_prologue(GMIME_MULTIPART(e)))));
    return parsed(d)->bytesAsText(e, encodedContent(e));
}

void MailControl::setBody(int index, const QString& text)
{
    const Impl::Touch touched(*d);
    if (index != 0 || BodyCount() == 0)
        invalidCall(QStringLiteral("There is no body element %1.").arg(index));
    GMimeObject* e = parsed(d)->described();
    if (GMIME_IS_MULTIPART(e)) {
        g_mime_multipart_set_prologue(GMIME_MULTIPART(e), text.toUtf8().constData());
        return;
    }
    if (GMIME_IS_MESSAGE_PART(e)) {
        GMimeMessage* inner = parseMessage(textToBytes(text));
        g_mime_message_part_set_message(GMIME_MESSAGE_PART(e), inner);
        g_object_unref(inner);
        return;
    }
    if (!GMIME_IS_PART(e))
        invalidCall(QStringLiteral("This entity takes no body text."));
    GMimePart* part = GMIME_PART(e);
    QByteArray bytes;
    const bool text8 = isText(e);
    if (text8) {
        bytes = text.toUtf8();
        if (!MimeText::isAscii(bytes))
            g_mime_object_set_content_type_parameter(e, "charset", "utf-8");
    } else {
        const bool latin1 = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; });
        bytes = latin1 ? text.toLatin1() : text.toUtf8();
    }
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size()));
    GMimeDataWrapper* wrapper = g_mime_data_wrapper_new_with_stream(stream, g_mime_part_get_content_encoding(part));
    g_mime_part_set_content(part, wrapper);
    g_object_unref(wrapper);
    g_object_unref(stream);
}
