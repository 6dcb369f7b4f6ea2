// GMime first: GLib names a struct member "signals", which Qt defines as a keyword.
#include <gmime/gmime.h>

#include "platform/mail/MimeText.h"

#include <QLocale>
#include <QMap>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace {

// One parameter as splitParams cuts it out: quotes and their escapes are gone, but no charset
// decoding has happened. The name is never empty, keeps its case and still carries an RFC 2231
// suffix such as `*0*`.
struct RawParam {
    QByteArray name;
    QByteArray value;
};

// Drops only CR and LF. The blank that opens a continuation line stays, so "a;\r\n b" becomes "a;
// b".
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
    // Each round starts on a ';' or just past one, and the skip below takes doubled separators and
    // blanks together, so `a=1;; b=2` gives two parameters and no empty one.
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
                // A backslash escapes only a quote or another backslash. Before anything else it
                // is an ordinary character, so the quoted value "C:\temp" keeps its backslash. A
                // missing closing quote lets the value run to the end of the text.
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
            // Whatever stands between the closing quote and the next ';' is dropped.
            while (pos < n && s[pos] != ';')
                ++pos;
        } else {
            const qsizetype start = pos;
            while (pos < n && s[pos] != ';')
                ++pos;
            // Without quotes the value runs to the next ';', blanks inside included: `name=my
            // file.txt` gives "my file.txt".
            p.value = s.mid(start, pos - start).trimmed();
        }
        if (!p.name.isEmpty())
            out += p;
    }
    return lead;
}

// Text without "=?" never reaches GMime: decodeBytes reads it as UTF-8 if it is valid, otherwise
// as windows-1252.
QString decodeWords(const QByteArray& bytes)
{
    if (!bytes.contains("=?"))
        return MimeText::decodeBytes(bytes);
    return MimeText::decodeHeaderText(bytes);
}

// A null result means that the charset is unknown or the conversion failed; a conversion to
// nothing gives an empty string that is not null. Callers test isNull() to choose their fallback,
// so the two must stay distinct.
QString iconvToUnicode(const QByteArray& bytes, const char* charset)
{
    MimeText::ensureGMime();
    iconv_t cd = g_mime_iconv_open("UTF-8", g_mime_charset_iconv_name(charset));
    if (cd == (iconv_t)-1)
        return {};
    char* out = g_mime_iconv_strndup(cd, bytes.constData(), size_t(bytes.size()));
    // Closed before the result is tested, so the failure path does not leak the descriptor.
    g_mime_iconv_close(cd);
    if (!out)
        return {};
    const QString result = QString::fromUtf8(out);
    g_free(out);
    return result.isNull() ? QString(QLatin1String("")) : result;
}

// One RFC 2047 encoded word found in a header text.
struct EncodedWord {
    qsizetype start = 0, end = 0; // [start, end) in the text
    QByteArray charset;           // without an RFC 2231 language
    QByteArray bytes;             // the decoded payload
};

