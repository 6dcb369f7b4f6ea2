#pragma once
// Text helpers of the mail control that GMime does not offer in the form the
// program's members use: header parameters as one editable text, charset
// conversion of raw content, and reading local date and time texts.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace MimeText {

// GMime set up once for the process, as every helper here and the control need it.
void ensureGMime();

// A raw (possibly folded) unstructured header value, RFC 2047 words decoded.
QString decodeHeaderText(const QByteArray& raw);
// The raw value with each run of adjacent encoded words made one UTF-8 word, so
// that GMime's own readers (addresses, parameters) decode it whole.
QByteArray joinEncodedWords(const QByteArray& raw);

// The raw value with every RFC 2047 word longer than the 75 characters RFC 2047
// allows written again as UTF-8 words of at most 75, each holding whole
// characters, one to a folded line. GMime 3.2.13 writes one word for any run of
// text without blanks, however long.
QByteArray shortEncodedWords(const QByteArray& raw);
// Text as UTF-8 words of at most 75 characters, one to a folded line ("\n "
// between them): a header value that always stands as one header line.
QByteArray encodedWords(const QString& text);

using Params = QList<QPair<QString, QString>>;

struct HeaderValue {
    QString value;  // what stands before the first ";" (a type, a disposition)
    Params params;  // decoded: RFC 2231 sections joined and converted, RFC 2047 words decoded
};

// Reads a structured header value such as `attachment; filename="a b.txt"`.
// Lenient: inside quotes a backslash escapes only a quote or a backslash, so
// Windows paths written without escaping keep their backslashes.
HeaderValue parseHeaderValue(const QByteArray& raw);
// The same lenient reading of the `a=b; c="d"` text that callers write.
Params parseParams(const QString& text);
// `name="value"` pairs joined by "; " (a quote in a value is escaped).
QString formatParams(const Params& params);

// Raw bytes to text: through the named charset when there is one and it is known
// (also for pure ASCII bytes, which a 7-bit charset such as ISO-2022-JP gives),
// otherwise UTF-8 when the bytes are valid UTF-8, else windows-1252.
QString decodeBytes(const QByteArray& bytes, const QByteArray& charset = {});
bool isAscii(const QByteArray& bytes);
bool isAscii(const QString& text);
// Every line break (CR, LF or CR LF) as CR LF, as the wire and stored messages want it.
QByteArray toCrlf(const QByteArray& in);

// A local date and time text ("12/21/2026 8:05:00 PM", "2026-12-21 20:05:00", the
// system's forms) or an RFC 5322 date; nothing when unreadable.
std::optional<QDateTime> parseDate(const QString& text);
// "Mon, 21 Dec 2026 20:05:00 +0100", with the date-time's own offset.
QString rfc5322Date(const QDateTime& when);

} // namespace MimeText
