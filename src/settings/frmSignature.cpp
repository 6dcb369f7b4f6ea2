/*
 * Edits the signature text of the account shown in frmAccountOptions and keeps it in a text file.
 * That window must be loaded first, because Form_Load builds SigFilePath from its user name and
 * POP server boxes. The Save button writes the file, hands the path back to the accounts window
 * and closes, whereas the menu commands only read or write files and leave the account alone.
 * writeTo and mnuLoad_Click mirror each other in line endings and in the final line break, so a
 * text survives saving and loading unchanged.
 */
#include "settings/frmSignature.h"

#include "base/AppError.h"
#include "base/ErrorNumbers.h"
#include "app/Failure.h"
#include "app/State.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/layout/twips.h"
#include "settings/frmAccountOptions.h"

#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QVBoxLayout>

using namespace Globals;

namespace {

// A name typed by the user becomes part of a file name: nothing in it may reach
// another folder or be refused by the file system.
QString safeFileNamePart(const QString& s)
{
    QString out;
    out.reserve(s.size());
    for (QChar c : s) {
        // Control characters, path separators and the characters Windows refuses in file names
        // each become an underscore, so "a/b:c" turns into "a_b_c".
        const bool refused = c.unicode() < 0x20 || c == QLatin1Char('/') || c == QLatin1Char('\\') ||
                             c == QLatin1Char(':') || c == QLatin1Char('*') || c == QLatin1Char('?') ||
                             c == QLatin1Char('"') || c == QLatin1Char('<') || c == QLatin1Char('>') ||
                             c == QLatin1Char('|') || c.unicode() == 0x7f;
        out += refused ? QLatin1Char('_') : c;
    }
    // The replacement holds no dot, so the loop is bound to end; "..." becomes "_.".
    while (out.contains(QLatin1String("..")))
        out.replace(QLatin1String(".."), QLatin1String("_"));
    return out;
}

} // namespace