// Reads the word that starts exactly at `at`, and fills `w` only when it returns true. For
// "=?utf-8?Q?a_b?=" at 0, q1 is 7, the encoding letter is at 8, the payload starts at 10 and q3 is
// 13, so the word ends at 15 and its bytes are "a b".
bool readEncodedWord(const QByteArray& s, qsizetype at, EncodedWord& w)
{
    // =?charset?B|Q?payload?=
    if (at + 1 >= s.size() || s[at] != '=' || s[at + 1] != '?')
        return false;
    const qsizetype q1 = s.indexOf('?', at + 2);
    if (q1 < 0 || q1 == at + 2 || q1 + 2 >= s.size() || s[q1 + 2] != '?')
        return false;
    const char enc = s[q1 + 1];
    if (enc != 'B' && enc != 'b' && enc != 'Q' && enc != 'q')
        return false;
    // The search starts past the '?' that opens the payload. In "=?utf-8?Q?=41?=" that '?' and the
    // '=' of "=41" would otherwise pass for the end of the word.
    const qsizetype q3 = s.indexOf("?=", q1 + 3);
    if (q3 < 0)
        return false;
    const QByteArray charset = s.mid(at + 2, q1 - at - 2);
    const QByteArray payload = s.mid(q1 + 3, q3 - q1 - 3);
    // A blank or line end inside means that this "=?" and the "?=" found do not belong to one
    // word.
    for (const char c : charset + payload)
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            return false;
    w.start = at;
    w.end = q3 + 2;
    // The language goes ("utf-8*en" becomes "utf-8") and the case is levelled, because
    // joinEncodedWords and shortEncodedWords compare this name with lower-case literals. A charset
    // field of "*en" leaves it empty, which both then take as us-ascii.
    w.charset = charset.left(charset.indexOf('*') < 0 ? charset.size() : charset.indexOf('*')).toLower();
    if (enc == 'B' || enc == 'b') {
        w.bytes = QByteArray::fromBase64(payload);
    } else {
        QByteArray out;
        out.reserve(payload.size());
        for (qsizetype i = 0; i < payload.size(); ++i) {
            const char c = payload[i];
            if (c == '_') {
                // An '=' without two hex digits after it falls through to the last branch and
                // stays as a literal character.
                out += ' ';
            } else if (c == '=' && i + 2 < payload.size() && std::isxdigit(uchar(payload[i + 1]))
                       && std::isxdigit(uchar(payload[i + 2]))) {
                out += char(QByteArray(payload.constData() + i + 1, 2).toInt(nullptr, 16));
                i += 2;
            } else {
                out += c;
            }
        }
        w.bytes = out;
    }
    return true;
}

bool isLinearSpace(const QByteArray& s, qsizetype from, qsizetype to)
{
    for (qsizetype i = from; i < to; ++i)
        if (s[i] != ' ' && s[i] != '\t' && s[i] != '\r' && s[i] != '\n')
            return false;
    return true;
}

} // namespace

namespace MimeText {

// Must run before GMime is used; the functions here that need it call it themselves, from whatever
// thread they run on. The settings go into GMime's default options, which decodeHeaderText picks
// up by passing nullptr.
void ensureGMime()
{
    static std::once_flag once;
    std::call_once(once, [] {
        g_mime_init();
        // Raw 8-bit header text is read as UTF-8 first, then as the Windows
        // Western charset most such mail is written in.
        GMimeParserOptions* options = g_mime_parser_options_get_default();
        const char* fallback[] = { "utf-8", "windows-1252", nullptr };
        g_mime_parser_options_set_fallback_charsets(options, fallback);
        g_mime_parser_options_set_rfc2047_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
    });
}

// GMime 3.2.13 cuts the text short after a padded base64 word that is followed
// by another word (and garbles unpadded ones), so a run of adjacent encoded
// words is joined into one UTF-8 word before GMime sees it. The payloads of
// neighbouring words in one charset are joined as bytes first, since a sender
// may split a character between two words.
QByteArray joinEncodedWords(const QByteArray& raw)
{
    if (!raw.contains("=?"))
        return raw;
    QByteArray out;
    qsizetype copied = 0;
    qsizetype pos = raw.indexOf("=?");
    while (pos >= 0) {
        EncodedWord first;
        if (!readEncodedWord(raw, pos, first)) {
            pos = raw.indexOf("=?", pos + 2);
            continue;
        }
        QList<EncodedWord> run { first };
        for (;;) {
            qsizetype next = run.last().end;
            while (next < raw.size() && (raw[next] == ' ' || raw[next] == '\t' || raw[next] == '\r' || raw[next] == '\n'))
                ++next;
            EncodedWord w;
            // Only words with blanks between them form a run. Two words that touch, or anything
            // else in between, end it.
            if (next == run.last().end || !readEncodedWord(raw, next, w) || !isLinearSpace(raw, run.last().end, next))
                break;
            run += w;
        }
        // A word standing alone is left for GMime to decode as it is.
        if (run.size() > 1) {
            QString text;
            bool ok = true;
            // The inner loop moves `i` over all neighbours of one charset. If "é" is split as C3
            // at the end of one utf-8 word and A9 at the start of the next, the two bytes are
            // together again before decoding.
            for (qsizetype i = 0; i < run.size() && ok;) {
                QByteArray bytes;
                const QByteArray charset = run[i].charset;
                for (; i < run.size() && run[i].charset == charset; ++i)
                    bytes += run[i].bytes;
                const QByteArray cs = charset.isEmpty() ? QByteArray("us-ascii") : charset;
                if (cs == "utf-8" || cs == "utf8" || cs == "us-ascii") {
                    text += decodeBytes(bytes, cs);
                } else {
                    const QString converted = iconvToUnicode(bytes, cs.constData());
                    ok = !converted.isNull();
                    text += converted;
                }
            }
            // If one charset cannot be converted, the whole run stays as it was: `copied` does not
            // move, so the raw bytes go out with the next copy. On success the blanks between the
            // words vanish, as RFC 2047 asks of a reader.
            if (ok) {
                out += raw.mid(copied, run.first().start - copied);
                // One word of any length, so it may exceed MaxEncodedWord. That suits text about
                // to be decoded, not a header to be sent.
                out += "=?UTF-8?B?" + text.toUtf8().toBase64() + "?=";
                copied = run.last().end;
            }
        }
        pos = raw.indexOf("=?", run.last().end);
    }
    // A replaced word ends past 0, so 0 means that nothing was replaced.
    if (copied == 0)
        return raw;
    out += raw.mid(copied);
    return out;
}

namespace {

// RFC 2047's limit for a whole word, frame included. "=?UTF-8?B?" and "?=" take 12 characters,
// which leaves 63 for the payload: 21 bytes written as =XX, or 45 bytes in base64, whose length is
// a multiple of four.
constexpr int MaxEncodedWord = 75;

// Q encoding as RFC 2047 allows it anywhere, display names included.
QByteArray qEncoded(const QByteArray& utf8)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    // '_', '=' and '?' are outside the plain set and come out as =5F, =3D and =3F, so none can be
    // read back as a blank, an escape or the end of the word.
    for (const char ch : utf8) {
        const uchar c = uchar(ch);
        if (c == ' ')
            out += '_';
        else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || QByteArray("!*+-/").contains(char(c)))
            out += char(c);
        else
            out += '=' + QByteArray(1, hex[c >> 4]) + QByteArray(1, hex[c & 15]);
    }
    return out;
}

