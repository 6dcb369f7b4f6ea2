#include "compose/Attachments.h"

#include "app/Failure.h"
#include "app/MailStuff.h"
#include "compose/frmNewMail.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/mail/MailControl.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace MailStuff {

// The bound is exclusive and the number is not padded, so results run from "0_boundary" to
// "99999999999_boundary".
QString NewBoundary()
{
    const quint64 n = QRandomGenerator::global()->bounded(quint64(100000000000ULL));
    return QString::number(n) + QStringLiteral("_boundary");
}

AttachmentType AttachmentTypeFor(const QString&, const QString& fileName)
{
    const qsizetype dot = fileName.indexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : fileName.mid(dot).toLower();
    // The name as a quoted string the mail control reads back whole; it then writes
    // it with GMime's parameter encoding (RFC 2231 where needed). A line break or
    // other control character in a file name never reaches the header.
    QString escaped = MailStuff::WithoutControlChars(fileName);
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    const QString quotedName = QLatin1Char('"') + escaped + QLatin1Char('"');
    // The name alone, never the folder it was picked from: recipients learn nothing
    // of the sender's folders.
    if (ext == QLatin1String(".zip"))
        return {QStringLiteral("application"), QStringLiteral("x-zip-compressed"), QStringLiteral("name=") + quotedName,
                QStringLiteral("attachment; filename=") + quotedName};
    if (ext == QLatin1String(".gif") || ext == QLatin1String(".bmp") || ext == QLatin1String(".jpg"))
        return {QStringLiteral("image"), ext.mid(1), QString(), QStringLiteral("inline; filename=") + quotedName};
    return {QStringLiteral("application"), QStringLiteral("octet-stream"), QString(),
            QStringLiteral("attachment; filename=") + quotedName};
}

// False means the file could not be read and the message was not touched. True means the steps
// were tried; each has its own ignored(), so a failing one does not stop those after it.
bool AddAttachment(const QString& fullPath, const QString& fileName)
{
    // An unreadable file would go out as an empty part, without a word.
    QFile probe(fullPath);
    // The isFile() check turns away folders and missing paths; opening the file also tests the
    // right to read it.
    if (!QFileInfo(fullPath).isFile() || !probe.open(QIODevice::ReadOnly)) {
        Dialogs::msgBox(QStringLiteral("Could not read ") + fullPath);
        return false;
    }
    probe.close();

    frmNewMail* compose = Forms::get<frmNewMail>();
    MailControl* m = compose->OutgoingMessage();
    Failure::ignored([&] {
        // Done for the first attachment only. A message already multipart keeps its boundary, and
        // a second file just adds a part.
        if (m->ContentType() != QLatin1String("multipart")) {
            const QString boundary = NewBoundary();
            m->setContentType(QStringLiteral("multipart"));
            m->setContentSubType(QStringLiteral("mixed"));
            m->setContentParameters(QStringLiteral("boundary=") + boundary);
            m->setBoundary(boundary);
        }
    });
    // Appended after every part already there, also after the typed text of an
    // earlier try.
    Failure::ignored([&] { m->setPartIndex(m->PartCount()); });
    Failure::ignored([&] { m->setAction(mailActionInsertPart); });
    Failure::ignored([&] { m->setAction(mailActionOpenPart); });
    Failure::ignored([&] {
        // Base64 unless a menu item is ticked; the first ticked one in this order wins.
        QString encoding = QStringLiteral("base64");
        if (compose->mnuBinHex40->isChecked())
            encoding = QStringLiteral("mac-binhex40");
        else if (compose->mnuUU->isChecked())
            encoding = QStringLiteral("x-uuencode");
        else if (compose->mnuQuotedPrintable->isChecked())
            encoding = QStringLiteral("quoted-printable");
        m->setEncoding(encoding);
    });
    const AttachmentType t = AttachmentTypeFor(fullPath, fileName);
    // The same setters described the whole message above; here they are meant for the part just
    // opened, so they must stay between its open and close.
    Failure::ignored([&] { m->setContentType(t.type); });
    Failure::ignored([&] { m->setContentSubType(t.subType); });
    if (!t.parameters.isEmpty())
        Failure::ignored([&] { m->setContentParameters(t.parameters); });
    Failure::ignored([&] { m->setContentDisposition(t.disposition); });
    // One step rather than three: if the flags or the source file cannot be set, the throw skips
    // the encoding too.
    Failure::ignored([&] {
        m->setActionFlags(mailFlagEncode + mailFlagFromFile);
        m->setSourceFile(fullPath);
        m->setAction(mailActionEncodePart);
    });
    Failure::ignored([&] { m->setAction(mailActionClosePart); });
    compose->AttachmentAdded();
    return true;
}

} // namespace MailStuff
