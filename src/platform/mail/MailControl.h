#pragma once
// The mail control: holds one Internet message, reads and builds its MIME
// structure (GMime) and moves messages to and from POP3 and SMTP servers
// (MailTransport, on a worker thread). Three windows own one each: the
// retrieval status window (POP3), the sending window (SMTP) and the main window
// (the shown message, never connected).
//
// ------------------------------------------------------------------ operations
// Write the inputs (ActionFlags first), then setAction(code).
//  - Operations on text and files finish before setAction returns; a failure
//    throws AppError and leaves the held message as it was.
//  - Server operations (Connect; Get with mailFlagFromServer; DeleteMessage; Put
//    with mailFlagToServer; Disconnect) start in setAction and end later, on the
//    control's (GUI) thread, in exactly one Done() or one AsyncError(); nothing
//    follows an AsyncError. One that cannot start throws AppError with a network
//    number (10004-11004: empty Host 10039, over-long host name 10063, bad host
//    11001, no recipient 10039, unusable address or MessageNumber 10022, not
//    connected 10057, another server operation running 10036, no protocol set
//    10043) and sends no signal. AsyncError codes: 20002 for an error reply (the
//    message is the reply; a refused POP3 log-on gives "Invalid password."),
//    10061 refused, 10060 timed out, 11001 host not found, 10054 reset or cut
//    (also a message cut before its final "."), 20003 TLS (also a remote server
//    that offers none). A fetch that fails ends the log-on without committing
//    its deletions.
//  - Destroying the control abandons a running transfer at once, with no later
//    signal (and without QUIT, so POP3 deletions of that log-on are not made).
//
// Which server: Protocol() is a setting of the owning window, made once when it
// creates the control (mailProtocolPop3 for retrieval, mailProtocolSmtp for
// sending); Connect uses it with Host and Pop3Port() or SmtpPort() (110 and 25
// unless set), UserName and Password. Host is a server as the accounts window
// keeps it: "host", "host:port", "[IPv6]:port", "pop3s://host[:port]" or
// "smtps://host[:port]" (MailTransport::parseServer); a port it names wins over
// Pop3Port()/SmtpPort(), and 995/465 or the s forms mean TLS from the start.
// SMTP authenticates only when UserName is not empty. DebugLevel 1 or more reports each protocol line through Debug
// (passwords masked); 0 (the default) reports none.
//
//  code                      ActionFlags read   what it does
//  mailActionGet             FromServer (4),     POP3 message MessageNumber (TOP n 0
//                            + HeadersOnly(256)  with HeadersOnly), then Done
//                            FromFile (2)        SourceFile (missing: AppError 53)
//                            otherwise           MessageText ("" gives an empty message)
//                            Any text loads: without a header block it is all body;
//                            where the header block (the message's or a part's) runs
//                            into a line that is no header line (no blank line
//                            between), that line and the rest are the body; NUL bytes
//                            in header lines are dropped; a Content-Type without a
//                            subtype reads as text/plain, one with 8-bit bytes in its
//                            type as the token written for it (without them). The text
//                            loaded is kept as it stands.
//                            The control never empties itself: a new message starts
//                            with a Get from "".
//  mailActionPut             ToServer (64)       SMTP: envelope sender = the address in
//                                                From, recipients = To + Cc + Bcc; the
//                                                sent text has no Bcc line; then Done,
//                                                on the server's reply to the final "."
//                                                and before any QUIT (the sending window
//                                                keeps its "Sent" copy there).
//                                                Lines of a loaded message that still
//                                                stand as loaded and identify it
//                                                (Message-ID, Reply-To, In-Reply-To,
//                                                References, Return-Path, Received,
//                                                Delivered-To) are dropped: a forward
//                                                built on it is a new message. Adds
//                                                Date (now) and Message-ID when missing;
//                                                MessageNumber, when set, begins the
//                                                Message-ID's left part. The held
//                                                message takes the sent form (Bcc kept).
//                            ToFile (32)         TargetFile, replaced
//                            otherwise           MessageText
//                            A message not changed through the members since it was
//                            loaded (by any Get) is written exactly as loaded, byte for
//                            byte; reading members, opening and closing parts,
//                            DecodePart, SavePart and writing Encoding are no change.
//                            A message got from the server is parsed when a member
//                            first reads it, so fetching and storing it costs no parse.
//  mailActionConnect         -                   log on; POP3 sets MessageCount
//  mailActionDisconnect      -                   QUIT (Done also when not connected)
//  mailActionDeleteMessage   -                   POP3 DELE MessageNumber (made at QUIT)
//  mailActionOpenPart, mailActionClosePart, mailActionInsertPart: the part model below
//  mailActionDecodePart      -                   the described entity, decoded, into
//                                                MessageText (text parts converted from
//                                                their charset; other content byte for
//                                                character, Latin-1)
//  mailActionEncodePart      -                   SourceFile into the open part (below)
//  SavePart()                -                   the described entity, decoded, to
//                                                TargetFile (replaced); no file is
//                                                written when decoding fails, and a
//                                                failed write leaves none (AppError 75)
//
// MessageText as a message (Get from text, Put to text, Body(0) of a message/rfc822
// part): the message's bytes, one character per byte (U+0000-U+00FF, Latin-1), so
// that every byte, 8-bit ones of an undeclared charset included, survives QString
// and the store's text field, and Put -> Get -> Put gives the same characters. A
// text holding a character beyond U+00FF cannot be bytes: Get takes it as UTF-8.
//
// Written text of a changed message (and every send): Put writes RFC 5322 / MIME text
// that loads back to the same message: CRLF line ends, header lines folded, 7-bit
// clean (a header value with 8-bit characters is RFC 2047-encoded as UTF-8 in words
// of at most 75 characters that never split a character, an
// address header without a readable address as unstructured words on its own line;
// an 8-bit byte in a header name becomes "_"; a leaf whose content holds 8-bit bytes
// or lines over 998 characters is re-encoded, quoted-printable for text, base64
// otherwise, also one labelled base64 or quoted-printable whose text holds raw 8-bit
// bytes; 8-bit bytes of a multipart's preamble and epilogue become "?"),
// MIME-Version: 1.0 present when there are MIME header lines, a multipart read
// without its closing delimiter closed. Of Content-Type and Content-Disposition
// given twice only the last (the one in effect) is written. Media types, subtypes,
// disposition types and parameter names are written as MIME tokens (other bytes
// dropped); a boundary that is no token is made anew. A parameter name of 66
// to 76 characters is cut to 65 when the parameter is written anew (GMime 3.2.13
// cannot wrap such a parameter and loops without end). Broken shapes that are
// still 8-bit after that are written once more from GMime's reading of the
// written text; a byte still 8-bit then becomes "?". The written text is one that
// reads and writes back to itself: written again after the same change it is the
// same. The held message takes the written form, which later Puts give back until
// the next change.
//  - SavePart and DecodePart of an x-uuencode part decode CRLF and LF text alike
//    (GMime 3.2.13 goes wrong in CRLF text after about 48 KB).
//
// ----------------------------------------------------- the part model (a contract)
// The viewer's walk, the attachment buttons, forward, attachments and send rely on
// exactly this.
//  - A level is a multipart entity: the message itself when it is multipart, or a
//    multipart part opened below it. Get makes the message's top the current level,
//    with no part open and PartIndex 0.
//  - PartCount: the number of parts of the current level; 0 for a single-part
//    message, and 0 while a leaf part is open.
//  - mailActionOpenPart opens part PartIndex (from 0) of the current level. A
//    multipart part becomes the current level (PartCount = its own parts, none
//    open). Any other part (message/rfc822 included) becomes the open part.
//    Opening while a leaf is open opens its sibling (the leaf is closed first).
//    The first OpenPart after InsertPart opens the inserted part, whatever PartIndex
//    holds. PartIndex then names the part opened. An index outside 0..PartCount-1
//    throws AppError 5, except PartIndex 0 on a single-part message, which is
//    accepted and changes nothing (the message's own body stays described).
//  - mailActionClosePart goes back one step: it closes the open leaf, or, with no
//    leaf open, leaves the current multipart level for the level above (with no part
//    open there). At the top with nothing open it does nothing. Afterwards PartIndex
//    is the position after the part closed, so InsertPart, OpenPart, ClosePart
//    repeated without writing PartIndex adds parts in order.
//  - mailActionInsertPart adds an empty text/plain part at PartIndex of the current
//    level (an index past the end appends). On a single-part message it first makes
//    the message multipart/mixed, its former body (when not empty) becoming part 0.
//  - The Content members and Body describe the open leaf; with no leaf open, the
//    current level's own entity (the opened multipart part, or the message's top
//    entity, which for a single-part message is the message's body).
//
// Content members (read and write; writing changes the described entity):
//  - ContentType, ContentSubType: media type and subtype in lower case ("text",
//    "plain" for a message without Content-Type). Writing ContentType "multipart"
//    on a leaf makes it a multipart (subtype "mixed" until written) with a fresh
//    boundary, its former body (when not empty) becoming part 0; writing another
//    type on a multipart that has no parts makes it a leaf (throws when it has parts).
//  - ContentParameters: the Content-Type parameters other than type and subtype as
//    `name="value"` joined by "; " (values decoded from RFC 2231/2047), "" when none:
//    `charset="us-ascii"; name="report.pdf"`. Writing takes the same form (quotes
//    optional, a backslash is kept as it stands) and replaces them all; a boundary
//    among them sets Boundary.
//  - ContentDisposition: the disposition (in lower case) and its parameters in the
//    same form, `attachment; filename="report.pdf"`, or just `inline`; "" when the
//    entity has none. Writing takes the same form; "" removes it.
//  - ContentDescription: decoded; "" when none.
//  - Encoding: the entity's Content-Transfer-Encoding in lower case ("7bit", "8bit",
//    "binary", "base64", "quoted-printable", "x-uuencode"), "" when none; once
//    written, the written value until the entity is closed or another message is
//    loaded. The entity's own transfer encoding always decides how its content is
//    decoded, since decoding by another one would corrupt it; a written (or typed)
//    "mac-binhex40" adds BinHex 4.0 decoding (data fork, CRCs checked; a mismatch
//    throws AppError 20004). EncodePart encodes by the written Encoding.
//  - Boundary: of a multipart entity; "" for a leaf. Writing sets it.
//  - BodyCount, Body(i): a leaf has one element, element 0 its whole content in
//    transfer-encoded form with CRLF line ends (8-bit text read through its charset,
//    other bytes one character each); for a message/rfc822 part element 0 is the
//    embedded message's whole text, loadable with mailActionGet. A multipart with
//    parts has none; one without any part found (a broken boundary) has one, its raw
//    body text. Writing Body(0) replaces the content (taken in the entity's transfer
//    encoding; a text part's non-ASCII text is stored as UTF-8 and its charset set to
//    utf-8); other indexes throw AppError 5.
//  - mailActionEncodePart reads SourceFile into the open part, encoded by the written
//    Encoding (base64 when none was written; "x-uuencode" and "quoted-printable" as
//    named, quoted-printable keeping every byte of a file that is not text;
//    "mac-binhex40" stores BinHex 4.0 text and makes the type
//    application/mac-binhex40 with 7bit transfer, as RFC 1741 wants). A part whose
//    type was never written gets one from the file's extension; a part with neither a
//    name nor a filename parameter gets `attachment; filename="<file name>"`.
//
// Header members (of the whole message, whatever part is open):
//  - HeadersCount, Headers(i): the header lines in order, from 0, each "Name: value"
//    unfolded, the value as written (RFC 2047 words not decoded), bytes one character
//    each. The list is made once per state of the message: reading every line of a
//    long header block costs linear time. Writing index
//    HeadersCount adds a line at the end; a lower index replaces that line. A text
//    without a colon after a field name throws AppError 380.
//  - HeaderText: the header block as it stands, each line (folded lines as they
//    are) ended by CRLF, without the empty line that ends the block.
//  - From, To, Cc, Bcc, Sender, Subject: decoded text ("" when absent), of the first
//    line of that name; adjacent RFC 2047 words are decoded as one text (also a
//    character split between two words). An address header whose decoded display
//    names hold a comma, quote, angle bracket or other RFC 5322 special comes back as
//    an address list with those names quoted; otherwise as written, decoded. Writing sets
//    the header ("" removes it), non-ASCII as RFC 2047 UTF-8 words; address headers
//    are read as address lists so that only display names get encoded.
//  - Date: the Date header as it stands (RFC 5322 form after a write). Writing accepts
//    an RFC 5322 date or a local date and time text ("12/21/2026 8:05:00 PM",
//    "12/21/2026 20:05", "2026-12-21 20:05:00", the system's short and long forms),
//    taken in the local time zone, and writes "Mon, 21 Dec 2026 20:05:00 +0000";
//    an unreadable text throws AppError 380.
//
// Use the control on the thread that created it.
#include <QObject>
#include <QString>

