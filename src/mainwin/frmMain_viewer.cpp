// The message viewer: the walk over the parts of the message in Mail1, the work
// files in temp/ (html.htm, htmltrue.htm, textm.txt and the images) and the
// header line. Reply, printing and the formatted export read those files.
//
// Both pages are written in UTF-8 (the browser view reads pages in UTF-8), as is
// textm.txt. Text written into html.htm is HTML-escaped, so a message can never
// put markup of its own into the text page; only the link markup is ours.
#include "mainwin/frmMain.h"
#include "mainwin/frmMain_viewer.h"

#include "base/AppError.h"
#include "base/ErrorNumbers.h"
#include "app/Failure.h"
#include "app/PrivateFiles.h"
#include "base/ProgramDir.h"
#include "app/State.h"
#include "platform/browser/BrowserView.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/mail/MailControl.h"
#include "platform/mail/MimeText.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

using namespace Globals;

namespace Viewer {

QString tempFile(const QString& name) { return App::programFile(QStringLiteral("temp/") + name); }

MailControl& mail(frmMain* w)
{
    if (!w->Mail1)
        throw AppError(ErrNo::DbClosed, QStringLiteral("Object variable or With block variable not set"));
    return *w->Mail1;
}

void appendLine(const QString& path, const QString& line)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        throw AppError(ErrNo::PathFileAccess, QStringLiteral("Path/File access error"));
    f.write((line + QStringLiteral("\r\n")).toUtf8());
}

void replaceFile(const QString& path, const QString& text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw AppError(ErrNo::PathFileAccess, QStringLiteral("Path/File access error"));
    f.write(text.toUtf8());
}

QStringList readLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw AppError(ErrNo::FileNotFound, QStringLiteral("File not found"));
    QString text = QString::fromUtf8(f.readAll());
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // the end of the last line, not a line of its own
    return lines;
}

QString safeFileName(const QString& name)
{
    QString s = name;
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList parts = s.split(QLatin1Char('/'));
    for (auto it = parts.crbegin(); it != parts.crend(); ++it) {
        const QString part = it->trimmed();
        if (!part.isEmpty() && part != QLatin1String(".") && part != QLatin1String(".."))
            return *it;
    }
    return QStringLiteral("attachment");
}

QString linkedLine(const QString& piece)
{
    const qsizetype p = piece.indexOf(QLatin1String("http://"), 0, Qt::CaseInsensitive);
    if (p < 0)
        return piece.toHtmlEscaped();
    const qsizetype blank = piece.indexOf(QLatin1Char(' '), p);
    const qsizetype end = blank < 0 ? piece.size() : blank + 1;
    const QString link = piece.mid(p, end - p).toHtmlEscaped();
    return piece.left(p).toHtmlEscaped() + QStringLiteral("<a href=\"") + link + QStringLiteral("\">") + link
           + QStringLiteral("</a>") + piece.mid(end).toHtmlEscaped();
}

QStringList linePieces(const QString& text)
{
    // Decoded text (a base64 or quoted-printable part) may end its lines with LF only.
    QStringList pieces;
    qsizetype start = 0;
    for (qsizetype at = text.indexOf(QLatin1Char('\n')); at >= 0; at = text.indexOf(QLatin1Char('\n'), at + 1)) {
        const qsizetype lineBreak = at > start && text.at(at - 1) == QLatin1Char('\r') ? at - 1 : at;
        pieces << text.mid(start, lineBreak - start);
        start = lineBreak;
    }
    pieces << text.mid(start);
    return pieces;
}

bool isInlineImageName(const QString& displayName)
{
    const QString name = displayName.toLower();
    for (const char* ending : { "jpg", "gif", "png", "bmp", "svg", "webp" })
        if (name.endsWith(QLatin1String(ending)))
            return true;
    return false;
}

} // namespace Viewer

using namespace Viewer;