frmSignature::frmSignature()
{
    setObjectName(QStringLiteral("frmSignature"));
    setWindowTitle(QStringLiteral("Signature Text"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    setModal(false);

    menuBar = new QMenuBar(this);
    menuBar->setObjectName(QStringLiteral("menuBar"));
    mnuFile = menuBar->addMenu(QStringLiteral("&File"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    const auto item = [](QMenu* m, const char* name, const QString& caption) {
        QAction* a = m->addAction(caption);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    mnuLoad = item(mnuFile, "mnuLoad", QStringLiteral("&Load"));
    mnuSave = item(mnuFile, "mnuSave", QStringLiteral("&Save"));
    mnuSaveAs = item(mnuFile, "mnuSaveAs", QStringLiteral("Save &As"));
    mnuFile->addSeparator();
    mnuClose = item(mnuFile, "mnuClose", QStringLiteral("&Close"));
    mnuEdit = menuBar->addMenu(QStringLiteral("&Edit"));
    mnuEdit->setObjectName(QStringLiteral("mnuEdit"));
    mnuCut = item(mnuEdit, "mnuCut", QStringLiteral("Cu&t"));
    mnuCopy = item(mnuEdit, "mnuCopy", QStringLiteral("&Copy"));
    mnuPaste = item(mnuEdit, "mnuPaste", QStringLiteral("&Paste"));

    txtSignature = new QPlainTextEdit(this);
    txtSignature->setObjectName(QStringLiteral("txtSignature"));
    txtSignature->setLineWrapMode(QPlainTextEdit::NoWrap);
    cmdSave = new QPushButton(QStringLiteral("Save"), this);
    cmdSave->setObjectName(QStringLiteral("cmdSave"));
    cmdSave->setAutoDefault(false);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    // A plain dialog has no menu area of its own; handing the bar to the layout reserves the space
    // above the editor.
    layout->setMenuBar(menuBar);
    layout->addWidget(txtSignature);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdSave);
    buttons->addWidget(cmdCancel);
    layout->addLayout(buttons);
    setFixedSize(Twips::toPx(5400), Twips::toPx(3600));

    CommonDialog1.DefaultExt = QStringLiteral(".txt");
    CommonDialog1.FileName = QStringLiteral("*.txt");

    // The sender and signal types are left generic because buttons emit clicked and menu actions
    // emit triggered. Both end in Failure::handler under the handler's name.
    const auto wire = [this](auto* sender, auto signal, const char* name, void (frmSignature::*f)()) {
        connect(sender, signal, this,
                Failure::handler(QStringLiteral("frmSignature.") + QLatin1String(name), [this, f] { (this->*f)(); }));
    };
    wire(cmdSave, &QPushButton::clicked, "cmdSave_Click", &frmSignature::cmdSave_Click);
    wire(cmdCancel, &QPushButton::clicked, "cmdCancel_Click", &frmSignature::cmdCancel_Click);
    wire(mnuLoad, &QAction::triggered, "mnuLoad_Click", &frmSignature::mnuLoad_Click);
    wire(mnuSave, &QAction::triggered, "mnuSave_Click", &frmSignature::mnuSave_Click);
    wire(mnuSaveAs, &QAction::triggered, "mnuSaveAs_Click", &frmSignature::mnuSaveAs_Click);
    wire(mnuClose, &QAction::triggered, "mnuClose_Click", &frmSignature::mnuClose_Click);
    connect(mnuCut, &QAction::triggered, txtSignature, &QPlainTextEdit::cut);
    connect(mnuCopy, &QAction::triggered, txtSignature, &QPlainTextEdit::copy);
    connect(mnuPaste, &QAction::triggered, txtSignature, &QPlainTextEdit::paste);
}

// Builds the file path from the account's entries. For "ann" and "pop.example.net" the last four
// characters of the server are cut, whatever they are, and the name becomes "annpop.example.txt".
// A server of four characters or fewer is ignored, and a user name counts on its own only from two
// characters up; failing both, the name is "sigfile" with a random number from 0 to 19. dir is
// joined as it stands, so it must end in a separator.
QString frmSignature::DerivedPath(const QString& dir, const QString& userName, const QString& popServer)
{
    QString name;
    if (popServer.size() > 4)
        name = userName + popServer.left(popServer.size() - 4); // "pop.example.com" loses ".com"
    else if (userName.size() > 1)
        name = userName;
    else
        name = QStringLiteral("sigfile") + QString::number(QRandomGenerator::global()->bounded(20));
    return dir + safeFileNamePart(name) + QStringLiteral(".txt");
}

void frmSignature::Form_Load()
{
    AppError e;
    // Throwing inside the captured block is the way to the message and the unload below. The
    // editor itself stays empty here; an existing file is shown only through the Load command.
    const bool ok = Failure::capture(
        [&] {
            if (!Forms::isLoaded<frmAccountOptions>())
                throw AppError(ErrNo::Internal, QStringLiteral("The accounts window is not open."));
            frmAccountOptions* accounts = Forms::get<frmAccountOptions>();
            SigFilePath = DerivedPath(SigDir, accounts->txtUserName->text(), accounts->txtPOPServer->text());
        },
        &e);
    if (!ok) {
        Dialogs::msgBox(QStringLiteral("Error in Username or POP Server entrys"));
        Forms::unload(this);
    }
}

void frmSignature::writeTo(const QString& path)
{
    QString text = txtSignature->toPlainText();
    // The editor's text uses bare line feeds. They are converted before the last line break is
    // added, since the other order would turn that one into "\r\r\n". "Ann\nSales" is stored as
    // "Ann\r\nSales\r\n", and an empty editor gives a file with one line break.
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    text += QLatin1String("\r\n");
    // Written whole or not at all: a full disk never leaves half a signature.
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only in commit(). If an earlier
    // step fails, the throw destroys the object uncommitted and the old file stays.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
        throw AppError(ErrNo::PathFileAccess, QStringLiteral("Could not write the signature file ") + path + QStringLiteral(": ") +
                                          file.errorString());
}

void frmSignature::cmdSave_Click()
{
    // Grown to one more than the number of accounts, so that a position equal to NumAccounts still
    // has a slot: two accounts give positions 0 to 2. The list is never shortened here.
    if (AccountSigFile.size() < NumAccounts + 1)
        AccountSigFile.resize(NumAccounts + 1);
    // Written before the account is touched: if this throws, neither the list nor the accounts
    // window names the file, and this window stays open with its text.
    writeTo(SigFilePath);
    frmAccountOptions* accounts = Forms::show<frmAccountOptions>();
    const int position = accounts->ShownAccount;
    if (position >= 0 && position < AccountSigFile.size())
        AccountSigFile[position] = SigFilePath;
    accounts->txtSigFile->setText(SigFilePath);
    Forms::unload(this);
}

void frmSignature::cmdCancel_Click() { Forms::unload(this); }
void frmSignature::mnuClose_Click() { Forms::unload(this); }

void frmSignature::mnuSave_Click() { writeTo(SigFilePath); }

void frmSignature::mnuSaveAs_Click()
{
    // A cancelled dialog or any failure ends the command quietly.
    Failure::ignored([&] {
        CommonDialog1.FileName = SigFilePath;
        CommonDialog1.Flags = CommonDialog::cdlOFNOverwritePrompt;
        // Cancelling then leaves by an error before writeTo. SigFilePath stays as it is after a
        // successful save too, so a later Save still goes to the derived path.
        CommonDialog1.CancelError = true;
        CommonDialog1.ShowSave();
        writeTo(CommonDialog1.FileName);
    });
}

void frmSignature::mnuLoad_Click()
{
    Failure::ignored([&] {
        // Clears the overwrite prompt that Save As may have left behind, as both commands share
        // CommonDialog1.
        CommonDialog1.Flags = 0;
        CommonDialog1.CancelError = true;
        CommonDialog1.ShowOpen();
        QFile file(CommonDialog1.FileName);
        if (!file.open(QIODevice::ReadOnly))
            throw AppError(ErrNo::FileNotFound, file.errorString());
        QString text = QString::fromUtf8(file.readAll());
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        // Takes off the one line break writeTo adds, so repeated loading and saving does not
        // lengthen the text. The editor is changed last, so a failed read leaves its contents
        // alone.
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        txtSignature->setPlainText(text);
    });
}

void frmSignature::reject()
{
    // Only the instance Forms holds as loaded is unloaded; any other one is closed the ordinary
    // QDialog way.
    if (Forms::isLoaded<frmSignature>() && Forms::get<frmSignature>() == this) {
        Failure::unhandled(QStringLiteral("frmSignature.cmdCancel_Click"), [this] { cmdCancel_Click(); });
        return;
    }
    QDialog::reject();
}