#include <memory>

// Action codes
inline constexpr int mailActionClosePart = 2;
inline constexpr int mailActionConnect = 3;
inline constexpr int mailActionInsertPart = 4;
inline constexpr int mailActionDecodePart = 5;
inline constexpr int mailActionOpenPart = 7;
inline constexpr int mailActionDisconnect = 8;
inline constexpr int mailActionEncodePart = 9;
inline constexpr int mailActionDeleteMessage = 10;
inline constexpr int mailActionGet = 13;
inline constexpr int mailActionPut = 15;

// ActionFlags bits
inline constexpr int mailFlagFromText = 1;
inline constexpr int mailFlagFromFile = 2;
inline constexpr int mailFlagFromServer = 4;
inline constexpr int mailFlagDecode = 8;
inline constexpr int mailFlagToText = 16;
inline constexpr int mailFlagToFile = 32;
inline constexpr int mailFlagToServer = 64;
inline constexpr int mailFlagEncode = 128;
inline constexpr int mailFlagHeadersOnly = 256;

// Protocol settings
inline constexpr int mailProtocolNone = 0;
inline constexpr int mailProtocolPop3 = 1;
inline constexpr int mailProtocolSmtp = 2;

class MailControl : public QObject {
    Q_OBJECT
public:
    explicit MailControl(QObject* parent = nullptr);
    ~MailControl() override;

