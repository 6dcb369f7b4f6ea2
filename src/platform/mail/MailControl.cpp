// The mail control's members. See MailControl.h for the contract.
#include "platform/mail/MailControlPrivate.h"

namespace {
// The control's state with the held message parsed: every member that reads or
// changes the message goes through this.
template <typename Pointer>
auto* parsed(const Pointer& d)
{
    // A const unique_ptr still hands out a mutable Impl, which is what lets const getters such as
    // From() call realize(). The pointer returned below stays owned by the control, so callers use
    // it at once and neither keep nor free it.
    d->realize();
    return d.get();
}
} // namespace

MailControl::MailControl(QObject* parent) : QObject(parent), d(std::make_unique<Impl>(this)) {}

// Defined here, where Impl is a complete type, because unique_ptr needs that to delete it.
MailControl::~MailControl() = default;

int MailControl::Action() const { return d->action; }

void MailControl::setAction(int code)
{
    // Stored before the dispatch, so Action() reports this code even when the action throws or the
    // code is unknown.
    d->action = code;
    switch (code) {
    // Actions that work on the message tree go through parsed(d); connecting, disconnecting,
    // getting, putting and deleting call the state directly.
    case mailActionClosePart: parsed(d)->closePart(); break;
    case mailActionConnect: d->connectServer(); break;
    case mailActionInsertPart: {
        // The guard spans the whole change, even one left by an exception. The braces are
        // required, since C++ forbids a later case label from jumping past an initialised local.
        const Impl::Touch touched(*d);
        parsed(d)->insertPart();
        break;
    }
    case mailActionDecodePart: {
        GMimeObject* e = parsed(d)->described();
        // The result replaces whatever MessageText held, so a caller that still needs the old text
        // must copy it first.
        d->messageText = d->bytesAsText(e, d->decodedBytes(e));
        break;
    }
    case mailActionOpenPart: parsed(d)->openPart(); break;
    case mailActionDisconnect: d->disconnectServer(); break;
    case mailActionEncodePart: {
        const Impl::Touch touched(*d);
        parsed(d)->encodePart();
        break;
    }
    case mailActionDeleteMessage: d->net()->popDelete(d->serverMessageNumber()); break;
    case mailActionGet: d->get(); break;
    case mailActionPut: d->put(); break;
    default: invalidValue(QStringLiteral("Invalid action %1.").arg(code));
    }
}

int MailControl::ActionFlags() const { return d->flags; }
void MailControl::setActionFlags(int flags) { d->flags = flags; }

void MailControl::SavePart() { parsed(d)->savePart(); }

void MailControl::Abandon()
{
    // With no transport there is nothing to stop, and the call does nothing.
    if (d->transport)
        d->transport->abort();
}

int MailControl::Protocol() const { return d->protocol; }
void MailControl::setProtocol(int protocol) { d->protocol = protocol; }
// Uses parseServer purely as a check: its result is dropped and its AppError number picks the
// wording. An empty return means the text was accepted. The reasons are clauses without a capital
// or full stop, ready to be put into a longer sentence.
QString MailControl::ServerProblem(const QString& text, bool pop)
{
    try {
        MailTransport::parseServer(text, pop);
        return {};
    } catch (const AppError& e) {
        if (e.number == ErrNo::NetInvalidArgument)
            return QStringLiteral("its port must be a number from 1 to 65535");
        if (e.number == ErrNo::NetNoDestination)
            return QStringLiteral("it is empty");
        // Every other AppError number ends up here, so a new kind of failure in parseServer would
        // be reported as a bad host name until it gets its own branch.
        return QStringLiteral("it is not a host name or address");
    }
}

