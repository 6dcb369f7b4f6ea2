#include "compose/frmSendingMail.h"

#include "app/Failure.h"
#include "app/State.h"
#include "platform/dialup/DialupControl.h"
#include "platform/mail/MailControl.h"
#include "platform/twips.h"

#include <QLabel>
#include <QPushButton>

using namespace Globals;

frmSendingMail::frmSendingMail()
{
    setObjectName(QStringLiteral("frmSendingMail"));
    setWindowTitle(QStringLiteral("Sending Mail"));
    setModal(false);

    lblStatus = new QLabel(this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setFrameShape(QFrame::Panel);
    lblStatus->setFrameShadow(QFrame::Sunken);
    lblStatus->setTextFormat(Qt::PlainText);
    lblStatus->setGeometry(Twips::rect(120, 120, 4335, 315));

    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setAutoDefault(false);
    cmdCancel->setGeometry(Twips::rect(1680, 600, 1215, 375));

    setFixedSize(Twips::toPx(4575), Twips::toPx(1095));

    mMail1 = new MailControl(this);
    mMail1->setObjectName(QStringLiteral("mMail1"));
    mMail1->setProtocol(mailProtocolSmtp);
    mRAS1 = new DialupControl(this);
    mRAS1->setObjectName(QStringLiteral("mRAS1"));

    connect(mMail1, &MailControl::Done, this, [this] { mMail1_Done(); });
    connect(mMail1, &MailControl::AsyncError, this,
            [this](int code, const QString& message) { mMail1_AsyncError(code, message); });
    connect(mMail1, &MailControl::Debug, this, [this](const QString& m) { mMail1_Debug(m); });
    connect(mRAS1, &DialupControl::Done, this, [this] { mRAS1_Done(); });
    connect(mRAS1, &DialupControl::Progress, this, [this](int state) { mRAS1_Progress(state); });
    connect(cmdCancel, &QPushButton::clicked, this,
            Failure::handler(QStringLiteral("frmSendingMail.cmdCancel_Click"), [this] { cmdCancel_Click(); }));
}

frmSendingMail::~frmSendingMail() = default;

void frmSendingMail::Form_Load()
{
    KeepCompose = 0;
    mMail1->setDebugLevel(1);
}

void frmSendingMail::Form_Unload(bool& cancel) { MailState = mailStateIdle; }

void frmSendingMail::mMail1_Debug(const QString& Message) { LastDebugMessage = Message; }
void frmSendingMail::mMail1_Done() {}
void frmSendingMail::mMail1_AsyncError(int ErrorCode, const QString& ErrorMessage) {}
void frmSendingMail::mRAS1_Done() {}
void frmSendingMail::mRAS1_Progress(int ConnectState) {}
void frmSendingMail::cmdCancel_Click() {}
void frmSendingMail::reject() { cmdCancel_Click(); }