namespace {

// The charset the open part's Content-Type names, "" when none.
QByteArray declaredCharset(MailControl& m)
{
    for (const auto& [name, value] : MimeText::parseParams(m.ContentParameters()))
        if (name.trimmed().compare(QLatin1String("charset"), Qt::CaseInsensitive) == 0)
            return value.trimmed().toLatin1();
    return {};
}

// The HTML page in UTF-8. Where it was converted from the part's charset, or the
// page names a charset of its own (which the part's declaration overrides, as it
// does for other mail programs), a byte order mark tells the view it is UTF-8:
// it weighs more than any <meta charset> and leaves the page's doctype first.
void writeHtmlPage(const QString& path, const QByteArray& utf8, bool converted)
{
    static const QRegularExpression metaCharset(QStringLiteral("<meta[^>]*charset"), QRegularExpression::CaseInsensitiveOption);
    const bool mark = converted || metaCharset.match(QString::fromUtf8(utf8)).hasMatch();
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw AppError(ErrNo::PathFileAccess, QStringLiteral("Path/File access error"));
    f.write((mark ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + utf8);
}

// The message box of a failing step of the walk; the walk goes on.
void walkStep(const std::function<void()>& step)
{
    AppError e;
    if (!Failure::capture(step, &e))
        Dialogs::msgBox(QStringLiteral("Error reading multipart message; ") + e.description
                        + QStringLiteral(" Message may not display properly."));
}

// The hourglass on the main window while a message is shown.
class WindowWaitCursor {
public:
    explicit WindowWaitCursor(QWidget* w) : w_(w) { w_->setCursor(Qt::WaitCursor); }
    ~WindowWaitCursor() { w_->unsetCursor(); }

private:
    QWidget* w_;
};

bool isEmbeddedMessage(MailControl& m, const QString& t, const QString& s)
{
    return t == QLatin1String("message") && s == QLatin1String("rfc822")
           && m.ContentDisposition() == QLatin1String("inline") && m.ContentDescription().isEmpty();
}

// Mail1 is loaded with an embedded message once per embedding; a level of the
// walk belongs to the message that was loaded when it started. The walk comes
// back to a level's message when that level has parts after an embedded message:
// each message met keeps its text, and each level the part positions that lead
// to it from its message's top.
struct WalkState {
    int current = 0;            // the message Mail1 holds
    int last = 0;               // the last number given to a message
    QList<int> path;            // the current level, from the top of `current`
    QHash<int, QString> texts;  // the messages left for an embedded one
};
WalkState g_walk;

// Where each attachment button's part stands, for the message shown last: the
// texts of the messages its buttons belong to and the message Mail1 holds.
struct LinkPart {
    int message = 0;
    QList<int> path;
};
struct LinkState {
    int held = 0;
    QHash<int, QString> texts;
    QList<LinkPart> parts;
};
LinkState g_links;

void loadEmbedded(MailControl& m)
{
    const QString inner = m.Body(0);
    m.setActionFlags(mailFlagFromText);
    m.setMessageText(inner);
    m.setAction(mailActionGet);
    g_walk.current = ++g_walk.last;
    g_walk.path.clear();
    g_links.texts.insert(g_walk.current, inner);
}

// Keeps the text of the message Mail1 holds, before an embedded one replaces it.
void keepMessage(MailControl& m)
{
    if (g_walk.texts.contains(g_walk.current))
        return;
    m.setActionFlags(mailFlagToText);
    m.setAction(mailActionPut);
    g_walk.texts.insert(g_walk.current, m.MessageText());
    g_links.texts.insert(g_walk.current, g_walk.texts.value(g_walk.current));
}

// Loads a level's message again and makes that level current, nothing open.
void backToLevel(MailControl& m, int message, const QList<int>& path)
{
    m.setActionFlags(mailFlagFromText);
    m.setMessageText(g_walk.texts.value(message));
    m.setAction(mailActionGet);
    for (const int index : path) {
        m.setPartIndex(index);
        m.setAction(mailActionOpenPart);
    }
    g_walk.current = message;
    g_walk.path = path;
}

} // namespace

void Viewer::noteLinkPart(int element, int position)
{
    if (g_links.parts.size() <= element)
        g_links.parts.resize(element + 1);
    g_links.parts[element] = LinkPart { g_walk.current, g_walk.path + QList<int> { position } };
}

bool Viewer::openLinkPart(int element, MailControl& spare, MailControl& held)
{
    if (element < 0 || element >= g_links.parts.size())
        return false;
    const LinkPart& part = g_links.parts.at(element);
    // Opened by its whole path, also in the message Mail1 holds: a part number alone
    // is read against whatever level Mail1 stands on.
    QString text;
    if (part.message == g_links.held) {
        if (held.PartCount() == 0)
            return false; // the message is the file: Mail1's own way
        text = g_links.texts.value(part.message);
        if (text.isEmpty()) {
            held.setActionFlags(mailFlagToText);
            held.setAction(mailActionPut);
            text = held.MessageText();
        }
    } else if (g_links.texts.contains(part.message)) {
        text = g_links.texts.value(part.message);
    } else {
        return false;
    }
    spare.setActionFlags(mailFlagFromText);
    spare.setMessageText(text);
    spare.setAction(mailActionGet);
    for (const int index : part.path) {
        spare.setPartIndex(index);
        spare.setAction(mailActionOpenPart);
    }
    return true;
}

void frmMain::initViewer()
{
    brwWebBrowserView = new BrowserView(brwWebBrowser);
    brwWebBrowserView->setObjectName(QStringLiteral("brwWebBrowserView"));
    if (brwWebBrowser->layout())
        brwWebBrowser->layout()->addWidget(brwWebBrowserView);

    connect(brwWebBrowserView, &BrowserView::GotFocus, this,
            Failure::handler(QStringLiteral("frmMain.brwWebBrowser_GotFocus"), [this] { brwWebBrowser_GotFocus(); }));
    connect(brwWebBrowserView, &BrowserView::BeforeNavigate2, this,
            Failure::handler(QStringLiteral("frmMain.brwWebBrowser_BeforeNavigate2"),
                             [this](QObject* pDisp, const QString& URL, int Flags, const QString& TargetFrameName,
                                    const QByteArray& PostData, const QString& Headers, bool* Cancel) {
                                 brwWebBrowser_BeforeNavigate2(pDisp, URL, Flags, TargetFrameName, PostData, Headers,
                                                               *Cancel);
                             }));

    // A caption holds up to 21 characters: the buttons use the small dialog type.
    QFont captionFont(QStringLiteral("MS Sans Serif"));
    captionFont.setStyleHint(QFont::SansSerif);
    captionFont.setPointSizeF(8.25);
    for (int i = 0; i < cmdLinkButton.size(); ++i) {
        cmdLinkButton[i]->setFont(captionFont);
        cmdLinkButton[i]->setText(QStringLiteral("LinkButton"));
        connect(cmdLinkButton[i], &QPushButton::clicked, this,
                Failure::handler(QStringLiteral("frmMain.cmdLinkButton_Click"), [this, i] { cmdLinkButton_Click(i); }));
    }

    // The print commands: the toolbar's "Print" (position 8) prints the page, the
    // menu item the message in the program's layout.
    if (Toolbar1Buttons.size() >= 8)
        Toolbar1Buttons[7]->setEnabled(true);
    mnuPrint->setEnabled(true);
    connect(mnuPrint, &QAction::triggered, this,
            Failure::handler(QStringLiteral("frmMain.mnuPrint_Click"), [this] { mnuPrint_Click(); }));
}

void frmMain::DisplayMessageText()
{
    MailControl& m = mail(this);
    for (QPushButton* b : cmdLinkButton)
        b->hide();
    brwWebBrowser->setGeometry(brwWebBrowser->x(), brwWebBrowser->y(), brwWebBrowser->width(),
                               std::max(0, StatusBar1->y() - brwWebBrowser->y()));

    LinkCount = 0;
    LinkCaptions = {QString()};
    LinkPage = 0;
    g_walk = WalkState();
    g_links = LinkState();
    EmbeddedShown = false;
    HtmlPreferred = false;
    WindowWaitCursor hourglass(this);

    WriteHTMLHead();

    const QString t = m.ContentType().toLower();
    const QString s = m.ContentSubType().toLower();
    CheckCC();

    if (t == QLatin1String("multipart") && (s == QLatin1String("alternative") || s == QLatin1String("related")))
        HtmlPreferred = true;

    if (m.PartCount() != 0) {
        int16_t count = int16_t(m.PartCount());
        CheckParts(count);
    } else if (isEmbeddedMessage(m, t, s)) {
        loadEmbedded(m);
        int16_t count = int16_t(m.PartCount());
        CheckParts(count);
    } else if (t == QLatin1String("text") && s == QLatin1String("html")) {
        DecodeHTMLToFile();
        BodyIsHtml = true;
    } else if (t != QLatin1String("text") && t != QLatin1String("multipart")
               && !(t == QLatin1String("message") && s == QLatin1String("rfc822"))) {
        int16_t zero = 0;
        ShowAttachment(zero);
    } else {
        SaveAsHTML();
    }

    WriteHTMLTail();

    const QString page = tempFile(BodyIsHtml ? QStringLiteral("htmltrue.htm") : QStringLiteral("html.htm"));
    UserNavigating = false;
    if (brwWebBrowserView)
        brwWebBrowserView->Navigate(page);

    BodyIsHtml = false;
    ImageCount = 0;
    g_links.held = g_walk.current;
    g_walk.texts.clear();
}

void frmMain::CheckParts(int16_t& intPart)
{
    MailControl& m = mail(this);
    const int n = m.PartCount();
    const int level = g_walk.current;
    const QList<int> levelPath = g_walk.path;

    if (m.PartCount() == 1)
        walkStep([&] { SaveAsHTML(); });

    for (int i = 0; i < n; ++i) {
        QString t, s;
        bool walkedEmbedded = false;
        int embedded = -1;
        walkStep([&] {
            m.setPartIndex(i);
            m.setAction(mailActionOpenPart);
            t = m.ContentType().toLower();
            s = m.ContentSubType().toLower();
        });
        walkStep([&] {
            if (t == QLatin1String("multipart") && s == QLatin1String("related"))
                HtmlPreferred = true;
        });
        walkStep([&] {
            if (!isEmbeddedMessage(m, t, s))
                return;
            EmbeddedShown = true;
            keepMessage(m);
            loadEmbedded(m);
            walkedEmbedded = true;
            embedded = g_walk.current;
            if (m.ContentType().toLower() == QLatin1String("text") && m.ContentSubType().toLower() == QLatin1String("html"))
                HtmlPreferred = true;
            int16_t count = int16_t(m.PartCount());
            CheckParts(count);
        });
        // Mail1 holds the message loaded last; this level's own message is gone once
        // a deeper level has loaded another one.
        const int shown = walkedEmbedded ? embedded : level;
        walkStep([&] {
            if ((n != intPart && !walkedEmbedded) || t == QLatin1String("multipart")) {
                const bool deeper = t == QLatin1String("multipart");
                if (deeper)
                    g_walk.path.append(i);
                int16_t count = int16_t(n);
                CheckParts(count);
                if (deeper && g_walk.current == level)
                    g_walk.path = levelPath;
            }
        });
        if (g_walk.current != shown) {
            // Parts after it are walked in this level's own message.
            if (i + 1 >= n || !Failure::ignored([&] { backToLevel(m, level, levelPath); }))
                break;
            continue;
        }

        QString dispositionType;
        walkStep([&] {
            const QString d = m.ContentDisposition();
            const qsizetype semi = d.indexOf(QLatin1Char(';'));
            dispositionType = semi < 0 ? d : d.left(semi);
        });
        // A text file sent as an attachment is listed like any other file.
        bool textFile = false;
        walkStep([&] {
            textFile = i != 0 && t == QLatin1String("text") && dispositionType.trimmed().toLower() == QLatin1String("attachment")
                       && !partFileName(m).isEmpty();
        });
        walkStep([&] {
            if ((t == QLatin1String("text") && s == QLatin1String("plain") && !textFile)
                || (t == QLatin1String("message") && s == QLatin1String("rfc822")
                    && dispositionType.toLower() != QLatin1String("attachment") && !HtmlPreferred)) {
                SaveAsHTML();
            } else if (i != 0) {
                int16_t position = int16_t(i);
                ShowAttachment(position);
            } else if (t == QLatin1String("text") && s == QLatin1String("html")) {
                DecodeHTMLToFile();
                BodyIsHtml = true;
                HtmlPreferred = false;
            }
        });
        if (walkedEmbedded) {
            // The last part: Mail1 keeps the embedded message. Otherwise the walk
            // goes on in this level's own message.
            if (i + 1 >= n || !Failure::ignored([&] { backToLevel(m, level, levelPath); }))
                break;
            continue;
        }
        walkStep([&] { m.setAction(mailActionClosePart); });
    }
}

void frmMain::CheckCC()
{
    MailControl& m = mail(this);
    // The first "Cc:" line of the header block as it stands, its name in any case.
    const QString headers = m.HeaderText();
    QString cc;
    qsizetype at = 0;
    while (at < headers.size()) {
        qsizetype end = headers.indexOf(QLatin1String("\r\n"), at);
        if (end < 0)
            end = headers.size();
        if (headers.mid(at, 4).compare(QLatin1String("CC: "), Qt::CaseInsensitive) == 0) {
            cc = headers.mid(at, end - at);
            break;
        }
        at = end + 2;
    }
    lblHeader->setText(QStringLiteral("To: ") + m.To() + QStringLiteral("   ") + cc + QStringLiteral("   ")
                       + QStringLiteral("Subject: ") + m.Subject());
}

void frmMain::SaveAsHTML()
{
    MailControl& m = mail(this);
    const QString html = tempFile(QStringLiteral("html.htm"));
    const QString textm = tempFile(QStringLiteral("textm.txt"));
    QString encoding;
    Failure::ignored([&] { encoding = m.Encoding(); });
    const bool encoded = encoding == QLatin1String("base64") || encoding == QLatin1String("quoted-printable")
                         || encoding == QLatin1String("mac-binhex40") || encoding == QLatin1String("x-uuencode");
    int count = 0;
    Failure::ignored([&] { count = m.BodyCount(); });
    for (int e = 0; e < count; ++e) {
        QString text;
        Failure::ignored([&] {
            if (encoded) {
                m.setActionFlags(mailFlagDecode | mailFlagToText);
                m.setAction(mailActionDecodePart);
                text = m.MessageText();
            } else {
                text = m.Body(e);
            }
        });
        for (const QString& piece : linePieces(text)) {
            Failure::ignored([&] { appendLine(html, linkedLine(piece)); });
            Failure::ignored([&] { appendLine(html, QStringLiteral("<br>")); });
        }
        // Decoded, as shown: a reply quotes readable text, not its transfer encoding.
        // A text that ends its last line already gets no second line end, which
        // would quote and print as an extra empty line.
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(text.endsWith(QLatin1String("\r\n")) ? 2 : 1);
        Failure::ignored([&] { appendLine(textm, text); });
    }
}

void frmMain::DecodeHTMLToFile()
{
    Failure::ignored([&] {
        MailControl& m = mail(this);
        int j = 0;
        const int count = m.BodyCount();
        for (int e = 0; e < count; ++e) {
            QString element = m.Body(e);
            qsizetype p = element.indexOf(QLatin1String("cid:"), 1);
            while (p >= 0) {
                const qsizetype q = element.indexOf(QLatin1Char('"'), p + 1);
                if (q < 0)
                    break; // a reference without an end stays as it is
                element.replace(p, q - p, QStringLiteral("image") + QString::number(j));
                m.setBody(e, element);
                ++j;
                p = element.indexOf(QLatin1String("cid:"), 1);
            }
        }

        // After an embedded message the text page so far stands above the HTML.
        QString page;
        if (EmbeddedShown) {
            for (const QString& line : readLines(tempFile(QStringLiteral("html.htm"))))
                page += line + QStringLiteral("\r\n");
            page += QStringLiteral("<HR>");
        }

        const QString target = tempFile(QStringLiteral("htmltrue.htm"));
        const QByteArray charset = declaredCharset(m);
        if (m.Encoding() == QLatin1String("7bit")) {
            if (EmbeddedShown)
                m.setBody(0, page + m.Body(0));
            QString text;
            for (int e = 0; e < m.BodyCount(); ++e)
                text += m.Body(e) + QStringLiteral("\r\n");
            // Body gives the text read through the part's charset.
            writeHtmlPage(target, text.toUtf8(), !charset.isEmpty() && !MimeText::isAscii(text));
        } else {
            m.setActionFlags(mailFlagDecode | mailFlagToFile);
            m.setTargetFile(target);
            m.setEncoding(QStringLiteral("quoted-printable"));
            m.SavePart();
            // The decoded bytes are in the part's charset; the page is UTF-8. An
            // encoded body cannot take plain text in front of it: the page goes in
            // front of the decoded HTML in the file instead.
            if (EmbeddedShown || !charset.isEmpty()) {
                QFile f(target);
                if (!f.open(QIODevice::ReadOnly))
                    throw AppError(ErrNo::PathFileAccess, QStringLiteral("Path/File access error"));
                QByteArray html = f.readAll();
                f.close();
                bool converted = false;
                if (!charset.isEmpty()) {
                    const QByteArray utf8 = MimeText::decodeBytes(html, charset).toUtf8();
                    converted = utf8 != html;
                    html = utf8;
                }
                writeHtmlPage(target, (EmbeddedShown ? page.toUtf8() : QByteArray()) + html, converted);
            }
        }
        BodyIsHtml = true;
    });
}

void frmMain::DisplayGraphic(QString& strFilename)
{
    MailControl& m = mail(this);
    if (BodyIsHtml) {
        strFilename = QStringLiteral("image") + QString::number(ImageCount);
        // The view tells an SVG image by its file name's ending alone: the page's
        // reference to it takes the ending too.
        if (m.ContentType().toLower() == QLatin1String("image") && m.ContentSubType().toLower() == QLatin1String("svg+xml")) {
            Failure::ignored([&] {
                const QString page = tempFile(QStringLiteral("htmltrue.htm"));
                QFile f(page);
                if (!f.open(QIODevice::ReadOnly))
                    return;
                QByteArray html = f.readAll();
                f.close();
                const QByteArray from = "\"" + strFilename.toLatin1() + "\"";
                html.replace(from, "\"" + strFilename.toLatin1() + ".svg\"");
                QFile out(page);
                if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    out.write(html);
            });
            strFilename += QStringLiteral(".svg");
        }
    }
    // A name from the message is only ever a file name inside temp/.
    strFilename = safeFileName(strFilename);

    m.setActionFlags(mailFlagDecode | mailFlagToFile);
    m.setTargetFile(tempFile(strFilename));
    if (m.ContentSubType().toLower() == QLatin1String("mac-binhex40"))
        m.setEncoding(QStringLiteral("mac-binhex40"));
    m.SavePart();

    appendLine(tempFile(QStringLiteral("html.htm")),
               QStringLiteral("<img src=\"") + strFilename.toHtmlEscaped() + QStringLiteral("\">"));
}

void frmMain::WriteHTMLHead()
{
    Failure::ignored([] {
        App::makePrivateDir(App::programFile(QStringLiteral("temp")));
    });
    QString subject;
    Failure::ignored([&] { subject = mail(this).Subject(); });
    Failure::ignored([&] {
        replaceFile(tempFile(QStringLiteral("html.htm")),
                    QStringLiteral("<HTML>\r\n<Title>") + subject.toHtmlEscaped()
                        + QStringLiteral("</Title>\r\n<BODY>\r\n"));
    });
    Failure::ignored([] { replaceFile(tempFile(QStringLiteral("textm.txt")), QString()); });
}

void frmMain::WriteHTMLTail()
{
    Failure::ignored([] { appendLine(tempFile(QStringLiteral("html.htm")), QStringLiteral("</BODY></HTML>")); });
}
