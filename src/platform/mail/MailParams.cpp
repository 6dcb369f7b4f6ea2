// Content-Type and Content-Disposition parameters.
#include "platform/mail/MailControlPrivate.h"

namespace MailDetail {

// Turns decoded types, parameter names and values into Content-Type and Content-Disposition
// headers, and shortens awkward parameter names in trees that are already parsed. New parameters
// go through mediaToken and applyParams, while parsed ones are changed in place by
// makeTreeWrappable. Both ways use wrappableName, which cuts a name whose length lies in one fixed
// range and leaves shorter and longer names alone. setContentTypeOf and setDispositionOf replace
// the whole header, so parameters that should survive have to be passed in again, for the type by
// way of currentParams.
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
            // The list owns its names and releases them through GLib, so the old name goes by
            // g_free and the new one has to come from g_strdup.
            g_free(p->name);
            p->name = g_strdup(safe.constData());
        }
    }
}

// Descends through messages, multiparts and embedded messages, handling both headers at each step.
// A null entity just ends its branch, so children need no check before the call. The depth limit
// bounds the recursion; entities nested deeper than 200 below the start keep their names.
void makeTreeWrappable(GMimeObject* e, int depth)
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

// Names that become equal once cleaned and cut share one entry in the list, and the later value
// wins.
void applyParams(GMimeParamList* list, const MimeText::Params& params)
{
    for (const auto& [name, value] : params) {
        // A name is a MIME token; what a broken header put beyond one is dropped.
        const QByteArray n = wrappableName(mediaToken(name, ""));
        // The empty fallback given to mediaToken is what makes a name without a usable character
        // show up here.
        if (n.isEmpty())
            continue;
        // GMime writes a value's line breaks as they are: they would end the header.
        QString clean;
        // All control characters go, tabs included: a value "a\r\nb" is stored as "ab".
        for (const QChar c : value)
            if (c.category() != QChar::Other_Control)
                clean += c;
        const QByteArray v = clean.toUtf8();
        g_mime_param_list_set_parameter(list, n.constData(), v.constData());
        // Without a charset of its own the value would be encoded in whatever GMime picks; the
        // bytes in v are UTF-8.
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
        // "im age" comes out as "image"; "(?)" leaves nothing, so the fallback is returned.
        if (u > 32 && u < 127 && !QByteArray("()<>@,;:\\\"/[]?=").contains(char(u)))
            out += char(u);
    }
    return out.isEmpty() ? QByteArray(fallback) : out;
}

void setContentTypeOf(GMimeObject* e, const QString& type, const QString& subtype, const MimeText::Params& params)
{
    const bool multipart = GMIME_IS_MULTIPART(e);
    const bool message = GMIME_IS_MESSAGE_PART(e);
    // The type follows the kind of the GMime object, whatever the caller asked for: a multipart
    // object stays "multipart" and an embedded message stays "message". Only a leaf takes the
    // given type.
    const QByteArray t = multipart ? QByteArray("multipart") : message ? QByteArray("message") : mediaToken(type, "application");
    const QByteArray s = mediaToken(subtype, multipart ? "mixed" : message ? "rfc822" : t == "text" ? "plain" : "octet-stream");
    GMimeContentType* ct = g_mime_content_type_new(t.constData(), s.constData());
    applyParams(g_mime_content_type_get_parameters(ct), params);
    g_mime_object_set_content_type(e, ct);
    g_object_unref(ct);
    // The multipart object holds a boundary besides the header parameter, so a given one is handed
    // to it as well. Case is ignored, and of several the last one counts.
    if (GMIME_IS_MULTIPART(e)) {
        for (const auto& [name, value] : params)
            if (name.compare(QLatin1String("boundary"), Qt::CaseInsensitive) == 0)
                g_mime_multipart_set_boundary(GMIME_MULTIPART(e), value.toUtf8().constData());
    }
}

// Rebuilds a Content-Type whose part before the first semicolon has a slash and holds a control or
// 8-bit byte. Returns whether any entity was rewritten.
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
        // Latin-1 maps each byte to one character, so 8-bit bytes reach mediaToken as characters
        // above 126 and are dropped there.
        const QString t = QString::fromLatin1(mediaToken(QString::fromLatin1(type.left(slash)), "application"));
        const char* fallback = t == QLatin1String("text") ? "plain" : t == QLatin1String("multipart") ? "mixed" : "octet-stream";
        const QString st = QString::fromLatin1(mediaToken(QString::fromLatin1(type.mid(slash + 1)), fallback));
        GMimeContentType* ct = g_mime_content_type_new(t.toLatin1().constData(), st.toLatin1().constData());
        // The parameters are read from raw, a copy taken before the header is replaced, so they
        // carry over to the new type.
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

// Blank text removes the header. Otherwise "inline; filename=a.txt" is split at the first
// semicolon into the kind "inline" and one parameter; text that starts with the semicolon gets the
// kind "attachment".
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

} // namespace MailDetail
