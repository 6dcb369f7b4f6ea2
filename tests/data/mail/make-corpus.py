#!/usr/bin/python3
"""Writes the sample messages of the mail control's tests.

Every message here is our own. The BinHex bodies are made by this script's own
encoder (the CRC computed the way the BinHex 4.0 notes describe it, shifting in
the data and two zero bytes), so the control's decoder is checked against a
second, independent implementation. Run from this folder; output is committed.
"""
import base64
import binascii

GIF_BLUE = base64.b64decode("R0lGODlhAQABAPAAAAAA/wAAACH5BAAAAAAALAAAAAABAAEAAAICRAEAOw==")
GIF_GREEN = base64.b64decode("R0lGODlhAQABAPAAAACAAAAAACH5BAAAAAAALAAAAAABAAEAAAICRAEAOw==")
GIF_YELLOW = base64.b64decode("R0lGODlhAQABAPAAAP//AAAAACH5BAAAAAAALAAAAAABAAEAAAICRAEAOw==")
JPEG_RED = base64.b64decode(
    "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDABALDA4MChAODQ4SERATGCgaGBYWGDEjJR0oOjM9PDkzODdASFxOQERXRTc4UG1RV19iZ2hnPk1xeXBkeFxlZ2P/"
    "2wBDARESEhgVGC8aGi9jQjhCY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2P/wAARCAACAAIDASIAAhEBAxEB/8QAFQAB"
    "AQAAAAAAAAAAAAAAAAAAAAX/xAAUEAEAAAAAAAAAAAAAAAAAAAAA/8QAFQEBAQAAAAAAAAAAAAAAAAAABQb/xAAUEQEAAAAAAAAAAAAAAAAAAAAA/9oADAMBAAIRAxEA"
    "PwCKALXj/9k=")
PDF = b"%PDF-1.4\n% a tiny stand-in\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n"
# Runs of zeros and 0x90 bytes exercise the BinHex run-length coding.
SIT = b"SIT!" + b"\x00" * 40 + b"\x90" + b"\x90\x90\x90" + bytes(range(256)) + b"\xff" * 7 + b"end"
UU_DATA = bytes(range(0, 200, 3)) + b"uuencoded payload\n"

ALPHABET = b"!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr"


def binhex_crc(data):
    crc = 0
    for byte in data + b"\0\0":
        for i in range(7, -1, -1):
            top = crc & 0x8000
            crc = ((crc << 1) | ((byte >> i) & 1)) & 0xFFFF
            if top:
                crc ^= 0x1021
    return crc


def rle(data):
    out = bytearray()
    i = 0
    while i < len(data):
        b = data[i]
        n = 1
        while i + n < len(data) and data[i + n] == b and n < 255:
            n += 1
        lit = b"\x90\x00" if b == 0x90 else bytes([b])
        if n >= 4:
            out += lit + bytes([0x90, n])
        else:
            out += lit * n
        i += n
    return bytes(out)


def binhex(name, data, resource=b"", corrupt=False):
    n = name.encode("latin-1")
    header = bytes([len(n)]) + n + b"\0" + b"TEXT" + b"ttxt" + b"\0\0"
    header += len(data).to_bytes(4, "big") + len(resource).to_bytes(4, "big")
    stream = header + binhex_crc(header).to_bytes(2, "big")
    stream += data + binhex_crc(data).to_bytes(2, "big")
    stream += resource + binhex_crc(resource).to_bytes(2, "big")
    if corrupt:  # one data byte changed after its CRC was taken
        k = len(header) + 2 + 5
        stream = stream[:k] + bytes([stream[k] ^ 0x01]) + stream[k + 1:]
    packed = rle(stream)
    bits, count, chars = 0, 0, bytearray()
    for byte in packed:
        bits = (bits << 8) | byte
        count += 8
        while count >= 6:
            count -= 6
            chars.append(ALPHABET[(bits >> count) & 63])
    if count:
        chars.append(ALPHABET[(bits << (6 - count)) & 63])
    text = b":" + bytes(chars) + b":"
    lines = [text[i:i + 64] for i in range(0, len(text), 64)]
    return b"(This file must be converted with BinHex 4.0)\r\n" + b"\r\n".join(lines) + b"\r\n"


def b64(data):
    s = base64.b64encode(data)
    return b"\r\n".join(s[i:i + 76] for i in range(0, len(s), 76)) + b"\r\n"


def uuencode(name, data):
    out = b"begin 644 " + name.encode() + b"\r\n"
    for i in range(0, len(data), 45):
        out += binascii.b2a_uu(data[i:i + 45]).rstrip(b"\n") + b"\r\n"
    return out + b"`\r\nend\r\n"


def crlf(text):
    return text.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def write(name, data):
    with open(name, "wb") as f:
        f.write(data)