    // Operation
    int Action() const;               // the code written last
    void setAction(int code);         // runs it (see above)
    int ActionFlags() const;
    void setActionFlags(int flags);
    void SavePart();
    // Drops the server connection without QUIT, so POP3 deletions of that log-on are
    // not committed; no Done or AsyncError follows for what was running.
    void Abandon();

    // Server settings and results
    int Protocol() const;
    void setProtocol(int protocol);   // mailProtocolPop3 or mailProtocolSmtp
    quint16 Pop3Port() const;         // 110 unless set
    void setPop3Port(quint16 port);
    quint16 SmtpPort() const;         // 25 unless set
    void setSmtpPort(quint16 port);
    // The transport's connect and response limits (30 s and 60 s unless set); a
    // transfer that stalls for the response time times out.
    void setTimeouts(int connectMs, int responseMs);
    QString Host() const;
    void setHost(const QString& host);
    QString UserName() const;
    void setUserName(const QString& user);
    QString Password() const;
    void setPassword(const QString& password);
    int MessageCount() const;         // messages on the POP3 server at log-on
    QString MessageNumber() const;    // POP3 number as text, or the sent message's identifier
    void setMessageNumber(const QString& number);
    int DebugLevel() const;
    void setDebugLevel(int level);

    // Inputs and outputs of text and file operations
    QString MessageText() const;
    void setMessageText(const QString& text);
    // The bytes a message text stands for (the rule of MessageText above), as Get
    // reads them: what a stored message is written to a file as.
    static QByteArray MessageBytes(const QString& messageText);
    // Why a server text (as the Host of a POP3 control when pop, else of an SMTP one)
    // could not be used: "" when it can, else a sentence for the user.
    static QString ServerProblem(const QString& text, bool pop);
    QString SourceFile() const;
    void setSourceFile(const QString& path);
    QString TargetFile() const;
    void setTargetFile(const QString& path);

