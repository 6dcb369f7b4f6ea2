/*
 * Prompts for one password and hands back the typed text. ask() words the label, shows the window
 * modal and reads the text box once the showing has ended, so the box itself carries the answer
 * and the dialog's result code is not consulted. Ok leaves the text in place, while Cancel, Esc
 * and a window-system close empty it; a declined prompt and an empty entry therefore look the same
 * to the caller.
 */
#include "retrieve/frmPassword.h"

#include "app/Failure.h"
#include "platform/layout/twips.h"

#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

frmPassword::frmPassword()
{
    setObjectName(QStringLiteral("frmPassword"));
    setWindowTitle(QStringLiteral("Password"));
    // A fixed dialog without a control menu: only its two buttons leave it.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    lblEnter = new QLabel(QStringLiteral("Enter Your Password"), this);
    lblEnter->setObjectName(QStringLiteral("lblEnter"));
    lblEnter->setAlignment(Qt::AlignCenter);
    lblEnter->setWordWrap(true);
    lblEnter->setGeometry(Twips::rect(120, 120, 4575, 495));

    txtPassword = new QLineEdit(this);
    txtPassword->setObjectName(QStringLiteral("txtPassword"));
    txtPassword->setEchoMode(QLineEdit::Password);
    txtPassword->setGeometry(Twips::rect(720, 720, 3375, 315));

    cmdOk = new QPushButton(QStringLiteral("Ok"), this);
    cmdOk->setObjectName(QStringLiteral("cmdOk"));
    cmdOk->setDefault(true);
    cmdOk->setGeometry(Twips::rect(1080, 1200, 1215, 375));

    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    // With auto-default off, Enter goes to Ok even while Cancel has the focus.
    cmdCancel->setAutoDefault(false);
    cmdCancel->setGeometry(Twips::rect(2520, 1200, 1215, 375));

    setFixedSize(Twips::toPx(4815), Twips::toPx(1740));

    connect(cmdOk, &QPushButton::clicked, this,
            Failure::handler(QStringLiteral("frmPassword.cmdOK_Click"), [this] { cmdOK_Click(); }));
    connect(cmdCancel, &QPushButton::clicked, this,
            Failure::handler(QStringLiteral("frmPassword.cmdCancel_Click"), [this] { cmdCancel_Click(); }));
}

void frmPassword::showEvent(QShowEvent* e)
{
    // Every showing starts empty, although the window was only hidden; emptied
    // here rather than at a later activation, which could wipe what was typed.
    txtPassword->clear();
    txtPassword->setFocus();
    QDialog::showEvent(e);
}

void frmPassword::Form_Activate() {}

void frmPassword::cmdOK_Click() { QDialog::done(QDialog::Accepted); }

void frmPassword::cmdCancel_Click()
{
    // Without this, ask() would return a half-typed password after Cancel.
    txtPassword->clear();
    QDialog::done(QDialog::Rejected);
}

void frmPassword::reject()
{
    // cmdCancel_Click ends in QDialog::done and not in reject(), so this does not recurse.
    Failure::unhandled(QStringLiteral("frmPassword.cmdCancel_Click"), [this] { cmdCancel_Click(); });
}

void frmPassword::Form_QueryUnload(bool& cancel, int unloadMode)
{
    // No close box: a close from the window system answers as Cancel.
    if (unloadMode == vbFormControlMenu) {
        // Refuses the unload so that the window stays for ask() to read; cmdCancel_Click then
        // hides it.
        cancel = true;
        cmdCancel_Click();
    }
}

QString frmPassword::ask(const QString& prompt, QWidget* owner)
{
    // A guarded pointer, because the window can be destroyed while the modal loop runs; it then
    // turns null and the answer is empty, as after Cancel.
    QPointer<frmPassword> f = Forms::get<frmPassword>();
    f->lblEnter->setText(prompt);
    Forms::showModal<frmPassword>(owner);
    if (!f)
        return QString();
    return f->txtPassword->text();
}
