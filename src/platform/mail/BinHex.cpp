/*
 * Converts between BinHex 4.0 text and a file's name, type, creator and two forks. Decoding works
 * in layers: six-bit characters become bytes, runs are expanded, then the header and both forks
 * are cut out and each is checked against its CRC. Encoding builds the same layout with an empty
 * resource fork and applies the layers in reverse. Malformed input ends in the AppError thrown by
 * fail(), so decode never returns a partly filled file.
 */
#include "platform/mail/BinHex.h"

#include "base/AppError.h"
#include "base/ErrorNumbers.h"

#include <array>

namespace {

constexpr char Alphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
constexpr char Notice[] = "(This file must be converted with BinHex 4.0)";
constexpr unsigned char RunMarker = 0x90;

[[noreturn]] void fail(const QString& why)
{
    throw AppError(ErrNo::MailBadContent, QStringLiteral("BinHex: ") + why);
}

const std::array<int, 256>& decodeTable()
{
    // Inverts Alphabet: a character's position is its value, and bytes outside it keep -1 so that
    // sixBitDecode can refuse them.
    static const std::array<int, 256> table = [] {
        std::array<int, 256> t;
        t.fill(-1);
        for (int i = 0; i < 64; ++i)
            t[uchar(Alphabet[i])] = i;
        return t;
    }();
    return table;
}

// The 8-bit stream between the colons, before run-length expansion.
QByteArray sixBitDecode(const QByteArray& text)
{
    qsizetype start = text.indexOf(Notice);
    // sizeof counts the terminating zero, hence the -1: start lands just behind the notice, or at
    // 0 when there is none.
    start = start < 0 ? 0 : start + qsizetype(sizeof Notice) - 1;
    // The data opens with a colon at the start of a line.
    qsizetype colon = -1;
    for (qsizetype i = start; i < text.size(); ++i) {
        // A colon in mid-line, as in text above the data, is passed over; one directly at start is
        // accepted too.
        if (text[i] == ':' && (i == 0 || text[i - 1] == '\n' || text[i - 1] == '\r' || i == start)) {
            colon = i;
            break;
        }
    }
    if (colon < 0)
        fail(QStringLiteral("no data found"));

    const auto& table = decodeTable();
    QByteArray out;
    out.reserve((text.size() - colon) * 3 / 4);
    quint32 bits = 0;
    int count = 0;
    bool closed = false;
    for (qsizetype i = colon + 1; i < text.size(); ++i) {
        const uchar c = uchar(text[i]);
        if (c == ':') {
            closed = true;
            break;
        }
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t')
            continue;
        const int v = table[c];
        if (v < 0)
            fail(QStringLiteral("invalid character"));
        // Four characters make three bytes: count goes 6, 12 to 4, 10 to 2, 8 to 0, with a byte
        // written at each reduction. Bits already written are shifted up and masked off. Fewer
        // than 8 bits left at the closing colon are padding and are dropped.
        bits = (bits << 6) | quint32(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += char((bits >> count) & 0xFF);
        }
    }
    if (!closed)
        fail(QStringLiteral("the closing colon is missing"));
    return out;
}

QByteArray expandRuns(const QByteArray& in)
{
    QByteArray out;
    out.reserve(in.size());
    uchar last = 0;
    bool haveLast = false;
    for (qsizetype i = 0; i < in.size(); ++i) {
        const uchar c = uchar(in[i]);
        if (c != RunMarker) {
            out += char(c);
            last = c;
            haveLast = true;
            continue;
        }
        if (i + 1 >= in.size())
            fail(QStringLiteral("truncated run"));
        const uchar n = uchar(in[++i]);
        // A marker followed by 0 stands for a literal 0x90, which a following run may then repeat.
        if (n == 0) {
            out += char(RunMarker);
            last = RunMarker;
            haveLast = true;
        } else {
            if (!haveLast)
                fail(QStringLiteral("run without a byte"));
            // The count includes the byte already written: 41 90 05 means five 41s, so four are
            // added here.
            out.append(qsizetype(n) - 1, char(last));
        }
    }
    return out;
}

QByteArray compressRuns(const QByteArray& in)
{
    QByteArray out;
    out.reserve(in.size() + in.size() / 16);
    qsizetype i = 0;
    while (i < in.size()) {
        const uchar c = uchar(in[i]);
        qsizetype run = 1;
        // The count must fit one byte, so a run stops at 255; 300 equal bytes become runs of 255
        // and 45.
        while (i + run < in.size() && uchar(in[i + run]) == c && run < 255)
            ++run;
        if (c == RunMarker) {
            out += char(RunMarker);
            out += char(0);
        } else {
            out += char(c);
        }
        // A run adds two bytes, so it pays off from three equal bytes on. A literal marker already
        // takes two bytes, so there a pair is enough: 90 90 becomes 90 00 90 02.
        if (run >= 3 || (c == RunMarker && run >= 2)) {
            out += char(RunMarker);
            out += char(run);
        } else if (run == 2) {
            if (c == RunMarker) {
                out += char(RunMarker);
                out += char(0);
            } else {
                out += char(c);
            }
        }
        i += run;
    }
    return out;
}

quint32 readBig(const QByteArray& b, qsizetype at, int bytes)
{
    quint32 v = 0;
    for (int k = 0; k < bytes; ++k)
        v = (v << 8) | uchar(b[at + k]);
    return v;
}

void appendBig(QByteArray& b, quint32 v, int bytes)
{
    for (int k = bytes - 1; k >= 0; --k)
        b += char((v >> (8 * k)) & 0xFF);
}

} // namespace

