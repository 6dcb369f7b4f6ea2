// Get and Put: loading and writing messages, to and from text and files.
#include "platform/mail/MailControlPrivate.h"

bool MailControl::Impl::needsSevenBitAnywhere(const QByteArray& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return uchar(c) >= 0x80 || c == 0; });
}

void MailControl::Impl::shortenEncodedWords(GMimeObject* tree)
{
    forEachEntity(tree, [](GMimeObject* e) {
        GMimeHeaderList* list = g_mime_object_get_header_list(e);
        for (int i = 0; list && i < g_mime_header_list_get_count(list); ++i) {
            GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
            const char* raw = g_mime_header_get_raw_value(h);
            // Parameters are written RFC 2231-encoded when written anew.
            if (!raw || sameName(g_mime_header_get_name(h), "Content-Type")
                || sameName(g_mime_header_get_name(h), "Content-Disposition"))
                continue;
            const QByteArray value(raw);
            const QByteArray shorter = MimeText::shortEncodedWords(value);
            if (shorter != value)
                g_mime_header_set_raw_value(h, shorter.constData());
        }
    });
}

QByteArray MailControl::Impl::writtenText(GMimeFormatOptions* format)
{
    sevenBit(msgObject());
    shortenEncodedWords(msgObject());
    GMimeObject* top = g_mime_message_get_mime_part(message);
    bool mime = false;
    GMimeHeaderList* list = top ? g_mime_object_get_header_list(top) : nullptr;
    for (int i = 0; list && i < g_mime_header_list_get_count(list); ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
        if (g_mime_header_get_raw_value(h) && g_ascii_strncasecmp(g_mime_header_get_name(h), "Content-", 8) == 0)
            mime = true;
    }
    if (mime && !g_mime_object_get_header(msgObject(), "MIME-Version"))
        g_mime_object_append_header(msgObject(), "MIME-Version", "1.0", nullptr);
    QByteArray out = MimeText::toCrlf(messageBytes(message, format));
    // Some broken shapes of a loaded text (header lines read out of a part's
    // body, messages in messages, tokens that are no tokens) only come plain,
    // and stay as they are, once GMime reads the written text: it is read and
    // written again until it stands, so that a second write gives it back
    // unchanged. A message built through the members alone has no such shape;
    // an 8-bit byte left in it is still made plain.
    const int rounds = startedEmpty && !needsSevenBitAnywhere(out) ? 0 : 3;
    for (int round = 0; round < rounds; ++round) {
        GMimeMessage* again = parseMessage(out);
        sevenBit(GMIME_OBJECT(again));
        shortenEncodedWords(GMIME_OBJECT(again));
        QByteArray next = MimeText::toCrlf(messageBytes(again, format));
        g_object_unref(again);
        // What is still 8-bit then cannot be told apart from noise.
        if (needsSevenBitAnywhere(next))
            for (char& c : next)
                if (uchar(c) >= 0x80 || c == 0)
                    c = '?';
        if (next == out)
            break;
        out = next;
    }
    return out;
}

void MailControl::Impl::get()
{
    if (flags & mailFlagFromServer) {
        net()->popFetch(serverMessageNumber(), (flags & mailFlagHeadersOnly) != 0);
        return;
    }
    if (flags & mailFlagFromFile) {
        QFile file(sourceFile);
        if (!file.exists())
            throw AppError(ErrNo::FileNotFound, QStringLiteral("File not found: %1").arg(sourceFile));
        if (!file.open(QIODevice::ReadOnly))
            throw AppError(ErrNo::PathFileAccess, QStringLiteral("Cannot read %1: %2").arg(sourceFile, file.errorString()));
        const QByteArray bytes = file.readAll();
        load(parseMessage(bytes), bytes);
        return;
    }
    const QByteArray bytes = textToBytes(messageText);
    load(parseMessage(bytes), bytes);
}

void MailControl::Impl::put()
{
    if (flags & mailFlagToServer) {
        sendMessage();
        return;
    }
    if (changed) {
        original = writtenText();
        changed = false;
        headerCache.reset();
    }
    if (flags & mailFlagToFile) {
        writeFile(targetFile, original);
        return;
    }
    messageText = QString::fromLatin1(original);
}

void MailControl::Impl::writeFile(const QString& path, const char* data, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw AppError(ErrNo::PathFileAccess, QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    if (file.write(data, size) != size || !file.flush()) {
        const QString why = file.errorString();
        file.remove();
        throw AppError(ErrNo::PathFileAccess, QStringLiteral("Cannot write %1: %2").arg(path, why));
    }
}

void MailControl::Impl::savePart()
{
    GMimeObject* e = described();
    GMimeDataWrapper* content = GMIME_IS_PART(e) ? g_mime_part_get_content(GMIME_PART(e)) : nullptr;
    if (GMIME_IS_PART(e) && !binHexWanted(e)
        && !(content && g_mime_data_wrapper_get_encoding(content) == GMIME_CONTENT_ENCODING_UUENCODE)) {
        // Straight from GMime's buffer: attachments can be large.
        GMimeDataWrapper* w = g_mime_part_get_content(GMIME_PART(e));
        GMimeStream* mem = g_mime_stream_mem_new();
        if (w)
            g_mime_data_wrapper_write_to_stream(w, mem);
        GByteArray* a = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
        try {
            writeFile(targetFile, reinterpret_cast<const char*>(a->data), qint64(a->len));
        } catch (...) {
            g_object_unref(mem);
            throw;
        }
        g_object_unref(mem);
        return;
    }
    writeFile(targetFile, decodedBytes(e));
}
