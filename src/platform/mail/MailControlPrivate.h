#pragma once
// What the files of the mail control share: the helpers over GMime and the
// control's state (MailControl::Impl). Only the control's own files include it.
//
//   MailBytes.cpp      message text as bytes, header blocks, GMime streams and formats, parsing
//   MailHeaders.cpp    header lines read and written, addresses
//   MailParams.cpp     Content-Type and Content-Disposition parameters (with GMime's wrapping fault)
//   MailEncodings.cpp  transfer encodings: what needs one, quoted-printable of binary, uudecoding
//   MailSevenBit.cpp   the 7-bit form every written message takes
//   MailPartModel.cpp  the part model: levels, the open part, inserting and encoding parts
//   MailWriter.cpp     Get and Put: loading and writing messages, text and files
//   MailServer.cpp     the server side, through MailTransport
//   MailControl.cpp    the control's members

// GMime first: GLib names a struct member "signals", which Qt defines as a keyword.
#include <gmime/gmime.h>

#include "platform/mail/MailControl.h"

#include "base/AppError.h"
#include "base/ErrorNumbers.h"
#include "platform/mail/BinHex.h"
#include "platform/mail/MailTransport.h"
#include "platform/mail/MimeText.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

namespace MailDetail {

// Header blocks that GMime reads wrongly, mended in the copy that GMime reads (the
// message's own bytes stay as they are):
//  - where a block runs into text without its blank line, GMime drops the lines
//    that are not header lines; other mail programs show them as the start of the
//    body, so the blank line is put in front of the first such line;
//  - GMime ends a header value at a NUL byte and loses the line end with it, which
//    joins the next header line on when the message is written: NULs in header
//    lines are dropped.
struct HeaderBlock {
    qsizetype start = 0;     // the first header line
    qsizetype end = 0;       // where the header lines end (the blank line, or the text run into)
    bool runsInto = false;   // a blank line goes in front of `end`
    QByteArray blank;        // that blank line, in the text's own line end
    bool nul = false;        // a header line holds a NUL
    bool needsMending() const { return runsInto || nul; }
};

template <typename Write>
QByteArray collect(Write write)
{
    GMimeStream* mem = g_mime_stream_mem_new();
    write(mem);
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    QByteArray bytes(reinterpret_cast<const char*>(array->data), qsizetype(array->len));
    g_object_unref(mem);
    return bytes;
}

// Calls `f` on every entity of the tree: messages, their parts, embedded messages.
template <typename F>
void forEachEntity(GMimeObject* e, const F& f, int depth = 0)
{
    if (!e || depth > 200)
        return;
    f(e);
    if (GMIME_IS_MESSAGE(e)) {
        forEachEntity(g_mime_message_get_mime_part(GMIME_MESSAGE(e)), f, depth + 1);
    } else if (GMIME_IS_MULTIPART(e)) {
        for (int i = 0; i < g_mime_multipart_get_count(GMIME_MULTIPART(e)); ++i)
            forEachEntity(g_mime_multipart_get_part(GMIME_MULTIPART(e), i), f, depth + 1);
    } else if (GMIME_IS_MESSAGE_PART(e)) {
        forEachEntity(GMIME_OBJECT(g_mime_message_part_get_message(GMIME_MESSAGE_PART(e))), f, depth + 1);
    }
}

// GMime 3.2.13 loops for ever, appending until memory runs out, when it wraps
// (RFC 2231) the value of a parameter whose name is 70 to 72 characters long.
// No real parameter has a name near that length: such a name is shortened below
// the band (with a margin) before GMime ever has to write it.
constexpr int UnwrappableNameFirst = 66;
constexpr int UnwrappableNameLast = 76;
constexpr int SafeNameLength = UnwrappableNameFirst - 1;

[[noreturn]] void invalidCall(const QString& why);
[[noreturn]] void invalidValue(const QString& why);
bool allLatin1(const QString& text);
QByteArray textToBytes(const QString& text);
bool isDelimiterLine(const QByteArray& bytes, qsizetype pos, qsizetype len, const QList<QByteArray>& boundaries, bool* closing);
HeaderBlock scanHeaderBlock(const QByteArray& bytes, qsizetype start, bool top, const QList<QByteArray>& boundaries);
QByteArray mended(const QByteArray& bytes, const std::vector<HeaderBlock>& blocks);
QByteArray withHeaderBlockEnded(const QByteArray& bytes);
QByteArray withPartHeadersEnded(const QByteArray& bytes, const QList<QByteArray>& boundaries);
void collectBoundaries(GMimeObject* e, QList<QByteArray>& out, int depth = 0);
GMimeFormatOptions* dosFormat();
GMimeFormatOptions* sendFormat();
QByteArray gcharToBytes(char* text);
QString lowerAscii(const char* s);
bool sameName(const char* a, const char* b);
bool isAddressHeader(const QString& name);
GMimeMessage* parseBytes(const QByteArray& bytes);
void repairTypes(GMimeObject* e);
void endHeaderLines(GMimeObject* e);
GMimeMessage* withBody(GMimeMessage* message);
GMimeMessage* emptyMessage();
GMimeMessage* parseMessage(const QByteArray& original);
QByteArray messageBytes(GMimeMessage* message, GMimeFormatOptions* format);
bool isText(GMimeObject* e);
QByteArray charsetOf(GMimeObject* e);
QByteArray rawHeader(GMimeObject* e, const char* name);
QString decodedHeader(GMimeObject* e, const char* name);
QByteArray encodedContent(GMimeObject* e);
bool hasContent(GMimeObject* e);
void setUtf8Charset(InternetAddressList* list);
InternetAddressList* parseAddresses(const QByteArray& raw);
bool namesNeedQuotes(InternetAddressList* list);
QString phrase(const QString& name);
QString addressListText(InternetAddressList* list);
QString addressText(const QByteArray& raw);
void collectMailboxes(InternetAddressList* list, QStringList& out);
QStringList mailboxesOf(GMimeObject* message, const char* header);
QByteArray encodedAddresses(const char* name, const QByteArray& utf8Value);
QByteArray encodedUnstructured(const char* name, const QByteArray& utf8Value);
void setHeaderValue(GMimeHeader* h, const QByteArray& utf8Value);
GMimeHeader* findHeader(GMimeObject* e, const QByteArray& name, bool last);
void writeHeader(GMimeObject* e, const QString& name, const QString& value, bool append);
QByteArray wrappableName(const QByteArray& name);
void makeParamsWrappable(GMimeParamList* list);
void makeTreeWrappable(GMimeObject* e, int depth = 0);
void applyParams(GMimeParamList* list, const MimeText::Params& params);
QByteArray mediaToken(const QString& text, const char* fallback);
void setContentTypeOf(GMimeObject* e, const QString& type, const QString& subtype, const MimeText::Params& params);
bool cleanMediaTypes(GMimeObject* message);
MimeText::Params currentParams(GMimeObject* e);
void setDispositionOf(GMimeObject* e, const QString& text);
bool breaksHeaderLine(const QByteArray& raw);
bool hasLongLine(const QByteArray& raw);
QByteArray binaryQuotedPrintable(const QByteArray& data);
bool needsSevenBit(const QByteArray& raw);
QByteArray uudecoded(GMimeDataWrapper* w);
QByteArray wrapperBytes(GMimeDataWrapper* w, bool decoded);
void sevenBitName(GMimeHeader* h);
void dropEarlierDuplicates(GMimeObject* e, const char* name);
int headerCount(GMimeObject* e, const char* name);
void sevenBitHeaders(GMimeObject* e);
void sevenBit(GMimeObject* e);
QString sanitizedIdPart(const QString& s);

} // namespace MailDetail