// A stored 0 means "not set": after setPop3Port(0) this returns the transport's default, after
// setPop3Port(1995) it returns 1995. The SMTP port follows the same rule.
quint16 MailControl::Pop3Port() const { return d->pop3Port ? d->pop3Port : MailTransport::Pop3Port; }
void MailControl::setPop3Port(quint16 port) { d->pop3Port = port; }
quint16 MailControl::SmtpPort() const { return d->smtpPort ? d->smtpPort : MailTransport::SmtpPort; }
void MailControl::setSmtpPort(quint16 port) { d->smtpPort = port; }
void MailControl::setTimeouts(int connectMs, int responseMs)
{
    // Only stored: unlike setDebugLevel, this passes nothing on to a transport that already
    // exists.
    d->connectMs = connectMs;
    d->responseMs = responseMs;
}
QString MailControl::Host() const { return d->host; }
void MailControl::setHost(const QString& host) { d->host = host; }
QString MailControl::UserName() const { return d->userName; }
void MailControl::setUserName(const QString& user) { d->userName = user; }
QString MailControl::Password() const { return d->password; }
void MailControl::setPassword(const QString& password) { d->password = password; }
int MailControl::MessageCount() const { return d->messageCount; }
QString MailControl::MessageNumber() const { return d->messageNumber; }
void MailControl::setMessageNumber(const QString& number) { d->messageNumber = number; }
int MailControl::DebugLevel() const { return d->debugLevel; }
void MailControl::setDebugLevel(int level)
{
    // The level is kept as given, but the transport knows only on and off: 1 and 5 both switch
    // debugging on, 0 and negative values switch it off.
    d->debugLevel = level;
    if (d->transport)
        d->transport->setDebugEnabled(level > 0);
}

// A plain read of the stored text. Neither this nor the setter goes through parsed(d), so they
// cost no parsing.
QString MailControl::MessageText() const { return d->messageText; }
void MailControl::setMessageText(const QString& text) { d->messageText = text; }
// Depends on the text alone, not on the control's state. "é" (U+00E9) becomes the single byte E9,
// but "é€" becomes the UTF-8 bytes C3 A9 E2 82 AC, because one character beyond U+00FF switches
// the whole text to UTF-8.
QByteArray MailControl::MessageBytes(const QString& messageText) { return textToBytes(messageText); }
QString MailControl::SourceFile() const { return d->sourceFile; }
void MailControl::setSourceFile(const QString& path) { d->sourceFile = path; }
QString MailControl::TargetFile() const { return d->targetFile; }
void MailControl::setTargetFile(const QString& path) { d->targetFile = path; }

// The address, subject and date members work on msgObject(), whereas the Content members further
// down work on described().
QString MailControl::From() const { return decodedHeader(parsed(d)->msgObject(), "From"); }
void MailControl::setFrom(const QString& value)
{
    writeHeader(parsed(d)->msgObject(), QStringLiteral("From"), value, false);
    // Comes after the write, so it is not reached when writeHeader throws. The sibling setters
    // keep the same order.
    d->touch();
}
QString MailControl::To() const { return decodedHeader(parsed(d)->msgObject(), "To"); }
void MailControl::setTo(const QString& value)
{
    writeHeader(parsed(d)->msgObject(), QStringLiteral("To"), value, false);
    d->touch();
}
QString MailControl::Cc() const { return decodedHeader(parsed(d)->msgObject(), "Cc"); }
void MailControl::setCc(const QString& value)
{
    writeHeader(parsed(d)->msgObject(), QStringLiteral("Cc"), value, false);
    d->touch();
}
QString MailControl::Bcc() const { return decodedHeader(parsed(d)->msgObject(), "Bcc"); }
void MailControl::setBcc(const QString& value)
{
    writeHeader(parsed(d)->msgObject(), QStringLiteral("Bcc"), value, false);
    d->touch();
}
QString MailControl::Subject() const { return decodedHeader(parsed(d)->msgObject(), "Subject"); }
void MailControl::setSubject(const QString& value)
{
    writeHeader(parsed(d)->msgObject(), QStringLiteral("Subject"), value, false);
    d->touch();
}
QString MailControl::Sender() const { return decodedHeader(parsed(d)->msgObject(), "Sender"); }
void MailControl::setSender(const QString& value)
{
    writeHeader(parsed(d)->msgObject(), QStringLiteral("Sender"), value, false);
    d->touch();
}

QString MailControl::Date() const { return decodedHeader(parsed(d)->msgObject(), "Date"); }

void MailControl::setDate(const QString& value)
{
    const Impl::Touch touched(*d);
    // A blank value removes the header instead of counting as a malformed date.
    if (value.trimmed().isEmpty()) {
        g_mime_object_remove_header(parsed(d)->msgObject(), "Date");
        return;
    }
    // Parsed before anything is written, so a bad date leaves the old header in place. A good one
    // is stored in RFC 5322 form, not in the caller's spelling.
    const auto when = MimeText::parseDate(value);
    if (!when)
        invalidValue(QStringLiteral("Not a date: %1").arg(value));
    g_mime_object_set_header(parsed(d)->msgObject(), "Date", MimeText::rfc5322Date(*when).toLatin1().constData(), nullptr);
}

