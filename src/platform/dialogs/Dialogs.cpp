/*
 * Shows message, input, file and print dialogs through one replaceable Service, with Qt's dialogs
 * as the default. The free functions and CommonDialog's Show methods all go through service(), so
 * a replacement set with setService takes over both. CommonDialog copies its members into a
 * request and takes the result back only when the user accepts. While a Qt dialog runs, a
 * SystemDialogScope keeps systemDialogOpen() true.
 */
#include "platform/dialogs/Dialogs.h"

#include "base/AppError.h"
#include "base/ErrorNumbers.h"
#include "base/ProgramDir.h"
#include "platform/dialogs/CommonDialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QInputDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>

namespace Dialogs {

// A modal window comes first, so a dialog opened from another dialog belongs to that one. The
// result is null when the application has no active window.
QWidget* defaultParent()
{
    if (QWidget* w = QApplication::activeModalWidget())
        return w;
    return QApplication::activeWindow();
}

// A count rather than a flag, because scopes can nest: when an inner dialog closes, the count goes
// from 2 to 1 and the outer one still shows as open. It is a plain int, so scopes belong on the
// GUI thread.
static int g_systemDialogs = 0;
bool systemDialogOpen() { return g_systemDialogs > 0; }
SystemDialogScope::SystemDialogScope() { ++g_systemDialogs; }
SystemDialogScope::~SystemDialogScope() { --g_systemDialogs; }

// "Text files|*.txt;*.log|All|*.*" -> "Text files (*.txt *.log);;All (*)"
static QString qtFilter(const QString& filter)
{
    const QStringList parts = filter.split('|');
    QStringList out;
    // Parts are taken in pairs of label and patterns; a last label without patterns is dropped, so
    // "Text|*.txt|All" gives only "Text (*.txt)".
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(';', ' ');
        // As a wildcard, "*.*" asks for a dot in the name and would hide files without one.
        if (patterns.trimmed() == "*.*")
            patterns = "*";
        out << QStringLiteral("%1 (%2)").arg(parts[i], patterns);
    }
    return out.join(";;");
}

// The width a window needs for the window manager to draw its whole title: the
// title in a bold face plus room for the frame's buttons and margins.
int titleWidth(const QString& title, const QWidget* w)
{
    QFont f = QApplication::font("QMdiSubWindowTitleBar");
    f.setBold(true);
    // 136 pixels in all: a title 300 wide asks for 436. The cap below holds it to nine tenths of
    // the screen, 1728 on one 1920 wide.
    constexpr int frameButtons = 4 * 24 + 40;
    int width = QFontMetrics(f).horizontalAdvance(title) + frameButtons;
    if (const QScreen* screen = w ? w->screen() : QGuiApplication::primaryScreen())
        width = std::min(width, screen->availableGeometry().width() * 9 / 10);
    return width;
}

// A message box sizes itself to its text only; a spacer across its grid keeps it
// at least as wide as its title.
static void fitTitle(QMessageBox& box)
{
    // The spacer goes in a new row below the last and spans all columns, so it widens the box
    // without moving anything. The layout takes ownership of it.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(titleWidth(box.windowTitle(), &box), 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
}

