// Transfer encodings: what needs one, quoted-printable of binary data, uudecoding.
#include "platform/mail/MailControlPrivate.h"

namespace MailDetail {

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

} // namespace MailDetail