QByteArray encodedWord(const QString& text, bool q)
{
    const QByteArray utf8 = text.toUtf8();
    return q ? "=?UTF-8?Q?" + qEncoded(utf8) + "?=" : "=?UTF-8?B?" + utf8.toBase64() + "?=";
}

// The pieces of `text` to cut words at: its graphemes, a grapheme too long for
// one word cut into its code points.
QStringList wordPieces(const QString& text, bool q)
{
    QStringList pieces;
    QTextBoundaryFinder bf(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // toNextBoundary() gives -1 past the last boundary, which ends the loop; an empty text yields
    // no pieces.
    for (qsizetype end = bf.toNextBoundary(); end > 0; end = bf.toNextBoundary()) {
        const QString g = text.mid(start, end - start);
        // A grapheme can be too long by itself: an emoji of four people joined into a family is 25
        // bytes in UTF-8, so 75 characters in Q plus the frame of 12. In base64 it takes 36 and
        // fits.
        if (encodedWord(g, q).size() <= MaxEncodedWord) {
            pieces += g;
        } else {
            for (qsizetype i = 0; i < g.size(); ++i) {
                // A surrogate pair stays in one piece, since half of it has no UTF-8 form.
                const qsizetype n = g.at(i).isHighSurrogate() && i + 1 < g.size() ? 2 : 1;
                pieces += g.mid(i, n);
                i += n - 1;
            }
        }
        start = end;
    }
    return pieces;
}

// `text` as UTF-8 words of at most 75 characters, one to a folded line.
QByteArray shortWords(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // The shorter encoding is chosen once for the whole text, and Q wins a tie. "Zoë Miller" takes
    // 15 characters in Q against 16 in base64, so Q; "café" takes 9 against 8, so base64.
    const bool q = qEncoded(utf8).size() <= utf8.toBase64().size();
    QList<QByteArray> words;
    QString current;
    for (const QString& piece : wordPieces(text, q)) {
        // The size is measured on the encoded word, as characters differ in encoded length. The
        // test for an empty `current` keeps an empty word from being written; a single piece fits,
        // because wordPieces has already cut the long ones.
        if (!current.isEmpty() && encodedWord(current + piece, q).size() > MaxEncodedWord) {
            words += encodedWord(current, q);
            current.clear();
        }
        current += piece;
    }
    if (!current.isEmpty())
        words += encodedWord(current, q);
    // Decoders ignore the blank between neighbouring encoded words, so the fold adds nothing to
    // the text. The line end is a bare LF; writtenText in MailWriter.cpp turns it into CRLF
    // through toCrlf.
    return words.join("\n ");
}

} // namespace