write("plain.eml", crlf(b"""From: Alice Example <alice@example.org>
To: Bob Example <bob@example.net>
Subject: Lunch on Friday
Date: Thu, 23 Jul 1998 14:05:33 -0400
Message-ID: <plain-1@example.org>

Hello Bob,

Lunch on Friday? The menu is at http://example.org/menu today.
The last line has no line break""").rstrip(b"\r\n"))

write("html-only.eml", crlf(b"""From: Alice Example <alice@example.org>
To: bob@example.net
Subject: Newsletter
Date: Fri, 24 Jul 1998 09:00:00 +0200
MIME-Version: 1.0
Content-Type: text/html; charset=utf-8
Content-Transfer-Encoding: quoted-printable

<html><body><p style=3D"color: red">Caf=C3=A9 news</p><p>A long line that =
goes on</p></body></html>
"""))

write("base64-text.eml", crlf(b"""From: alice@example.org
To: bob@example.net
Subject: Base64 text
MIME-Version: 1.0
Content-Type: text/plain; charset=iso-8859-1
Content-Transfer-Encoding: base64

""" + b64("Grüße aus Köln\r\nzweite Zeile\r\n".encode("latin-1"))))

write("alternative.eml", crlf(b"""From: Alice Example <alice@example.org>
To: bob@example.net
Subject: Two forms
Date: Sat, 25 Jul 1998 10:00:00 +0000
MIME-Version: 1.0
Content-Type: multipart/alternative; boundary="alt-1"

This is a multi-part message in MIME format.
--alt-1
Content-Type: text/plain; charset=us-ascii
Content-Transfer-Encoding: 7bit

Plain form of the note.
--alt-1
Content-Type: text/html; charset=us-ascii
Content-Transfer-Encoding: quoted-printable

<p>HTML form of the <b>note</b>.</p>
--alt-1--
"""))

write("related.eml", crlf(b"""From: Alice Example <alice@example.org>
To: bob@example.net
Subject: Pictures inline
MIME-Version: 1.0
Content-Type: multipart/related; type="text/html"; boundary="rel-1"

--rel-1
Content-Type: text/html; charset=us-ascii
Content-Transfer-Encoding: quoted-printable

<html><body>
<img src=3D"cid:blue@example.org"> first
<p>text between</p>
<img src=3D"cid:green@example.org"><img
 src=3D"cid:yellow@example.org"> last
</body></html>
--rel-1
Content-Type: image/gif
Content-Transfer-Encoding: base64
Content-ID: <blue@example.org>

""" + b64(GIF_BLUE) + b"""--rel-1
Content-Type: image/gif
Content-Transfer-Encoding: base64
Content-ID: <green@example.org>

""" + b64(GIF_GREEN) + b"""--rel-1
Content-Type: image/gif
Content-Transfer-Encoding: base64
Content-ID: <yellow@example.org>

""" + b64(GIF_YELLOW) + b"""--rel-1--
"""))

LONG_PATH = b"C:\\Documents and Settings\\alice\\My Documents\\quarterly-report-2026-final.xls"
write("mixed-five.eml", crlf(b"""From: Alice Example <alice@example.org>
To: bob@example.net
Subject: Five files
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="mix-5"

--mix-5
Content-Type: text/plain; charset=us-ascii

Here are the files.
--mix-5
Content-Type: application/pdf; name="report.pdf"
Content-Transfer-Encoding: base64
Content-Disposition: attachment; filename="report.pdf"

""" + b64(PDF) + b"""--mix-5
Content-Type: text/plain; charset=iso-8859-1; name="notes.txt"
Content-Transfer-Encoding: quoted-printable
Content-Disposition: attachment; filename="notes.txt"

Caf=E9 au lait =3D coffee with milk
a soft break that=
 joins
--mix-5
Content-Type: application/octet-stream; name="data.bin"
Content-Transfer-Encoding: x-uuencode
Content-Disposition: attachment; filename="data.bin"

""" + uuencode("data.bin", UU_DATA) + b"""--mix-5
Content-Type: application/mac-binhex40; name="archive.sit"
Content-Disposition: attachment; filename="archive.sit"

""" + binhex("archive.sit", SIT, resource=b"rsrc") + b"""--mix-5
Content-Type: application/vnd.ms-excel; name=\"""" + LONG_PATH + b"""\"
Content-Transfer-Encoding: base64
Content-Disposition: attachment; filename=\"""" + LONG_PATH + b"""\"; size=12

""" + b64(b"sheet,1,2,3\n") + b"""--mix-5--
"""))

write("single-gif.eml", crlf(b"""From: alice@example.org
To: bob@example.net
Subject: A picture
MIME-Version: 1.0
Content-Type: image/gif
Content-Transfer-Encoding: base64

""" + b64(GIF_BLUE)))