QString MailControl::HeaderText() const
{
    // g_mime_object_get_headers returns a string the caller owns; gcharToBytes copies it and frees
    // it.
    return MimeText::decodeBytes(gcharToBytes(g_mime_object_get_headers(parsed(d)->msgObject(), dosFormat())));
}

int MailControl::HeadersCount() const { return int(parsed(d)->headerLines().size()); }

QString MailControl::Headers(int index) const
{
    // The list is requested afresh on each call, and setHeaders can move a line when it renames
    // it, so an index should not be kept across a change.
    const QStringList lines = parsed(d)->headerLines();
    if (index < 0 || index >= lines.size())
        invalidCall(QStringLiteral("There is no header line %1.").arg(index));
    return lines[index];
}

void MailControl::setHeaders(int index, const QString& line)
{
    const Impl::Touch touched(*d);
    const QStringList lines = parsed(d)->headerLines();
    // An index equal to the count is allowed and adds a line: with three lines, 0 to 2 replace, 3
    // adds and 4 throws.
    if (index < 0 || index > lines.size())
        invalidCall(QStringLiteral("There is no header line %1.").arg(index));
    // Only the first colon splits: "X-Note: a:b" gives the name "X-Note" and the value " a:b". A
    // line without a colon gets an empty name and is refused below, before any header changes.
    const int colon = line.indexOf(QLatin1Char(':'));
    const QString name = colon < 0 ? QString() : line.left(colon).trimmed();
    if (name.isEmpty() || name.contains(QLatin1Char(' ')) || !MimeText::isAscii(name))
        invalidValue(QStringLiteral("Not a header line: %1").arg(line));
    const QString value = line.mid(colon + 1);
    if (index < lines.size()) {
        GMimeHeader* h = parsed(d)->headerAt(index, lines);
        const QString oldName = lines[index].section(QLatin1Char(':'), 0, 0).trimmed();
        // Names compare without regard to case, and only the value is replaced, so "subject: Hi"
        // written over a "Subject" line keeps the old spelling and position.
        if (h && oldName.compare(name, Qt::CaseInsensitive) == 0) {
            // Same field: a fresh value in its place.
            const QByteArray u = value.trimmed().toUtf8();
            // An address field is encoded as an address list; if that result would break the
            // header line, the value is encoded as unstructured text instead. With an empty
            // result, an empty value is written as a bare line end, which keeps the field, and
            // GMime encodes anything else as UTF-8.
            const QByteArray encoded = isAddressHeader(name) ? encodedAddresses(g_mime_header_get_name(h), u) : QByteArray();
            if (!encoded.isEmpty() && !breaksHeaderLine(encoded))
                g_mime_header_set_raw_value(h, encoded.constData());
            else if (!encoded.isEmpty())
                g_mime_header_set_raw_value(h, encodedUnstructured(g_mime_header_get_name(h), u).constData());
            else if (u.isEmpty())
                g_mime_header_set_raw_value(h, "\n");
            else
                g_mime_header_set_value(h, nullptr, u.constData(), "utf-8");
            return;
        }
        if (h) {
            // GMime keeps the Content fields on the body entity and the others on the message, so
            // the header may belong to either. The second owner exists because parseMessage()
            // finishes with withBody().
            for (GMimeObject* owner : { parsed(d)->msgObject(), g_mime_message_get_mime_part(d->message) }) {
                GMimeHeaderList* list = g_mime_object_get_header_list(owner);
                for (int i = 0; i < g_mime_header_list_get_count(list); ++i)
                    if (g_mime_header_list_get_header_at(list, i) == h) {
                        // Removed by position, since a name such as Received can occur several
                        // times and removal by name could hit another line. After this h must not
                        // be used and the list has shifted, hence the jump out of both loops.
                        g_mime_header_list_remove_at(list, i);
                        goto removed;
                    }
            }
        removed:;
        }
    }
    // Reached for an added line and for one whose name changed; a replaced value has already
    // returned.
    writeHeader(parsed(d)->msgObject(), name, value, true);
}

int MailControl::PartCount() const { return parsed(d)->partCount(); }
int MailControl::PartIndex() const { return parsed(d)->partIndex; }
void MailControl::setPartIndex(int index) { parsed(d)->partIndex = index; }