// Plain ASCII text is encoded too, and an empty text gives an empty result.
QByteArray encodedWords(const QString& text) { return shortWords(text); }

// Rewrites only words over the limit and copies everything else byte for byte. shortenEncodedWords
// relies on this: it compares the result with its input and sets the header only if they differ.
QByteArray shortEncodedWords(const QByteArray& raw)
{
    // A value of at most 75 bytes cannot hold a word longer than that.
    if (raw.size() <= MaxEncodedWord || !raw.contains("=?"))
        return raw;
    QByteArray out;
    qsizetype copied = 0;
    for (qsizetype pos = raw.indexOf("=?"); pos >= 0; pos = raw.indexOf("=?", pos + 2)) {
        EncodedWord w;
        if (!readEncodedWord(raw, pos, w))
            continue;
        if (w.end - w.start > MaxEncodedWord) {
            const QByteArray cs = w.charset.isEmpty() ? QByteArray("us-ascii") : w.charset;
            const QString text = (cs == "utf-8" || cs == "utf8" || cs == "us-ascii") ? decodeBytes(w.bytes, cs)
                                                                                  : iconvToUnicode(w.bytes, cs.constData());
            // Empty text means a failed conversion or a word with nothing in it; either way the
            // word stays as written.
            if (!text.isEmpty()) {
                out += raw.mid(copied, w.start - copied);
                out += shortWords(text);
                copied = w.end;
            }
        }
        // The loop's step adds 2, so the next search starts exactly at the end of this word.
        pos = w.end - 2;
    }
    if (copied == 0)
        return raw;
    out += raw.mid(copied);
    return out;
}

QString decodeHeaderText(const QByteArray& raw)
{
    ensureGMime();
    QByteArray unfolded;
    unfolded.reserve(raw.size());
    for (const char c : raw)
        if (c != '\r' && c != '\n')
            unfolded += c;
    // Comes after the unfolding and before GMime's decoder, which would cut or garble a run of
    // words.
    const QByteArray joined = joinEncodedWords(unfolded);
    char* text = g_mime_utils_header_decode_text(nullptr, joined.constData());
    QString result = QString::fromUtf8(text ? text : "");
    g_free(text);
    return result;
}

bool isAscii(const QByteArray& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
}

