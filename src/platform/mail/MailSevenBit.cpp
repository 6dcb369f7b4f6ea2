// The 7-bit form every written message takes.
#include "platform/mail/MailControlPrivate.h"

namespace MailDetail {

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

} // namespace MailDetail
