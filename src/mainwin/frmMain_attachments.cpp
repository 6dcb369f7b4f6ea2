// Attachment buttons: the parts of the shown message that are neither text nor
// the HTML body, as inline images or as captions on the four buttons below the
// browser view, paged by "More...", each saved through the Save dialog.
#include "mainwin/frmMain.h"
#include "mainwin/frmMain_viewer.h"

#include "base/AppError.h"
#include "base/ErrorNumbers.h"
#include "app/Failure.h"
#include "app/MailStuff.h"
#include "app/PrivateFiles.h"
#include "app/State.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/mail/MailControl.h"
#include "platform/mail/MimeText.h"

#include <QPushButton>
#include <QStatusBar>

using namespace Globals;
using namespace Viewer;

namespace {

const QString kMore = QStringLiteral("More...");

} // namespace

// The file name of the open part: the value of its disposition's "filename" (or
// "name") parameter, else of its type's "name" (or "filename") parameter, RFC 2231
// and RFC 2047 already decoded by the control; nothing that follows the value.
QString Viewer::partFileName(MailControl& m)
{
    const auto valueOf = [](const QString& params, const QStringList& names) {
        const MimeText::Params list = MimeText::parseParams(params);
        for (const QString& wanted : names)
            for (const auto& [name, value] : list)
                if (name.trimmed().compare(wanted, Qt::CaseInsensitive) == 0 && !value.isEmpty())
                    return value;
        return QString();
    };
    const QString disposition = m.ContentDisposition();
    const qsizetype semicolon = disposition.indexOf(QLatin1Char(';'));
    QString name;
    if (semicolon >= 0)
        name = valueOf(disposition.mid(semicolon + 1), { QStringLiteral("filename"), QStringLiteral("name") });
    if (name.isEmpty())
        name = valueOf(m.ContentParameters(), { QStringLiteral("name"), QStringLiteral("filename") });
    return name;
}

namespace {

// At most 17 characters: a longer name loses its folders, then its tail.
QString displayName(QString name)
{
    if (name.size() > 17) {
        while (name.contains(QLatin1Char('\\')))
            name = name.mid(name.indexOf(QLatin1Char('\\')) + 1);
        if (name.size() > 17)
            name = name.left(14) + QStringLiteral("...");
    }
    return name;
}

} // namespace

void frmMain::ShowAttachment(int16_t& intPart)
{
    MailControl& m = mail(this);
    QString name = partFileName(m);
    if (name.isEmpty()) {
        const QString t = m.ContentType().toLower();
        const QString s = m.ContentSubType().toLower();
        if (t == QLatin1String("text") && s == QLatin1String("html")) {
            DecodeHTMLToFile();
            return;
        }
        if (t != QLatin1String("image"))
            return; // an unnamed part of any other kind is neither shown nor listed
        if (s == QLatin1String("gif"))
            name = QStringLiteral("image.gif");
        else if (s == QLatin1String("jpeg"))
            name = QStringLiteral("image.jpg");
        else if (s == QLatin1String("svg+xml"))
            name = QStringLiteral("image.svg");
        else
            name = QStringLiteral("image.") + m.ContentSubType();
    }

    QString shown = displayName(name);
    if (isInlineImageName(shown)) {
        DisplayGraphic(shown);
        ++ImageCount;
        return;
    }

    const QString caption = QStringLiteral("(") + QString::number(intPart) + QStringLiteral(") ") + shown;
    LinkCaptions.resize(LinkCount + 1);
    LinkCaptions[LinkCount] = caption;
    noteLinkPart(LinkCount, intPart);

    QPushButton* button;
    if (LinkCount < 3) {
        button = cmdLinkButton[LinkCount];
        button->setText(caption);
    } else {
        button = cmdLinkButton[3];
        button->setText(kMore);
    }
    button->show();

    button->move(button->x(), StatusBar1->y() - cmdLinkButton[0]->height());
    brwWebBrowser->resize(brwWebBrowser->width(), std::max(0, cmdLinkButton[0]->y() - brwWebBrowser->y()));

    ++LinkCount;
}