QString MailControl::ContentType() const
{
    return lowerAscii(g_mime_content_type_get_media_type(g_mime_object_get_content_type(parsed(d)->described())));
}

void MailControl::setContentType(const QString& value)
{
    const Impl::Touch touched(*d);
    const QString type = value.trimmed().toLower();
    if (type.isEmpty() || !MimeText::isAscii(type))
        invalidValue(QStringLiteral("Invalid content type: %1").arg(value));
    GMimeObject* e = parsed(d)->described();
    // Clears the mark kept under this key, as the entity now has a type the caller chose.
    g_object_set_data(G_OBJECT(e), "quillet-untyped", nullptr);
    if (type == QLatin1String("multipart")) {
        // An entity that is already multipart is left alone, so multipart/alternative stays
        // alternative; anything else becomes multipart/mixed.
        if (!GMIME_IS_MULTIPART(e))
            parsed(d)->makeMultipart(QStringLiteral("mixed"));
        return;
    }
    if (GMIME_IS_MULTIPART(e)) {
        // A GObject cannot change its class, so turning a multipart into a leaf, or the reverse,
        // takes another object; e should not be used after either call.
        parsed(d)->makeLeaf(type);
        return;
    }
    // The subtype stays: setting "image" on text/plain gives image/plain until setContentSubType
    // is called.
    g_mime_content_type_set_media_type(g_mime_object_get_content_type(e), type.toLatin1().constData());
}

QString MailControl::ContentSubType() const
{
    return lowerAscii(g_mime_content_type_get_media_subtype(g_mime_object_get_content_type(parsed(d)->described())));
}

void MailControl::setContentSubType(const QString& value)
{
    const Impl::Touch touched(*d);
    const QString subtype = value.trimmed().toLower();
    if (subtype.isEmpty() || !MimeText::isAscii(subtype))
        invalidValue(QStringLiteral("Invalid content subtype: %1").arg(value));
    GMimeObject* e = parsed(d)->described();
    g_object_set_data(G_OBJECT(e), "quillet-untyped", nullptr);
    g_mime_content_type_set_media_subtype(g_mime_object_get_content_type(e), subtype.toLatin1().constData());
}

QString MailControl::ContentParameters() const
{
    // The header as written is preferred; only when it is missing or blank do the parameters come
    // from currentParams().
    const QByteArray raw = rawHeader(parsed(d)->described(), "Content-Type");
    if (raw.trimmed().isEmpty())
        return MimeText::formatParams(currentParams(parsed(d)->described()));
    return MimeText::formatParams(MimeText::parseHeaderValue(raw).params);
}

void MailControl::setContentParameters(const QString& value)
{
    const Impl::Touch touched(*d);
    GMimeObject* e = parsed(d)->described();
    GMimeContentType* ct = g_mime_object_get_content_type(e);
    // Type and subtype are read back and passed along unchanged but for lower case, because
    // setContentTypeOf takes them together with the parameters.
    setContentTypeOf(e, lowerAscii(g_mime_content_type_get_media_type(ct)), lowerAscii(g_mime_content_type_get_media_subtype(ct)),
                     MimeText::parseParams(value));
}

QString MailControl::ContentDisposition() const
{
    const QByteArray raw = rawHeader(parsed(d)->described(), "Content-Disposition");
    if (raw.trimmed().isEmpty())
        return {};
    const MimeText::HeaderValue hv = MimeText::parseHeaderValue(raw);
    // Only the disposition word is lowered; parameters such as a file name keep their case.
    QString text = hv.value.toLower();
    if (!hv.params.isEmpty())
        text += QLatin1String("; ") + MimeText::formatParams(hv.params);
    return text;
}

void MailControl::setContentDisposition(const QString& value)
{
    setDispositionOf(parsed(d)->described(), value);
    d->touch();
}

QString MailControl::ContentDescription() const { return decodedHeader(parsed(d)->described(), "Content-Description"); }

void MailControl::setContentDescription(const QString& value)
{
    const Impl::Touch touched(*d);
    writeHeader(parsed(d)->described(), QStringLiteral("Content-Description"), value, false);
}

QString MailControl::Encoding() const
{
    GMimeObject* e = parsed(d)->described();
    // After setEncoding the value comes back as the caller wrote it: "BASE64" stays "BASE64",
    // while the same word read from the header gives "base64".
    if (parsed(d)->encodingTarget == e)
        return parsed(d)->encodingWritten;
    return QString::fromLatin1(rawHeader(e, "Content-Transfer-Encoding")).trimmed().toLower();
}

