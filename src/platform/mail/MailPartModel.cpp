// The part model: levels, the open part, inserting and encoding parts.
#include "platform/mail/MailControlPrivate.h"

// Keeps a position in a GMime message tree and edits the tree there. levels is the stack of
// entities entered, from the root part down, and open is a leaf opened inside the last of them;
// both borrow pointers from the tree, so replacing an entity has to update them. reset and load
// set this state up, with parsing put off until realize when only text is given. openPart,
// closePart and insertPart move the position, and encodePart fills the part it describes. Header
// lines come from a cache that touch and reset drop.
void MailControl::Impl::touch()
{
    changed = true;
    headerCache.reset();
}

// Takes over the caller's reference to m. With a null m only the text is kept and parsePending is
// set; levels is then empty, so realize has to run before anything that uses levels.back().
void MailControl::Impl::reset(GMimeMessage* m, const QByteArray& text)
{
    if (message)
        g_object_unref(message);
    message = m;
    original = text;
    // Empty text counts as well, since all_of is true for an empty range.
    startedEmpty = std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
    changed = false;
    headerCache.reset();
    // These pointers and indexes belong to the message just released and would dangle if kept.
    levels.clear();
    open = nullptr;
    openIndex = -1;
    pendingInsert = -1;
    partIndex = 0;
    encodingTarget = nullptr;
    encodingWritten.clear();
    loadedIdentity.clear();
    parsePending = m == nullptr;
}

// Needs a parsed message. The root part becomes level 0, which closePart does not pop, so levels
// stays non-empty from here on.
void MailControl::Impl::load(GMimeMessage* m, const QByteArray& text)
{
    reset(m, text);
    levels.assign(1, Level { g_mime_message_get_mime_part(message), 0 });
    GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(message));
    for (int i = 0; i < g_mime_header_list_get_count(list); ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
        const QByteArray name = QByteArray(g_mime_header_get_name(h)).toLower();
        // The raw value is stored beside the lower-case name so that dropLoadedIdentity can tell a
        // header left as loaded from one written since.
        if (g_mime_header_get_raw_value(h) && IdentityHeaders.contains(name))
            loadedIdentity += qMakePair(name, QByteArray(g_mime_header_get_raw_value(h)));
    }
}

// Parses at most once for each reset: load passes a message to reset, which clears parsePending.
void MailControl::Impl::realize()
{
    if (parsePending) {
        const QByteArray text = original;
        load(parseMessage(text), text);
    }
}

// Removes the identity headers that still have their loaded value. One that was given another
// value since then stays, and a second call finds nothing to remove.
void MailControl::Impl::dropLoadedIdentity()
{
    GMimeHeaderList* list = g_mime_object_get_header_list(msgObject());
    // Runs backwards so that a removal does not shift the headers still to be checked.
    for (int i = g_mime_header_list_get_count(list) - 1; i >= 0; --i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
        const char* raw = g_mime_header_get_raw_value(h);
        if (raw && loadedIdentity.contains(qMakePair(QByteArray(g_mime_header_get_name(h)).toLower(), QByteArray(raw))))
            g_mime_header_list_remove_at(list, i);
    }
    loadedIdentity.clear();
}

// Swaps the entity at the current position: the open leaf, else the innermost level, else the root
// part of the message. The tree takes its own reference to the replacement, so the caller still
// releases its own. A caller that needs the old entity afterwards must hold a reference before the
// call.
void MailControl::Impl::replaceDescribed(GMimeObject* replacement)
{
    GMimeMultipart* parent = nullptr;
    int index = 0;
    if (open) {
        parent = GMIME_MULTIPART(levels.back().entity);
        index = openIndex;
    } else if (levels.size() > 1) {
        parent = GMIME_MULTIPART(levels[levels.size() - 2].entity);
        index = levels.back().index;
    }
    if (parent) {
        // g_mime_multipart_replace hands the old part back with its reference, which has to be
        // released here.
        if (GMimeObject* old = g_mime_multipart_replace(parent, index, replacement))
            g_object_unref(old);
    } else {
        g_mime_message_set_mime_part(message, replacement);
    }
    if (open)
        open = replacement;
    else
        levels.back().entity = replacement;
    // The encoding was written for the entity that has just left the tree.
    encodingTarget = nullptr;
}

