/*
 * Shows the agreement from license.txt in a read-only box and waits for an answer. Form_Load reads
 * the file through ReadLicenseText, which splits it as comma-delimited text, keeps the CR LF
 * result in text_ and gives the box a copy with plain line feeds. Accepting unloads the window so
 * that the start goes on; declining ends the program.
 */
#include "login/frmLicense.h"

#include "base/AppError.h"
#include "base/ErrorNumbers.h"
#include "app/Failure.h"
#include "app/AppEnd.h"
#include "base/ProgramDir.h"

#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

frmLicense::frmLicense()
{
    setWindowTitle(QStringLiteral("Quillet License"));
    setObjectName("frmLicense");
    Text1 = new QPlainTextEdit(this);
    Text1->setObjectName("Text1");
    Text1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Text1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Text1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    cmdAccept = new QPushButton(QStringLiteral("Accept"), this);
    cmdAccept->setObjectName("cmdAccept");
    cmdDoNotAccept = new QPushButton(QStringLiteral("DoNotAccept"), this);
    cmdDoNotAccept->setObjectName("cmdDoNotAccept");
    // With no default button, Enter does not answer the agreement by accident.
    cmdAccept->setAutoDefault(false);
    cmdDoNotAccept->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdAccept);
    buttons->addWidget(cmdDoNotAccept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Text1);
    layout->addLayout(buttons);
    resize(760, 480);

    connect(cmdAccept, &QPushButton::clicked, this,
            Failure::handler(QStringLiteral("frmLicense.cmdAccept_Click"), [this] { cmdAccept_Click(); }));
    connect(cmdDoNotAccept, &QPushButton::clicked, this,
            Failure::handler(QStringLiteral("frmLicense.cmdDoNotAccept_Click"), [this] { cmdDoNotAccept_Click(); }));
}

QString frmLicense::ReadLicenseText(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw AppError(ErrNo::FileNotFound, QStringLiteral("File not found: %1").arg(path));
    const QString data = QString::fromUtf8(f.readAll());

    // Items as a comma-delimited text file gives them: an item ends at a comma or a
    // line end, blanks before it are skipped, a quoted item keeps its commas.
    QString text;
    const qsizetype n = data.size();
    qsizetype i = 0;
    auto atLineEnd = [&](qsizetype k) { return k < n && (data[k] == '\r' || data[k] == '\n'); };
    auto skipLineEnd = [&](qsizetype& k) {
        // CR LF, a lone CR and a lone LF each count as one line end. Two in a row leave an empty
        // item between them, so blank lines are kept.
        if (k < n && data[k] == '\r')
            ++k;
        if (k < n && data[k] == '\n')
            ++k;
    };
    while (i < n) {
        while (i < n && (data[i] == ' ' || data[i] == '\t'))
            ++i;
        QString item;
        if (i < n && data[i] == '"') {
            ++i;
            while (i < n && data[i] != '"')
                item += data[i++];
            if (i < n)
                ++i; // closing quote
            while (i < n && data[i] != ',' && !atLineEnd(i))
                ++i; // anything after the quote up to the delimiter is dropped
        } else {
            while (i < n && data[i] != ',' && !atLineEnd(i))
                item += data[i++];
        }
        // The break goes before the item, so a non-empty result starts with CR LF: the line One,
        // "two, three" gives CR LF, One, CR LF, then two, three as a single item.
        text += QStringLiteral("\r\n") + item;
        // The item loops stop at a comma, a line end or the end of the data; stepping over that
        // one delimiter is what moves the outer loop on.
        if (i < n && data[i] == ',')
            ++i;
        else
            skipLineEnd(i);
    }
    return text;
}

void frmLicense::Form_Load()
{
    text_ = ReadLicenseText(App::programFile("license.txt"));
    QString shown = text_;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    Text1->setPlainText(shown);
    Text1->setReadOnly(true);
}

void frmLicense::cmdAccept_Click()
{
    Forms::unload(this);
}

void frmLicense::cmdDoNotAccept_Click()
{
    // The start-up code tests App::hasEnded after this dialog and returns before it records an
    // acceptance.
    App::End(0);
}

void frmLicense::keyPressEvent(QKeyEvent* e)
{
    // Esc would hide the dialog without an answer; the close box is the way out.
    if (e->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(e);
}