bool isAscii(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// Charsets in which pure ASCII bytes mean the ASCII characters. The 7-bit
// encodings of wider charsets (ISO-2022-*, UTF-7, HZ) are not among them.
bool asciiCompatible(const QByteArray& cs)
{
    // Matched as prefixes of a name already in lower case: "gb" takes in gb2312, gbk and gb18030,
    // and "cp125" takes in cp1250 to cp1258.
    static const char* const prefixes[] = { "us-ascii", "ascii", "utf-8", "utf8", "iso-8859", "iso8859", "iso_8859",
                                            "windows-", "cp125", "koi8", "latin", "shift_jis", "euc-", "gb", "big5" };
    if (cs.isEmpty())
        return true;
    for (const char* p : prefixes)
        if (cs.startsWith(p))
            return true;
    return false;
}

// Tries the named charset first, then UTF-8, then windows-1252. The label is not trusted blindly:
// a lone byte E9 marked utf-8 is not valid UTF-8, so it ends up as windows-1252 "é".
QString decodeBytes(const QByteArray& bytes, const QByteArray& charset)
{
    const QByteArray cs = charset.trimmed().toLower();
    // The charset test matters for encodings such as ISO-2022-JP, whose bytes are all below 0x80
    // and yet stand for other characters; those must go through iconv.
    if (isAscii(bytes) && asciiCompatible(cs))
        return QString::fromLatin1(bytes);
    const bool validUtf8 = g_utf8_validate(bytes.constData(), bytes.size(), nullptr);
    // us-ascii with 8-bit bytes is a wrong label, so it is treated like no label at all.
    if (!cs.isEmpty() && cs != "us-ascii") {
        if ((cs == "utf-8" || cs == "utf8") && validUtf8)
            return QString::fromUtf8(bytes);
        if (cs != "utf-8" && cs != "utf8") {
            // An unknown charset or a failed conversion is no error here: the code goes on to the
            // guesses below.
            const QString converted = iconvToUnicode(bytes, cs.constData());
            if (!converted.isNull())
                return converted;
        }
    }
    if (validUtf8)
        return QString::fromUtf8(bytes);
    const QString converted = iconvToUnicode(bytes, "windows-1252");
    // Latin-1 gives every byte a character, so this last step cannot fail.
    return converted.isNull() ? QString::fromLatin1(bytes) : converted;
}

// Takes the raw header value and decodes the leading value and each parameter. For `attachment;
// filename*0*=utf-8''a%20; filename*1=b.txt` the value is "attachment", and the two sections give
// one parameter, filename, with the value "a b.txt".
HeaderValue parseHeaderValue(const QByteArray& raw)
{
    QList<RawParam> rawParams;
    HeaderValue result;
    // Unfolding comes first, so a line end cannot land inside a name or a value. The same call
    // fills rawParams for the loop below.
    result.value = decodeWords(splitParams(unfold(raw), rawParams));

    // Group RFC 2231 sections (name*, name*0, name*1*, ...) under their base name,
    // keeping the order in which names first appear.
    struct Section {
        int number;
        // Whether the name ended in '*', so the value is percent-encoded. Sections of both kinds
        // may be mixed under one name.
        bool extended;
        QByteArray value;
    };
    QList<QByteArray> order;
    QMap<QByteArray, QList<Section>> sections;
    QMap<QByteArray, QByteArray> plain;
    // Names are matched without regard to case, but the result shows each as it was first written.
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
            // Of repeated plain parameters the first one counts.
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
            // A suffix that is no number drops this section only. The name is already in `order`,
            // so it still gets its plain value if it has one.
            if (!ok)
                continue;
        }
        sections[key] += s;
    }

    for (const QByteArray& key : order) {
        QString value;
        // Sections win over a plain parameter of the same name, wherever each stands: senders
        // write both, the plain one for readers that do not know RFC 2231.
        if (sections.contains(key)) {
            QList<Section> list = sections.value(key);
            // Sections may arrive in any order. Equal numbers keep their order in the text and are
            // both used, and gaps in the numbering are not checked.
            std::stable_sort(list.begin(), list.end(), [](const Section& a, const Section& b) { return a.number < b.number; });
            QByteArray bytes;
            QByteArray charset;
            bool first = true;
            for (const Section& s : list) {
                QByteArray v = s.value;
                if (s.extended) {
                    // Only the first section carries the charset'language' prefix. Without two
                    // apostrophes its value is taken whole and the charset stays empty, which
                    // leaves the guess to decodeBytes.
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
            // Decoded once, after all sections are joined, because a multi-byte character may be
            // split between two of them.
            value = decodeBytes(bytes, charset);
        } else {
            value = decodeWords(plain.value(key));
        }
        result.params += qMakePair(QString::fromLatin1(spelling.value(key)), value);
    }
    return result;
}

// Splits and unquotes only: no encoded words or RFC 2231 sections are decoded, names keep any '*',
// and repeated names all stay, in order.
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
    // Every value is quoted, whether it needs it or not, since a bare ';' would end it when
    // splitParams reads it back.
    for (const auto& [name, value] : params) {
        QString v = value;
        v.replace(QLatin1Char('"'), QLatin1String("\\\""));
        pieces += name + QLatin1String("=\"") + v + QLatin1Char('"');
    }
    return pieces.join(QLatin1String("; "));
}

