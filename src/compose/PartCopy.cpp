/*
 * Moves message parts between the mail control and memory, through a scratch file in a temporary
 * folder of the program directory. A caller takes parts out with lastParts before the control is
 * given another message, and puts them back with appendParts. Each function leaves the part it
 * worked on closed, and QTemporaryDir deletes the folder when the function returns.
 */
#include "compose/PartCopy.h"

#include "base/ProgramDir.h"
#include "platform/mail/MailControl.h"

#include <QFile>
#include <QTemporaryDir>

namespace Compose {

namespace {

// Parts pass through files: the control saves a part decoded and encodes a file
// into a part, so the content goes back exactly, under its own encoding.
QString scratchFile(const QTemporaryDir& dir) { return dir.filePath(QStringLiteral("part")); }

} // namespace

QList<PartCopy> lastParts(MailControl* m, int count)
{
    QList<PartCopy> parts;
    QTemporaryDir dir(App::programFile(QStringLiteral("parts-XXXXXX")));
    const int total = m->PartCount();
    // With 5 parts and a count of 2 this visits 3 and 4; a count above the total starts at 0 and
    // takes them all.
    for (int i = std::max(0, total - count); i < total; ++i) {
        m->setPartIndex(i);
        m->setAction(mailActionOpenPart);
        PartCopy p{m->ContentType(),        m->ContentSubType(),       m->ContentParameters(),
                   m->ContentDisposition(), m->ContentDescription(), m->Encoding(), {}};
        m->setTargetFile(scratchFile(dir));
        m->SavePart();
        QFile f(scratchFile(dir));
        // A scratch file that cannot be opened leaves bytes empty, while the part's header values
        // are still returned.
        if (f.open(QIODevice::ReadOnly))
            p.bytes = f.readAll();
        f.close();
        f.remove();
        m->setAction(mailActionClosePart);
        parts << p;
    }
    return parts;
}

void appendParts(MailControl* m, const QList<PartCopy>& parts)
{
    QTemporaryDir dir(App::programFile(QStringLiteral("parts-XXXXXX")));
    for (const PartCopy& p : parts) {
        if (m->ContentType() != QLatin1String("multipart")) {
            m->setContentType(QStringLiteral("multipart"));
            m->setContentSubType(QStringLiteral("mixed"));
        }
        // The index one past the last part makes the insert an append, so the parts keep the order
        // of the list.
        m->setPartIndex(m->PartCount());
        m->setAction(mailActionInsertPart);
        m->setAction(mailActionOpenPart);
        // Only these encodings are carried over; for another one the new part keeps the encoding
        // the control gives it.
        if (p.encoding == QLatin1String("base64") || p.encoding == QLatin1String("quoted-printable") ||
            p.encoding == QLatin1String("x-uuencode"))
            m->setEncoding(p.encoding);
        m->setContentType(p.type);
        m->setContentSubType(p.subType);
        m->setContentParameters(p.parameters);
        m->setContentDisposition(p.disposition);
        if (!p.description.isEmpty())
            m->setContentDescription(p.description);
        QFile f(scratchFile(dir));
        if (f.open(QIODevice::WriteOnly))
            f.write(p.bytes);
        f.close();
        m->setActionFlags(mailFlagEncode + mailFlagFromFile);
        m->setSourceFile(scratchFile(dir));
        m->setAction(mailActionEncodePart);
        // Removed only after the encode action, which takes its content from this file.
        f.remove();
        m->setAction(mailActionClosePart);
    }
}

void replaceText(MailControl* m, int index, const QString& text)
{
    QTemporaryDir dir(App::programFile(QStringLiteral("parts-XXXXXX")));
    QFile f(scratchFile(dir));
    if (f.open(QIODevice::WriteOnly))
        f.write(text.toUtf8());
    f.close();
    m->setPartIndex(index);
    m->setAction(mailActionOpenPart);
    // Written Body would be taken in the part's old encoding; a file is taken as it is.
    const QString disposition = m->ContentDisposition();
    // The file holds UTF-8 bytes, so the part is declared 8bit here and its charset is set to
    // match below. The disposition read above is put back once the new content is in.
    m->setEncoding(QStringLiteral("8bit"));
    m->setActionFlags(mailFlagEncode + mailFlagFromFile);
    m->setSourceFile(scratchFile(dir));
    m->setAction(mailActionEncodePart);
    f.remove();
    m->setContentParameters(QStringLiteral("charset=\"utf-8\""));
    m->setContentDisposition(disposition);
    m->setAction(mailActionClosePart);
}

} // namespace Compose