void MailControl::Impl::makeMultipart(const QString& subtype)
{
    GMimeObject* old = described();
    // replaceDescribed drops the tree's reference; without this one, old could be freed before it
    // is added to the new multipart.
    g_object_ref(old);
    const QByteArray s = subtype.toLatin1();
    GMimeMultipart* mp = g_mime_multipart_new_with_subtype(s.isEmpty() ? "mixed" : s.constData());
    // A null boundary makes GMime generate one.
    g_mime_multipart_set_boundary(mp, nullptr);
    replaceDescribed(GMIME_OBJECT(mp));
    // An entity without content is not carried over, so inserting into an empty message gives one
    // part rather than an empty one beside it.
    if (hasContent(old))
        g_mime_multipart_add(mp, old);
    g_object_unref(old);
    if (open) { // an opened leaf that is now a multipart is a level
        // replaceDescribed has already pointed open at the new multipart, so this pushes mp with
        // the index the leaf had.
        levels.push_back(Level { open, openIndex });
        open = nullptr;
    }
    g_object_unref(mp);
}

// The described entity must be a multipart. Its prologue, which decodedBytes shows as the text of
// a multipart without parts, becomes the content of the new leaf, so that text survives the change
// of type.
void MailControl::Impl::makeLeaf(const QString& type)
{
    GMimeObject* old = described();
    if (g_mime_multipart_get_count(GMIME_MULTIPART(old)) > 0)
        invalidCall(QStringLiteral("A multipart entity with parts cannot take a single-part type."));
    const QByteArray t = type.toLatin1();
    GMimePart* part = g_mime_part_new_with_type(t.constData(), type == QLatin1String("text") ? "plain" : "octet-stream");
    const char* prologue = g_mime_multipart_get_prologue(GMIME_MULTIPART(old));
    if (prologue && *prologue) {
        GMimeStream* st = g_mime_stream_mem_new_with_buffer(prologue, strlen(prologue));
        GMimeDataWrapper* w = g_mime_data_wrapper_new_with_stream(st, GMIME_CONTENT_ENCODING_DEFAULT);
        g_mime_part_set_content(part, w);
        g_object_unref(w);
        g_object_unref(st);
    }
    replaceDescribed(GMIME_OBJECT(part));
    g_object_unref(part);
}

void MailControl::Impl::openPart()
{
    // A part just inserted takes precedence over partIndex, once: pendingInsert is cleared before
    // any check can fail.
    const int index = pendingInsert >= 0 ? pendingInsert : partIndex;
    pendingInsert = -1;
    open = nullptr;
    encodingTarget = nullptr;
    GMimeObject* level = levels.back().entity;
    if (!GMIME_IS_MULTIPART(level)) {
        // A message that is not a multipart has its root as part 0. Nothing is opened, because
        // level 0 already describes it.
        if (index == 0 && levels.size() == 1) {
            partIndex = 0;
            return;
        }
        invalidCall(QStringLiteral("There is no part %1 at this level.").arg(index));
    }
    GMimeMultipart* mp = GMIME_MULTIPART(level);
    if (index < 0 || index >= g_mime_multipart_get_count(mp))
        invalidCall(QStringLiteral("There is no part %1 at this level.").arg(index));
    GMimeObject* child = g_mime_multipart_get_part(mp, index);
    // A multipart is entered as a new level, any other child is opened as a leaf. The index is
    // kept in both cases so that closePart can go on from it.
    if (GMIME_IS_MULTIPART(child)) {
        levels.push_back(Level { child, index });
    } else {
        open = child;
        openIndex = index;
    }
    partIndex = index;
}

// Leaves one step per call, the open leaf before the level, and moves on to the next sibling:
// after part 2 is closed, partIndex is 3. At the root with nothing open, partIndex stays as it is.
void MailControl::Impl::closePart()
{
    pendingInsert = -1;
    encodingTarget = nullptr;
    if (open) {
        partIndex = openIndex + 1;
        open = nullptr;
        openIndex = -1;
    } else if (levels.size() > 1) {
        partIndex = levels.back().index + 1;
        levels.pop_back();
    }
}