# Line ends LF only, as files saved on Unix have them.
write("forward-plain.eml", b"""From: Bob Example <bob@example.net>
To: carol@example.com
Subject: [FWD: Lunch on Friday]
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="fwd-1"

--fwd-1
Content-Type: text/plain; charset=us-ascii

See Alice's note below.
--fwd-1
Content-Type: message/rfc822
Content-Disposition: inline

From: Alice Example <alice@example.org>
To: Bob Example <bob@example.net>
Subject: Lunch on Friday
Date: Thu, 23 Jul 1998 14:05:33 -0400

Lunch on Friday?
--fwd-1--
""")

write("forward-html.eml", crlf(b"""From: Bob Example <bob@example.net>
To: carol@example.com
Subject: [FWD: Newsletter]
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="fwd-2"

--fwd-2
Content-Type: text/plain; charset=us-ascii

The newsletter, forwarded.
--fwd-2
Content-Type: message/rfc822
Content-Disposition: inline

From: Alice Example <alice@example.org>
Subject: Newsletter
MIME-Version: 1.0
Content-Type: text/html; charset=us-ascii

<p>Inner <b>HTML</b> news</p>
--fwd-2--
"""))

write("attachment-first.eml", crlf(b"""From: alice@example.org
To: bob@example.net
Subject: Photo first
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="af-1"

--af-1
Content-Type: image/jpeg; name="photo.jpg"
Content-Transfer-Encoding: base64
Content-Disposition: inline; filename="photo.jpg"

""" + b64(JPEG_RED) + b"""--af-1
Content-Type: text/plain

The photo comes first.
--af-1--
"""))

write("encoded-headers.eml", crlf(b"""Received: from mx.example.org by mail.example.net; Thu, 23 Jul 1998 14:05:40 -0400
From: =?UTF-8?B?SsO8cmdlbiBNw7xsbGVy?= <juergen@example.de>
To: "=?iso-8859-1?Q?Andr=E9?=" <andre@example.fr>, bob@example.net
Cc: Carol <carol@example.com>
Subject: =?iso-8859-1?Q?Caf=E9_cr=E8me?=
 =?UTF-8?B?4oCUIGFuZCBtb3Jl?=
Sender: "list" <list@example.org>
Date: Thu, 23 Jul 1998 14:05:33 -0400
Message-ID: <first-id@example.de>
Message-Id: <second-id@example.de>
MIME-Version: 1.0
Content-Type: text/plain; charset=utf-8
Content-Transfer-Encoding: 8bit

Gr\xc3\xbc\xc3\x9fe, J\xc3\xbcrgen
"""))

write("malformed-boundary-mismatch.eml", crlf(b"""From: alice@example.org
Subject: Wrong boundary
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="declared"

--actual
Content-Type: text/plain

The text is still here.
--actual--
"""))

write("malformed-no-boundary.eml", crlf(b"""From: alice@example.org
Subject: No boundary
MIME-Version: 1.0
Content-Type: multipart/mixed

Text of a multipart without a boundary.
"""))

write("malformed-unterminated.eml", crlf(b"""From: alice@example.org
Subject: Cut short
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="cut"

--cut
Content-Type: text/plain

First part.
--cut
Content-Type: application/octet-stream; name="half.bin"
Content-Transfer-Encoding: base64

AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJC
"""))

write("malformed-headers.eml", crlf(b"""From alice@example.org Thu Jul 23 14:05:33 1998
From: alice@example.org
Subject: Odd header lines
X-Raw: caf\xe9 in Latin-1
: no field name
X-Long: """ + b"x" * 1200 + b"""
Content-Type: text
Content-Transfer-Encoding: bogus-encoding
this line is no header

Body after odd headers.
"""))

write("malformed-nested.eml", crlf(b"""From: alice@example.org
Subject: Nested and unclosed
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="outer"

--outer
Content-Type: multipart/alternative; boundary="inner"

--inner
Content-Type: text/plain

Inner plain.
--outer
Content-Type: text/plain

After the unclosed inner level.
--outer--
"""))

write("malformed-binhex-crc.eml", crlf(b"""From: alice@example.org
Subject: Damaged BinHex
MIME-Version: 1.0
Content-Type: application/mac-binhex40; name="broken.sit"

""" + binhex("broken.sit", SIT, corrupt=True)))

write("malformed-empty-rfc822.eml", crlf(b"""From: alice@example.org
Subject: Empty forward
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="e"

--e
Content-Type: text/plain

Nothing follows.
--e
Content-Type: message/rfc822
Content-Disposition: inline

--e--
"""))

write("not-a-message.txt", b"just some words\nand no header at all\n")

# The decoded bytes the tests compare against.
write("expected-archive.sit", SIT)
write("expected-data.bin", UU_DATA)
write("expected-report.pdf", PDF)
write("expected-photo.jpg", JPEG_RED)
write("expected-blue.gif", GIF_BLUE)
