// GMime first: GLib names a struct member "signals", which Qt defines as a keyword.
#include <gmime/gmime.h>

#include "platform/mail/MimeText.h"

#include <QLocale>
#include <QMap>

#include <algorithm>

namespace {

struct RawParam {
    QByteArray name;
    QByteArray value;
};

QByteArray unfold(const QByteArray& raw)
{
    QByteArray s;
    s.reserve(raw.size());
    for (const char c : raw)
        if (c != '\r' && c != '\n')
            s += c;
    return s;
}

bool isSpace(char c) { return c == ' ' || c == '\t'; }

// Splits `value; a=b; c="d"` into its leading value and raw name/value pairs.
QByteArray splitParams(const QByteArray& s, QList<RawParam>& out)
{
    qsizetype pos = 0;
    const qsizetype n = s.size();
    while (pos < n && s[pos] != ';')
        ++pos;
    const QByteArray lead = s.left(pos).trimmed();
    while (pos < n) {
        while (pos < n && (s[pos] == ';' || isSpace(s[pos])))
            ++pos;
        const qsizetype nameStart = pos;
        while (pos < n && s[pos] != '=' && s[pos] != ';')
            ++pos;
        if (pos >= n || s[pos] == ';')
            continue; // a word without a value: nothing to keep
        RawParam p;
        p.name = s.mid(nameStart, pos - nameStart).trimmed();
        ++pos;
        while (pos < n && isSpace(s[pos]))
            ++pos;
        if (pos < n && s[pos] == '"') {
            ++pos;
            while (pos < n) {
                const char c = s[pos];
                if (c == '\\' && pos + 1 < n && (s[pos + 1] == '"' || s[pos + 1] == '\\')) {
                    p.value += s[pos + 1];
                    pos += 2;
                } else if (c == '"') {
                    ++pos;
                    break;
                } else {
                    p.value += c;
                    ++pos;
                }
            }
            while (pos < n && s[pos] != ';')
                ++pos;
        } else {
            const qsizetype start = pos;
            while (pos < n && s[pos] != ';')
                ++pos;
            p.value = s.mid(start, pos - start).trimmed();
        }
        if (!p.name.isEmpty())
            out += p;
    }
    return lead;
}

QString decodeWords(const QByteArray& bytes)
{
    if (!bytes.contains("=?"))
        return MimeText::decodeBytes(bytes);
    char* text = g_mime_utils_header_decode_text(nullptr, bytes.constData());
    const QString result = QString::fromUtf8(text);
    g_free(text);
    return result;
}

QString iconvToUnicode(const QByteArray& bytes, const char* charset)
{
    iconv_t cd = g_mime_iconv_open("UTF-8", g_mime_charset_iconv_name(charset));
    if (cd == (iconv_t)-1)
        return {};
    char* out = g_mime_iconv_strndup(cd, bytes.constData(), size_t(bytes.size()));
    g_mime_iconv_close(cd);
    if (!out)
        return {};
    const QString result = QString::fromUtf8(out);
    g_free(out);
    return result.isNull() ? QString(QLatin1String("")) : result;
}

} // namespace