void MailControl::Impl::insertPart()
{
    // Unlike closePart this does not advance partIndex, so the new part is not moved behind the
    // leaf that was open.
    if (open) {
        open = nullptr;
        openIndex = -1;
    }
    if (!GMIME_IS_MULTIPART(levels.back().entity))
        makeMultipart(QStringLiteral("mixed"));
    GMimeMultipart* mp = GMIME_MULTIPART(levels.back().entity);
    // With two parts, an index of 7 becomes 2 and appends, and -1 becomes 0.
    const int index = std::clamp(partIndex, 0, g_mime_multipart_get_count(mp));
    GMimePart* part = g_mime_part_new_with_type("text", "plain");
    // Marks text/plain as a placeholder. encodePart then takes the type from the file name and
    // clears the mark.
    g_object_set_data(G_OBJECT(part), "quillet-untyped", GINT_TO_POINTER(1));
    g_mime_multipart_insert(mp, index, GMIME_OBJECT(part));
    g_object_unref(part);
    pendingInsert = index;
    partIndex = index;
}

int MailControl::Impl::partCount() const
{
    if (open)
        return 0;
    GMimeObject* level = levels.back().entity;
    return GMIME_IS_MULTIPART(level) ? g_mime_multipart_get_count(GMIME_MULTIPART(level)) : 0;
}

bool MailControl::Impl::binHexWanted(GMimeObject* e) const
{
    // An encoding just written for this entity counts before the content type shows it; encodePart
    // sets the subtype later.
    if (encodingTarget == e && encodingWritten.compare(QLatin1String("mac-binhex40"), Qt::CaseInsensitive) == 0)
        return true;
    GMimeContentType* ct = g_mime_object_get_content_type(e);
    return ct && sameName(g_mime_content_type_get_media_subtype(ct), "mac-binhex40");
}

// A leaf gives its transfer-decoded content, a multipart without parts its prologue, and anything
// else its encoded content.
QByteArray MailControl::Impl::decodedBytes(GMimeObject* e) const
{
    QByteArray bytes;
    if (GMIME_IS_PART(e))
        bytes = wrapperBytes(g_mime_part_get_content(GMIME_PART(e)), true);
    else if (GMIME_IS_MULTIPART(e) && g_mime_multipart_get_count(GMIME_MULTIPART(e)) == 0)
        bytes = MimeText::toCrlf(QByteArray(g_mime_multipart_get_prologue(GMIME_MULTIPART(e))));
    else
        bytes = encodedContent(e);
    // BinHex is a second layer inside the transfer encoding, so it comes off last.
    if (GMIME_IS_PART(e) && binHexWanted(e))
        bytes = BinHex::decode(bytes).data;
    return bytes;
}

QString MailControl::Impl::bytesAsText(GMimeObject* e, const QByteArray& bytes) const
{
    if (isText(e))
        return MimeText::decodeBytes(bytes, charsetOf(e));
    // Content that is not text, and an embedded message's text (loadable
    // with Get), one character per byte.
    if (GMIME_IS_PART(e) || GMIME_IS_MESSAGE_PART(e))
        return QString::fromLatin1(bytes);
    return MimeText::decodeBytes(bytes);
}