std::optional<QDateTime> parseDate(const QString& input)
{
    // Runs of white space shrink to one blank, which the fixed forms below need in order to match.
    const QString text = input.simplified();
    if (text.isEmpty())
        return std::nullopt;

    // Tried in order, and read as local time, since none has a zone. Slashes mean month first and
    // dots day first: 3/4/2024 is 4 March, 3.4.2024 is 3 April.
    static const char* const localForms[] = {
        "M/d/yyyy h:mm:ss AP", "M/d/yyyy h:mm AP", "M/d/yyyy H:mm:ss", "M/d/yyyy H:mm",
        "M/d/yy h:mm:ss AP", "M/d/yy h:mm AP", "M/d/yy H:mm:ss", "M/d/yy H:mm",
        "yyyy-MM-dd H:mm:ss", "yyyy-MM-dd H:mm", "yyyy-MM-ddTH:mm:ss", "yyyy-MM-ddTH:mm",
        "d.M.yyyy H:mm:ss", "d.M.yyyy H:mm", "d.M.yy H:mm:ss", "d.M.yy H:mm",
    };
    for (const char* form : localForms) {
        QDateTime dt = QDateTime::fromString(text, QString::fromLatin1(form));
        if (dt.isValid()) {
            // The year 24 is read as 1924 and becomes 2024; 49 becomes 2049, while 50 stays 1950.
            if (!QByteArray(form).contains("yyyy") && dt.date().year() < 1950)
                dt = dt.addYears(100); // two-digit years read as 19xx
            return dt;
        }
    }
    // The system's own formats go before the US English ones, so the user's habit decides where
    // both would match.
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
    ensureGMime();
    const QByteArray bytes = text.toUtf8();
    if (GDateTime* g = g_mime_utils_header_decode_date(bytes.constData())) {
        const qint64 secs = g_date_time_to_unix(g);
        // GLib counts the offset in microseconds: 7200000000 for +02:00 becomes 7200 seconds.
        const int offset = int(g_date_time_get_utc_offset(g) / G_TIME_SPAN_SECOND);
        g_date_time_unref(g);
        // Zero seconds counts as not read. The sender's offset is kept, not converted to local
        // time.
        if (secs != 0)
            return QDateTime::fromSecsSinceEpoch(secs, Qt::OffsetFromUTC, offset);
    }
    return std::nullopt;
}

QString rfc5322Date(const QDateTime& when)
{
    const int offset = when.offsetFromUtc();
    // The sign is written separately, so the division works on a positive number: -12600 seconds
    // is 210 minutes, written as -0330.
    const int minutes = std::abs(offset) / 60;
    // The C locale keeps the day and month names English, as the mail format needs, whatever the
    // system's language. The time is written in the offset `when` itself carries.
    return QLocale::c().toString(when, QStringLiteral("ddd, d MMM yyyy HH:mm:ss "))
        + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        + QStringLiteral("%1%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// CRLF, a lone CR and a lone LF each become one CRLF, so text already in this form comes back
// unchanged. writtenText needs that: it compares one round's output with the next to see when the
// message stands still.
QByteArray toCrlf(const QByteArray& in)
{
    QByteArray out;
    // Room for one added byte per 40, as when LF ends lines of that length. It is only a guess;
    // shorter lines make the array grow.
    out.reserve(in.size() + in.size() / 40 + 2);
    const char* p = in.constData();
    const char* const end = p + in.size();
    while (p < end) {
        // A run without line ends goes over whole (a message of megabytes).
        const char* q = p;
        while (q < end && *q != '\r' && *q != '\n')
            ++q;
        out.append(p, q - p);
        if (q == end)
            break;
        out += "\r\n";
        p = q + 1;
        // `p` already stands past the CR here, so skipping the LF as well keeps a CRLF pair from
        // becoming two line ends.
        if (*q == '\r' && p < end && *p == '\n')
            ++p;
    }
    return out;
}

} // namespace MimeText
