// Starting a message: "&Create New", the toolbar's "New" and the "m/ " command line.
#include "mainwin/frmMain.h"

#include "app/Failure.h"
#include "compose/frmNewMail.h"

#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

void frmMain::initCompose()
{
    mnuNewMessage->setEnabled(true);
    connect(mnuNewMessage, &QAction::triggered, this,
            Failure::handler(QStringLiteral("frmMain.mnuNewMessage_Click"), [this] { mnuNewMessage_Click(); }));
}

void frmMain::mnuNewMessage_Click()
{
    frmNewMail* compose = Forms::get<frmNewMail>();
    compose->show();
    compose->raise();
    compose->activateWindow();
}

void frmMain::OpenCommandLineMessage(const QString& recipient)
{
    frmNewMail* compose = Forms::get<frmNewMail>();
    // The desktop hands a mailto: link over as it stands: its address is the
    // link's path and its subject a query item, both percent-encoded.
    if (recipient.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive)) {
        const QUrl url(recipient.trimmed(), QUrl::TolerantMode);
        compose->txtSendTo->setText(url.path(QUrl::FullyDecoded));
        const QUrlQuery query(url);
        for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded))
            if (key.compare(QLatin1String("subject"), Qt::CaseInsensitive) == 0)
                compose->txtSubject->setText(value);
    } else {
        compose->txtSendTo->setText(recipient);
    }
    // Shown once the main window is up, so that it opens in front of it.
    QPointer<frmMain> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && Forms::isLoaded<frmNewMail>())
            self->mnuNewMessage_Click();
    });
}