void MailControl::Impl::encodePart()
{
    GMimeObject* e = described();
    if (!GMIME_IS_PART(e))
        invalidCall(QStringLiteral("Only a single part can take a file."));
    QFile file(sourceFile);
    if (!file.exists())
        throw AppError(ErrNo::FileNotFound, QStringLiteral("File not found: %1").arg(sourceFile));
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(ErrNo::PathFileAccess, QStringLiteral("Cannot read %1: %2").arg(sourceFile, file.errorString()));
    QByteArray bytes = file.readAll();
    const QString fileName = QFileInfo(sourceFile).fileName();

    if (g_object_get_data(G_OBJECT(e), "quillet-untyped")) {
        // Only the file name decides. "image/png" is split into "image" and "png", and the
        // parameters already present are passed along.
        const QString mime = QMimeDatabase().mimeTypeForFile(sourceFile, QMimeDatabase::MatchExtension).name();
        const int slash = mime.indexOf(QLatin1Char('/'));
        setContentTypeOf(e, mime.left(slash), mime.mid(slash + 1), currentParams(e));
        g_object_set_data(G_OBJECT(e), "quillet-untyped", nullptr);
    }
    GMimePart* part = GMIME_PART(e);
    // A name the part already has, in either header, is kept; otherwise the file's name without
    // its path is set.
    if (!g_mime_object_get_content_type_parameter(e, "name")
        && !g_mime_object_get_content_disposition_parameter(e, "filename")) {
        const QString quoted = MimeText::formatParams({ qMakePair(QStringLiteral("filename"), fileName) });
        setDispositionOf(e, QStringLiteral("attachment; ") + quoted);
    }

    // An encoding written while another part was described does not apply here. With none given,
    // base64 is used.
    const QString enc = (encodingTarget == e ? encodingWritten : QString()).trimmed().toLower();
    GMimeContentEncoding encoding = GMIME_CONTENT_ENCODING_BASE64;
    if (enc == QLatin1String("mac-binhex40")) {
        // BinHex output is plain ASCII text, so 7bit is enough for transfer. The subtype set below
        // is what lets binHexWanted recognise the content later.
        bytes = BinHex::encode(bytes, fileName);
        encoding = GMIME_CONTENT_ENCODING_7BIT;
        GMimeContentType* ct = g_mime_object_get_content_type(e);
        g_mime_content_type_set_media_type(ct, "application");
        g_mime_content_type_set_media_subtype(ct, "mac-binhex40");
    } else if (!enc.isEmpty()) {
        encoding = g_mime_content_encoding_from_string(enc.toLatin1().constData());
        if (encoding == GMIME_CONTENT_ENCODING_DEFAULT)
            invalidValue(QStringLiteral("Unknown encoding: %1").arg(enc));
    }
    // GMime's quoted-printable treats the data as text lines; anything else
    // must keep its bare line-break bytes.
    GMimeContentEncoding stored = GMIME_CONTENT_ENCODING_DEFAULT;
    // This test depends on the content type, which therefore has to be settled above. stored tells
    // GMime that the bytes are already quoted-printable, so they are not encoded a second time.
    if (encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE && !isText(e)) {
        bytes = binaryQuotedPrintable(bytes);
        stored = GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
    }
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size()));
    GMimeDataWrapper* wrapper = g_mime_data_wrapper_new_with_stream(stream, stored);
    g_mime_part_set_content(part, wrapper);
    g_object_unref(wrapper);
    g_object_unref(stream);
    g_mime_part_set_content_encoding(part, encoding);
}

// Built on first use; the returned reference holds only until touch or reset drops the cache.
const QStringList& MailControl::Impl::headerLines() const
{
    if (!headerCache)
        headerCache = writtenHeaderLines();
    return *headerCache;
}

QStringList MailControl::Impl::writtenHeaderLines() const
{
    const QByteArray block = gcharToBytes(g_mime_object_get_headers(msgObject(), dosFormat()));
    QStringList lines;
    for (const QByteArray& physical : block.split('\n')) {
        QByteArray line = physical;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        // A line starting with a blank continues the header before it: "Subject: a" followed by "
        // b" becomes "Subject: a b".
        if ((line[0] == ' ' || line[0] == '\t') && !lines.isEmpty())
            lines.last() += QString::fromLatin1(line);
        else
            lines += QString::fromLatin1(line);
    }
    return lines;
}

// Finds the GMime header behind a line of headerLines by name and occurrence: if two earlier lines
// have the same name, the third such header is wanted. index must be valid for lines. The
// message's own headers are searched before those of its root part, and null means no match.
GMimeHeader* MailControl::Impl::headerAt(int index, const QStringList& lines) const
{
    const QString name = lines[index].section(QLatin1Char(':'), 0, 0).trimmed();
    int occurrence = 0;
    for (int i = 0; i < index; ++i)
        if (lines[i].section(QLatin1Char(':'), 0, 0).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            ++occurrence;
    const QByteArray n = name.toLatin1();
    for (GMimeObject* owner : { msgObject(), g_mime_message_get_mime_part(message) }) {
        GMimeHeaderList* list = owner ? g_mime_object_get_header_list(owner) : nullptr;
        int seen = 0;
        for (int i = 0; list && i < g_mime_header_list_get_count(list); ++i) {
            GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
            // Headers without a raw value are not counted, so that they do not shift the
            // occurrence.
            if (!g_mime_header_get_raw_value(h) || !sameName(g_mime_header_get_name(h), n.constData()))
                continue;
            if (seen++ == occurrence)
                return h;
        }
    }
    return nullptr;
}