namespace BinHex {

quint16 crc(const QByteArray& bytes, quint16 start)
{
    quint16 c = start;
    for (const char ch : bytes) {
        // Each byte enters at the high end and is worked off bit by bit from there. Passing an
        // earlier result as start continues the sum over the next piece.
        c ^= quint16(uchar(ch)) << 8;
        for (int k = 0; k < 8; ++k)
            c = (c & 0x8000) ? quint16((c << 1) ^ 0x1021) : quint16(c << 1);
    }
    return c;
}

File decode(const QByteArray& text)
{
    const QByteArray s = expandRuns(sixBitDecode(text));
    if (s.isEmpty())
        fail(QStringLiteral("empty stream"));
    const int nameLen = uchar(s[0]);
    if (nameLen < 1 || nameLen > 63)
        fail(QStringLiteral("bad file name length"));
    // Length byte, name, version, type, creator, Finder flags and the two fork lengths: 24 bytes
    // for a four-letter name. The header's CRC follows and is not part of this length.
    const qsizetype headerLen = 1 + nameLen + 1 + 4 + 4 + 2 + 4 + 4;
    if (s.size() < headerLen + 2)
        fail(QStringLiteral("truncated header"));
    if (crc(s.left(headerLen)) != readBig(s, headerLen, 2))
        fail(QStringLiteral("header CRC mismatch"));

    File f;
    f.name = QString::fromLatin1(s.mid(1, nameLen));
    qsizetype at = 1 + nameLen + 1;
    f.type = s.mid(at, 4);
    f.creator = s.mid(at + 4, 4);
    at += 4 + 4 + 2;
    const quint32 dataLen = readBig(s, at, 4);
    const quint32 rsrcLen = readBig(s, at + 4, 4);
    at = headerLen + 2;

    // Compared in 64 bits, so a stated length near the 32-bit limit cannot wrap when the 2 CRC
    // bytes are added. The left side is not negative, because the header check has ensured that s
    // reaches at least to this position.
    if (quint64(s.size() - at) < quint64(dataLen) + 2)
        fail(QStringLiteral("truncated data fork"));
    f.data = s.mid(at, dataLen);
    at += dataLen;
    if (crc(f.data) != readBig(s, at, 2))
        fail(QStringLiteral("data fork CRC mismatch"));
    at += 2;

    if (quint64(s.size() - at) < quint64(rsrcLen) + 2)
        fail(QStringLiteral("truncated resource fork"));
    f.resource = s.mid(at, rsrcLen);
    at += rsrcLen;
    if (crc(f.resource) != readBig(s, at, 2))
        fail(QStringLiteral("resource fork CRC mismatch"));
    return f;
}

QByteArray encode(const QByteArray& data, const QString& name)
{
    // Cut to 63 because decode accepts lengths from 1 to 63; an empty name gets a substitute for
    // the same reason.
    QByteArray fileName = name.toLatin1().left(63);
    if (fileName.isEmpty())
        fileName = "file";

    QByteArray s;
    s.reserve(data.size() + 64);
    s += char(fileName.size());
    s += fileName;
    s += char(0);          // version
    s += "????";           // type
    s += "????";           // creator
    appendBig(s, 0, 2);    // Finder flags
    appendBig(s, quint32(data.size()), 4);
    appendBig(s, 0, 4);    // no resource fork
    // The CRC is computed before anything is appended, so it covers exactly the header written so
    // far; fields added above are included automatically.
    appendBig(s, crc(s), 2);
    s += data;
    appendBig(s, crc(data), 2);
    appendBig(s, 0, 2);    // CRC of the empty resource fork

    const QByteArray packed = compressRuns(s);
    QByteArray out = QByteArray(Notice) + "\r\n:";
    // Starts at 1 because the opening colon takes the first column: the first line holds it and 63
    // characters, later full lines hold 64.
    int column = 1;
    auto put = [&](int v) {
        out += Alphabet[v & 63];
        if (++column == 64) {
            out += "\r\n";
            column = 0;
        }
    };
    quint32 bits = 0;
    int count = 0;
    for (const char ch : packed) {
        bits = (bits << 8) | uchar(ch);
        count += 8;
        // Three bytes make four characters. Bits above the wanted six may still be set in the
        // value, and put masks them off.
        while (count >= 6) {
            count -= 6;
            put(int(bits >> count));
        }
    }
    // The last 2 or 4 bits are filled up with zeros on the right. A single byte leaves 2 bits,
    // shifted by 4 into a second character.
    if (count > 0)
        put(int(bits << (6 - count)));
    out += ":\r\n";
    return out;
}

} // namespace BinHex