using namespace MailDetail;

struct MailControl::Impl {
    MailControl* q;

    // The held message and the part model's position in it.
    struct Level {
        GMimeObject* entity; // borrowed from the message tree
        int index;           // its position in the level above (0 for the top)
    };
    GMimeMessage* message = nullptr;
    std::vector<Level> levels;
    GMimeObject* open = nullptr;
    int openIndex = -1;
    int pendingInsert = -1;
    int partIndex = 0;
    GMimeObject* encodingTarget = nullptr;
    QString encodingWritten;

    int action = 0;
    int flags = 0;
    int protocol = mailProtocolNone;
    quint16 pop3Port = 0; // 0: the port the Host text names, else the protocol's own
    quint16 smtpPort = 0;
    int connectMs = 30000;
    int responseMs = 60000;
    QString host, userName, password, messageNumber;
    int messageCount = 0;
    int debugLevel = 0;
    QString messageText, sourceFile, targetFile;

    // The message's text as loaded (or as last written), given back by Put as
    // long as nothing was changed through the members.
    QByteArray original;
    bool changed = false;
    // A message from the server is parsed when a member first needs it: one that
    // is only stored (Put to text or file, unchanged) is never parsed at all.
    bool parsePending = false;
    // The header lines as written, unfolded; made once per state of the message.
    mutable std::optional<QStringList> headerCache;
    // Loaded from an empty text: all of the message came through the members, in
    // shapes GMime writes and reads back alike.
    bool startedEmpty = true;

