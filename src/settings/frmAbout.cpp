/*
 * Builds a small modeless dialog that shows the program's name, edition and version, and offers a
 * support message and the home page. The constructor creates the widgets and connects the buttons;
 * Form_Load then fills the version label, which stays blank until that runs. Button clicks go
 * through Failure::handler under a form-and-method name. OK, Esc and a prepared support message
 * all leave through Forms::unload.
 */
#include "settings/frmAbout.h"

#include "app/Failure.h"
#include "app/MailStuff.h"
#include "base/ProgramDir.h"
#include "app/Settings.h"
#include "app/State.h"
#include "compose/frmNewMail.h"
#include "platform/layout/twips.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>

frmAbout::frmAbout()
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About Harrowin"));
    // A fixed tool window: no minimise or maximise button, no taskbar entry.
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    setModal(false);

    // The dialog is the parent, so Qt deletes these widgets with it and the member pointers need
    // no delete.
    const auto label = [this](const QString& caption, const char* name, const QRect& r) {
        auto* l = new QLabel(caption, this);
        l->setObjectName(QLatin1String(name));
        l->setGeometry(r);
        return l;
    };
    const auto button = [this](const QString& caption, const char* name, const QRect& r) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QLatin1String(name));
        // Push buttons in a dialog are auto-default unless told otherwise, and a focused one would
        // take Enter. Switching that off leaves Enter to cmdOK, the default button.
        b->setAutoDefault(false);
        b->setGeometry(r);
        return b;
    };

    Picture1 = label(QString(), "Picture1", QRect(Twips::toPx(240), Twips::toPx(240), 32, 32));
    Picture1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));

    // Copies the dialog's palette and changes the text colour alone, so the two title labels keep
    // the other colours.
    const QPalette blue = [this] {
        QPalette p = palette();
        p.setColor(QPalette::WindowText, Qt::blue);
        return p;
    }();
    Label1 = label(QStringLiteral("QUILLET"), "Label1", Twips::rect(960, 120, 3615, 495));
    QFont big(QStringLiteral("serif"), 18, QFont::Bold);
    // The hint makes Qt substitute another serif face where no font of that name exists.
    big.setStyleHint(QFont::Serif);
    Label1->setFont(big);
    Label1->setPalette(blue);
    Label4 = label(QStringLiteral("Tarnel Edition"), "Label4", Twips::rect(960, 615, 3615, 375));
    QFont edition(QStringLiteral("serif"), 12);
    edition.setStyleHint(QFont::Serif);
    Label4->setFont(edition);
    Label4->setPalette(blue);
    lblVersion = label(QString(), "lblVersion", Twips::rect(120, 1080, 4575, 255));
    lblVersion->setAlignment(Qt::AlignHCenter);
    Label2 = label(QStringLiteral("Zentravia"), "Label2", Twips::rect(120, 1395, 4575, 255));
    Label2->setAlignment(Qt::AlignHCenter);
    QFont maker = Label2->font();
    maker.setBold(true);
    maker.setItalic(true);
    Label2->setFont(maker);

    lblTechSupport = label(QStringLiteral("For Technical Support:"), "lblTechSupport", Twips::rect(240, 1800, 4335, 255));
    cmdEmailQuillet = button(App::Settings::SupportAddress(), "cmdEmailQuillet", Twips::rect(240, 2070, 4335, 375));
    lblUpdates = label(QStringLiteral("For Updates and other info:"), "lblUpdates", Twips::rect(240, 2580, 4335, 255));
    Command1 = button(App::Settings::HomePageUrl(), "Command1", Twips::rect(240, 2850, 4335, 375));
    cmdOK = button(QStringLiteral("OK"), "cmdOK", Twips::rect(1800, 3390, 1215, 375));
    cmdOK->setDefault(true);

    // The OK button ends at 3390 + 375 = 3765 twips, which leaves a margin of 120 below it.
    setFixedSize(Twips::toPx(4815), Twips::toPx(3885));

    const auto wire = [this](QPushButton* b, const char* name, void (frmAbout::*f)()) {
        connect(b, &QPushButton::clicked, this,
                Failure::handler(QStringLiteral("frmAbout.") + QLatin1String(name), [this, f] { (this->*f)(); }));
    };
    wire(cmdEmailQuillet, "cmdEmailQuillet_Click", &frmAbout::cmdEmailQuillet_Click);
    wire(Command1, "Command1_Click", &frmAbout::Command1_Click);
    wire(cmdOK, "cmdOK_Click", &frmAbout::cmdOK_Click);
}

void frmAbout::Form_Load() { lblVersion->setText(MailStuff::GetVersionString(1)); }

void frmAbout::cmdEmailQuillet_Click()
{
    // The title and version open the message, so a report names the build it came from; the line
    // break after them puts the user's text on a new line.
    const QString body = QString::fromLatin1(App::ProgramTitle) + QLatin1Char(' ') + MailStuff::GetVersionString(1);
    frmNewMail* compose = Forms::show<frmNewMail>();
    compose->txtSubject->setText(QStringLiteral("Quillet Customer Report"));
    compose->txtSendTo->setText(App::Settings::SupportAddress());
    compose->txtBody->setPlainText(body + Globals::CRLF);
    Forms::unload(this);
}

void frmAbout::Command1_Click() { MailStuff::ShellOpen(this, App::Settings::HomePageUrl()); }

void frmAbout::cmdOK_Click() { Forms::unload(this); }

// Esc arrives here. isLoaded is tested first, so that get is asked only for a form that is loaded;
// a dialog that is not the registered one closes the plain Qt way.
void frmAbout::reject()
{
    if (Forms::isLoaded<frmAbout>() && Forms::get<frmAbout>() == this) {
        Failure::unhandled(QStringLiteral("frmAbout.cmdOK_Click"), [this] { cmdOK_Click(); });
        return;
    }
    QDialog::reject();
}