namespace MimeText {

bool isAscii(const QByteArray& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
}

bool isAscii(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

QString decodeBytes(const QByteArray& bytes, const QByteArray& charset)
{
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    const bool validUtf8 = g_utf8_validate(bytes.constData(), bytes.size(), nullptr);
    const QByteArray cs = charset.trimmed().toLower();
    if (!cs.isEmpty() && cs != "us-ascii") {
        if ((cs == "utf-8" || cs == "utf8") && validUtf8)
            return QString::fromUtf8(bytes);
        if (cs != "utf-8" && cs != "utf8") {
            const QString converted = iconvToUnicode(bytes, cs.constData());
            if (!converted.isNull())
                return converted;
        }
    }
    if (validUtf8)
        return QString::fromUtf8(bytes);
    const QString converted = iconvToUnicode(bytes, "windows-1252");
    return converted.isNull() ? QString::fromLatin1(bytes) : converted;
}

HeaderValue parseHeaderValue(const QByteArray& raw)
{
    QList<RawParam> rawParams;
    HeaderValue result;
    result.value = decodeWords(splitParams(unfold(raw), rawParams));

    // Group RFC 2231 sections (name*, name*0, name*1*, ...) under their base name,
    // keeping the order in which names first appear.
    struct Section {
        int number;
        bool extended;
        QByteArray value;
    };
    QList<QByteArray> order;
    QMap<QByteArray, QList<Section>> sections;
    QMap<QByteArray, QByteArray> plain;
    QMap<QByteArray, QByteArray> spelling;
    for (const RawParam& p : rawParams) {
        QByteArray base = p.name;
        const qsizetype star = p.name.indexOf('*');
        const QByteArray key = (star < 0 ? p.name : p.name.left(star)).toLower();
        if (!spelling.contains(key)) {
            spelling.insert(key, star < 0 ? p.name : p.name.left(star));
            order += key;
        }
        if (star < 0) {
            if (!plain.contains(key))
                plain.insert(key, p.value);
            continue;
        }
        QByteArray rest = p.name.mid(star + 1);
        Section s { 0, false, p.value };
        if (rest.isEmpty()) {
            s.extended = true; // name*=charset'lang'value
        } else {
            if (rest.endsWith('*')) {
                s.extended = true;
                rest.chop(1);
            }
            bool ok = false;
            s.number = rest.toInt(&ok);
            if (!ok)
                continue;
        }
        sections[key] += s;
    }

    for (const QByteArray& key : order) {
        QString value;
        if (sections.contains(key)) {
            QList<Section> list = sections.value(key);
            std::stable_sort(list.begin(), list.end(), [](const Section& a, const Section& b) { return a.number < b.number; });
            QByteArray bytes;
            QByteArray charset;
            bool first = true;
            for (const Section& s : list) {
                QByteArray v = s.value;
                if (s.extended) {
                    if (first) {
                        const qsizetype q1 = v.indexOf('\'');
                        const qsizetype q2 = q1 < 0 ? -1 : v.indexOf('\'', q1 + 1);
                        if (q2 >= 0) {
                            charset = v.left(q1);
                            v = v.mid(q2 + 1);
                        }
                    }
                    v = QByteArray::fromPercentEncoding(v);
                }
                bytes += v;
                first = false;
            }
            value = decodeBytes(bytes, charset);
        } else {
            value = decodeWords(plain.value(key));
        }
        result.params += qMakePair(QString::fromLatin1(spelling.value(key)), value);
    }
    return result;
}

Params parseParams(const QString& text)
{
    QList<RawParam> rawParams;
    // A leading ";" makes every piece a parameter.
    splitParams(";" + text.toUtf8(), rawParams);
    Params out;
    for (const RawParam& p : rawParams)
        out += qMakePair(QString::fromUtf8(p.name), QString::fromUtf8(p.value));
    return out;
}

QString formatParams(const Params& params)
{
    QStringList pieces;
    for (const auto& [name, value] : params) {
        QString v = value;
        v.replace(QLatin1Char('"'), QLatin1String("\\\""));
        pieces += name + QLatin1String("=\"") + v + QLatin1Char('"');
    }
    return pieces.join(QLatin1String("; "));
}

std::optional<QDateTime> parseDate(const QString& input)
{
    const QString text = input.simplified();
    if (text.isEmpty())
        return std::nullopt;

    static const char* const localForms[] = {
        "M/d/yyyy h:mm:ss AP", "M/d/yyyy h:mm AP", "M/d/yyyy H:mm:ss", "M/d/yyyy H:mm",
        "M/d/yy h:mm:ss AP", "M/d/yy h:mm AP", "M/d/yy H:mm:ss", "M/d/yy H:mm",
        "yyyy-MM-dd H:mm:ss", "yyyy-MM-dd H:mm", "yyyy-MM-ddTH:mm:ss", "yyyy-MM-ddTH:mm",
        "d.M.yyyy H:mm:ss", "d.M.yyyy H:mm", "d.M.yy H:mm:ss", "d.M.yy H:mm",
    };
    for (const char* form : localForms) {
        QDateTime dt = QDateTime::fromString(text, QString::fromLatin1(form));
        if (dt.isValid()) {
            if (!QByteArray(form).contains("yyyy") && dt.date().year() < 1950)
                dt = dt.addYears(100); // two-digit years read as 19xx
            return dt;
        }
    }
    for (const QLocale& locale : { QLocale::system(), QLocale(QLocale::English, QLocale::UnitedStates) }) {
        for (const auto format : { QLocale::ShortFormat, QLocale::LongFormat }) {
            const QDateTime dt = locale.toDateTime(text, format);
            if (dt.isValid())
                return dt;
        }
    }
    QDateTime dt = QDateTime::fromString(text, Qt::RFC2822Date);
    if (dt.isValid())
        return dt;
    dt = QDateTime::fromString(text, Qt::ISODate);
    if (dt.isValid())
        return dt;
    // GMime reads the many broken forms found in real Date headers.
    const QByteArray bytes = text.toUtf8();
    if (GDateTime* g = g_mime_utils_header_decode_date(bytes.constData())) {
        const qint64 secs = g_date_time_to_unix(g);
        const int offset = int(g_date_time_get_utc_offset(g) / G_TIME_SPAN_SECOND);
        g_date_time_unref(g);
        if (secs != 0)
            return QDateTime::fromSecsSinceEpoch(secs, Qt::OffsetFromUTC, offset);
    }
    return std::nullopt;
}

QString rfc5322Date(const QDateTime& when)
{
    const int offset = when.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return QLocale::c().toString(when, QStringLiteral("ddd, d MMM yyyy HH:mm:ss "))
        + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        + QStringLiteral("%1%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QByteArray toCrlf(const QByteArray& in)
{
    QByteArray out;
    out.reserve(in.size() + in.size() / 40 + 2);
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < in.size() && in[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace MimeText