class QtService : public Service {
public:
    int msgBox(const QString& text, int buttons, const QString& title) override
    {
        QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::NoButton, defaultParent());
        // Texts hold names and message contents: shown as they stand, never as markup.
        box.setTextFormat(Qt::PlainText);
        fitTitle(box);
        // Any button value other than vbYesNo gives a box with just OK. In a yes/no box, closing
        // it without choosing Yes counts as No.
        if (buttons == vbYesNo) {
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(QMessageBox::Yes);
            SystemDialogScope scope;
            return box.exec() == QMessageBox::Yes ? vbYes : vbNo;
        }
        box.setStandardButtons(QMessageBox::Ok);
        SystemDialogScope scope;
        box.exec();
        return vbOK;
    }

    bool inputBox(const QString& prompt, const QString& title, const QString& def, QString* answer) override
    {
        QInputDialog dlg(defaultParent());
        dlg.setWindowTitle(title);
        dlg.setLabelText(prompt);
        dlg.setTextValue(def);
        dlg.setMinimumWidth(titleWidth(title, &dlg));
        SystemDialogScope scope;
        // On Cancel the answer is emptied, so the default text never passes for something the user
        // entered.
        const bool ok = dlg.exec() == QDialog::Accepted;
        *answer = ok ? dlg.textValue() : QString();
        return ok;
    }

    bool fileDialog(const FileRequest& req, QString* path) override
    {
        QString start = req.initDir;
        // With a start folder, only the last part of the file name is used: "/a" and "/b/c.txt"
        // give "/a/c.txt". Without one, the name stands as given, folder included.
        if (!req.fileName.isEmpty())
            start = start.isEmpty() ? req.fileName : start + '/' + QFileInfo(req.fileName).fileName();
        QFileDialog dlg(defaultParent(), req.title, start, qtFilter(req.filter));
        dlg.setAcceptMode(req.kind == FileKind::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dlg.setFileMode(req.kind == FileKind::Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        if (!req.defaultExt.isEmpty())
            dlg.setDefaultSuffix(req.defaultExt);
        // The callers ask the overwrite question themselves when they want it.
        dlg.setOption(QFileDialog::DontConfirmOverwrite, !(req.flags & CommonDialog::cdlOFNOverwritePrompt));
        SystemDialogScope scope;
        // On Cancel the path is left untouched; callers must go by the return value.
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
            return false;
        *path = dlg.selectedFiles().first();
        return true;
    }

    bool printDialog(QPrinter* printer, int* copies) override
    {
        QPrintDialog dlg(printer, defaultParent());
        SystemDialogScope scope;
        if (dlg.exec() != QDialog::Accepted)
            return false;
        *copies = printer->copyCount();
        return true;
    }
};

static QtService g_qt;
// Not owned: a service that is set must outlive its use. Setting null brings the Qt one back.
static Service* g_service = nullptr;

Service& service() { return g_service ? *g_service : g_qt; }
void setService(Service* s) { g_service = s; }

int msgBox(const QString& text, int buttons, const QString& title)
{
    return service().msgBox(text, buttons, title.isEmpty() ? QString::fromLatin1(App::ProgramTitle) : title);
}

// Cancel and an accepted empty box both give an empty string; a caller that must tell them apart
// needs the service's own inputBox.
QString inputBox(const QString& prompt, const QString& title, const QString& def)
{
    QString answer;
    if (!service().inputBox(prompt, title.isEmpty() ? QString::fromLatin1(App::ProgramTitle) : title, def, &answer))
        return QString();
    return answer;
}

} // namespace Dialogs

bool CommonDialog::isPlainFileName(const QString& name)
{
    // Only the whole name is compared, so "a..b" passes.
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
    return true;
}

static void showFile(CommonDialog& cd, Dialogs::FileKind kind)
{
    // Checked before the request is built, so a refused name never reaches the service.
    if ((cd.Flags & CommonDialog::cdlOFNPlainName) && !CommonDialog::isPlainFileName(cd.FileName))
        throw AppError(ErrNo::DlgInvalidFileName, QStringLiteral("The file name is not valid."));
    Dialogs::FileRequest req;
    req.kind = kind;
    req.title = cd.DialogTitle;
    req.fileName = cd.FileName;
    req.filter = cd.Filter;
    req.defaultExt = cd.DefaultExt;
    req.initDir = cd.InitDir;
    req.flags = cd.Flags;
    QString path;
    // On Cancel FileName keeps its old value. Without CancelError the caller gets no other sign of
    // it.
    if (!Dialogs::service().fileDialog(req, &path)) {
        if (cd.CancelError)
            throw AppError(ErrNo::DlgCancel, QStringLiteral("Cancel was selected."));
        return;
    }
    cd.FileName = path;
}

void CommonDialog::ShowOpen() { showFile(*this, Dialogs::FileKind::Open); }
void CommonDialog::ShowSave() { showFile(*this, Dialogs::FileKind::Save); }

void CommonDialog::ShowPrinter(QPrinter* printer)
{
    // The service writes to a local, so Copies changes only on OK.
    int copies = Copies;
    if (!Dialogs::service().printDialog(printer, &copies)) {
        if (CancelError)
            throw AppError(ErrNo::DlgCancel, QStringLiteral("Cancel was selected."));
        return;
    }
    Copies = copies;
}