void frmMain::cmdLinkButton_Click(int Index)
{
    MailControl& m = mail(this);
    const QString caption = cmdLinkButton[Index]->text();
    // Each file is opened by where the walk found it, in a control of its own:
    // Mail1 keeps the message it holds, and a part inside a multipart or an
    // embedded message is never taken for another at the same number.
    if (Index < 3 && caption != kMore && !caption.isEmpty()) {
        MailControl spare;
        bool found = false;
        // A part that cannot be reached so is not looked for by its number either.
        if (!Failure::ignored([&] { found = openLinkPart(3 * LinkPage + Index, spare, m); }))
            return;
        if (found) {
            saveOpenPart(spare, caption);
            return;
        }
    }
    Failure::ignored([&] {
        if (m.PartCount() > 0) {
            m.setPartIndex(1);
            m.setAction(mailActionOpenPart);
        }
    });
    Failure::ignored([&] {
        if (m.PartCount() > 0)
            m.setAction(mailActionOpenPart);
        else
            m.setAction(mailActionClosePart);
    });

    if (caption == kMore) {
        ++LinkPage;
        const int last = int(LinkCaptions.size()) - 1;
        if (3 * LinkPage > last)
            LinkPage = 0;
        for (int k = 0; k < 3; ++k) {
            const int element = 3 * LinkPage + k;
            cmdLinkButton[k]->setText(element > last ? QString() : LinkCaptions[element]);
        }
        return;
    }
    if (caption.isEmpty())
        return;

    bool go = true;
    Failure::ignored([&] { go = m.PartIndex() > 0; });
    if (!go)
        return;

    Failure::ignored([&] {
        const qsizetype close = caption.indexOf(QLatin1Char(')'));
        m.setPartIndex(caption.mid(1, close < 0 ? -1 : close - 1).trimmed().toInt());
        m.setAction(mailActionOpenPart);
    });
    saveOpenPart(m, caption);
}

void frmMain::saveOpenPart(MailControl& m, const QString& caption)
{
    // From the Save dialog on, a cancel ends the command quietly; any other failing
    // step is passed over.
    Failure::ignored([&] {
        // A name from the message proposes a file name only, never a folder to save
        // into, and without the control characters a sender may have put in it.
        const qsizetype at = caption.indexOf(QLatin1String(") "));
        CommonDialog1.FileName = at < 0 ? QString() : safeFileName(MailStuff::WithoutControlChars(caption.mid(at + 2)));
    });
    AppError e;
    CommonDialog1.CancelError = true;
    CommonDialog1.Flags = CommonDialog::cdlOFNOverwritePrompt;
    if (!Failure::capture([&] { CommonDialog1.ShowSave(); }, &e) && e.number == ErrNo::DlgCancel) {
        Failure::ignored([&] { m.setAction(mailActionClosePart); });
        return;
    }
    if (App::isProgramOwnFile(CommonDialog1.FileName)) {
        Dialogs::msgBox(App::ownFileRefusal(CommonDialog1.FileName, QStringLiteral("an attachment")));
        Failure::ignored([&] { m.setAction(mailActionClosePart); });
        return;
    }
    Failure::ignored([&] {
        m.setActionFlags(mailFlagDecode | mailFlagToFile);
        m.setTargetFile(CommonDialog1.FileName);
        if (m.ContentType().toLower() == QLatin1String("text"))
            m.setEncoding(QStringLiteral("quoted-printable"));
        else if (m.ContentSubType().toLower() == QLatin1String("mac-binhex40"))
            m.setEncoding(QStringLiteral("mac-binhex40"));
        m.SavePart();
    });
    Failure::ignored([&] { m.setAction(mailActionClosePart); });
}