    // Message headers
    QString From() const;
    void setFrom(const QString& value);
    QString To() const;
    void setTo(const QString& value);
    QString Cc() const;
    void setCc(const QString& value);
    QString Bcc() const;
    void setBcc(const QString& value);
    QString Subject() const;
    void setSubject(const QString& value);
    QString Date() const;
    void setDate(const QString& value);
    QString Sender() const;
    void setSender(const QString& value);
    QString HeaderText() const;
    int HeadersCount() const;
    QString Headers(int index) const;
    void setHeaders(int index, const QString& line);

    // Part model
    int PartCount() const;
    int PartIndex() const;
    void setPartIndex(int index);

    // The described entity (open part, or the current level's own)
    QString ContentType() const;
    void setContentType(const QString& value);
    QString ContentSubType() const;
    void setContentSubType(const QString& value);
    QString ContentParameters() const;
    void setContentParameters(const QString& value);
    QString ContentDisposition() const;
    void setContentDisposition(const QString& value);
    QString ContentDescription() const;
    void setContentDescription(const QString& value);
    QString Encoding() const;
    void setEncoding(const QString& value);
    QString Boundary() const;
    void setBoundary(const QString& value);
    int BodyCount() const;
    QString Body(int index) const;
    void setBody(int index, const QString& text);

signals:
    void Done();
    void AsyncError(int ErrorCode, QString ErrorMessage);
    void Progress(qint64 Numerator, qint64 Denominator);
    void Debug(QString Message);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
