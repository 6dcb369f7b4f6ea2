// Header lines read and written, addresses.
#include "platform/mail/MailControlPrivate.h"

namespace MailDetail {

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

// Of a header given more than once, the last: GMime's parser reads every
// Content-* line in turn, so the last one is the one that took effect.
QByteArray rawHeader(GMimeObject* e, const char* name)
{
    GMimeHeader* h = findHeader(e, name, true);
    const char* raw = h ? g_mime_header_get_raw_value(h) : nullptr;
    return QByteArray(raw ? raw : "");
}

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

} // namespace MailDetail