void MailControl::setEncoding(const QString& value)
{
    // Only remembers the choice and its entity; neither header nor content changes here. There is
    // one such slot, so setting it for another entity displaces the earlier one.
    d->encodingTarget = parsed(d)->described();
    d->encodingWritten = value.trimmed();
}

QString MailControl::Boundary() const
{
    GMimeObject* e = parsed(d)->described();
    if (!GMIME_IS_MULTIPART(e))
        return {};
    const char* b = g_mime_multipart_get_boundary(GMIME_MULTIPART(e));
    return QString::fromLatin1(b ? b : "");
}

void MailControl::setBoundary(const QString& value)
{
    const Impl::Touch touched(*d);
    GMimeObject* e = parsed(d)->described();
    if (!GMIME_IS_MULTIPART(e))
        invalidCall(QStringLiteral("Only a multipart entity has a boundary."));
    const QByteArray b = value.trimmed().toLatin1();
    // An empty value is passed as null, which makes GMime generate a boundary.
    g_mime_multipart_set_boundary(GMIME_MULTIPART(e), b.isEmpty() ? nullptr : b.constData());
}

int MailControl::BodyCount() const
{
    GMimeObject* e = parsed(d)->described();
    // A multipart without parts offers its prologue as the one body element; once it has parts it
    // offers none, and Body(0) throws.
    if (GMIME_IS_MULTIPART(e))
        return g_mime_multipart_get_count(GMIME_MULTIPART(e)) == 0 ? 1 : 0;
    return 1;
}

QString MailControl::Body(int index) const
{
    if (index < 0 || index >= BodyCount())
        invalidCall(QStringLiteral("There is no body element %1.").arg(index));
    GMimeObject* e = parsed(d)->described();
    if (GMIME_IS_MULTIPART(e))
        return MimeText::decodeBytes(MimeText::toCrlf(QByteArray(g_mime_multipart_get_prologue(GMIME_MULTIPART(e)))));
    // Gives the content through encodedContent(), where the decode action uses decodedBytes().
    return parsed(d)->bytesAsText(e, encodedContent(e));
}

void MailControl::setBody(int index, const QString& text)
{
    const Impl::Touch touched(*d);
    // Checking for 0 is enough because BodyCount() is never above 1.
    if (index != 0 || BodyCount() == 0)
        invalidCall(QStringLiteral("There is no body element %1.").arg(index));
    GMimeObject* e = parsed(d)->described();
    if (GMIME_IS_MULTIPART(e)) {
        g_mime_multipart_set_prologue(GMIME_MULTIPART(e), text.toUtf8().constData());
        return;
    }
    if (GMIME_IS_MESSAGE_PART(e)) {
        // parseMessage accepts any text, even an empty one, and returns a reference owned here.
        // The part takes its own, so this one is released afterwards.
        GMimeMessage* inner = parseMessage(textToBytes(text));
        g_mime_message_part_set_message(GMIME_MESSAGE_PART(e), inner);
        g_object_unref(inner);
        return;
    }
    if (!GMIME_IS_PART(e))
        invalidCall(QStringLiteral("This entity takes no body text."));
    GMimePart* part = GMIME_PART(e);
    QByteArray bytes;
    const bool text8 = isText(e);
    if (text8) {
        bytes = text.toUtf8();
        // The charset is set only when the text needs it; plain ASCII leaves the existing
        // parameter as it is.
        if (!MimeText::isAscii(bytes))
            g_mime_object_set_content_type_parameter(e, "charset", "utf-8");
    } else {
        // Content that is not text follows the rule of textToBytes: one character per byte up to
        // U+00FF, otherwise UTF-8.
        const bool latin1 = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; });
        bytes = latin1 ? text.toLatin1() : text.toUtf8();
    }
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size()));
    // The bytes are labelled with the part's current transfer encoding, not converted to it: in a
    // base64 part the text "SGk=" stands for the content "Hi".
    GMimeDataWrapper* wrapper = g_mime_data_wrapper_new_with_stream(stream, g_mime_part_get_content_encoding(part));
    g_mime_part_set_content(part, wrapper);
    // The part holds its own reference to the wrapper, and the wrapper to the stream, so the local
    // ones are dropped.
    g_object_unref(wrapper);
    g_object_unref(stream);
}