    std::unique_ptr<MailTransport> transport;

    explicit Impl(MailControl* owner) : q(owner)
    {
        MimeText::ensureGMime();
        load(emptyMessage(), QByteArray());
    }

    // Every member that changes the message calls this once it has.
    void touch();
    // The same for a member with several ways out: marks the message changed
    // when the member returns, and not when it throws (the message is then as it was).
    struct Touch {
        Impl& d;
        explicit Touch(Impl& impl) : d(impl) {}
        ~Touch()
        {
            if (std::uncaught_exceptions() == 0)
                d.touch();
        }
    };

    ~Impl()
    {
        transport.reset(); // abandons a running transfer without a signal
        if (message)
            g_object_unref(message);
    }

    // Makes `m` (null: not parsed yet) the held message, loaded from `text`, with
    // nothing open and nothing changed.
    void reset(GMimeMessage* m, const QByteArray& text);

    void load(GMimeMessage* m, const QByteArray& text);

    // Holds text as the message, to be parsed by realize() before any member reads
    // or changes it (every member but the settings, MessageText and an unchanged
    // Put goes through parsed()).
    void loadLater(const QByteArray& text) { reset(nullptr, text); }
    void realize();

    // Header lines that say where a message came from and what it answers. When a
    // loaded message is sent as a new one (a forward is built on the forwarded
    // message), those still standing as they were loaded belong to the old message:
    // its Message-ID would be sent twice and replies would go to its Reply-To.
    inline static const QList<QByteArray> IdentityHeaders = { "message-id", "reply-to", "in-reply-to", "references",
                                                             "return-path", "received", "delivered-to",
                                                             // receipts and replies asked for by its sender
                                                             "disposition-notification-to", "return-receipt-to",
                                                             "mail-followup-to" };
    QList<QPair<QByteArray, QByteArray>> loadedIdentity;

    void dropLoadedIdentity();

    GMimeObject* msgObject() const { return GMIME_OBJECT(message); }
    GMimeObject* described() const { return open ? open : levels.back().entity; }

    // Changes of the structure (MailPartModel.cpp).

    void replaceDescribed(GMimeObject* replacement);

    // The described leaf becomes a multipart; what it held (when anything) is its part 0.
    void makeMultipart(const QString& subtype);

    void makeLeaf(const QString& type);

    // The part model (MailPartModel.cpp).

    void openPart();

    void closePart();

    void insertPart();

    int partCount() const;

    // Content (MailPartModel.cpp).

    bool binHexWanted(GMimeObject* e) const;

    QByteArray decodedBytes(GMimeObject* e) const;

    QString bytesAsText(GMimeObject* e, const QByteArray& bytes) const;

    void encodePart();

    // Header lines (MailPartModel.cpp).

    // The header lines as written, unfolded.
    const QStringList& headerLines() const;

    QStringList writtenHeaderLines() const;

    // The GMime header behind written line `index` (its name's k-th line).
    GMimeHeader* headerAt(int index, const QStringList& lines) const;

    // Writing the message out (MailWriter.cpp).

    static bool needsSevenBitAnywhere(const QByteArray& text);

    // Encoded words over RFC 2047's length are written again shorter (see MimeText).
    static void shortenEncodedWords(GMimeObject* tree);

    QByteArray writtenText(GMimeFormatOptions* format = dosFormat());

    // Server operations (MailServer.cpp).

    MailTransport* net();

    void serverDone(const MailTransport::Result& r);

    int serverMessageNumber() const;

    void connectServer();

    void disconnectServer();

    void sendMessage();

    // Get and Put (MailWriter.cpp).

    void get();

    void put();

    // A plain write: these files are the viewer's work files and the user's saved
    // attachments, where a sync to disk per file would only cost time. A write that
    // fails leaves no partial file.
    static void writeFile(const QString& path, const char* data, qint64 size);
    static void writeFile(const QString& path, const QByteArray& bytes) { writeFile(path, bytes.constData(), bytes.size()); }

    void savePart();
};
