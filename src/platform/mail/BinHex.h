#pragma once
// BinHex 4.0 (RFC 1741, application/mac-binhex40): the Macintosh file format that
// no MIME library offers. Decoding returns the data fork (the resource fork is
// checked and dropped); every CRC is verified.
#include <QByteArray>
#include <QString>

namespace BinHex {

struct File {
    QString name;        // the Macintosh file name stored in the header
    QByteArray type;     // 4 bytes
    QByteArray creator;  // 4 bytes
    QByteArray data;     // data fork
    QByteArray resource; // resource fork
};

// Decodes the BinHex text (anything before the "(This file must be converted with
// BinHex" line or the opening colon is skipped). Throws AppError
// ErrNo::MailBadContent on a malformed text, a truncated stream or a CRC mismatch.
File decode(const QByteArray& text);

// BinHex text of a file with the given data fork and no resource fork, lines of
// 64 characters ended by CRLF, starting with the usual notice line.
QByteArray encode(const QByteArray& data, const QString& name);

// CRC-16/XMODEM (polynomial 0x1021, start 0), the checksum BinHex uses.
quint16 crc(const QByteArray& bytes, quint16 start = 0);

} // namespace BinHex
