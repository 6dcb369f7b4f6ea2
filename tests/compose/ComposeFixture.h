#pragma once
// A logged-in user "ann" with accounts whose SMTP server is a loopback test server,
// the compose window opened as a user opens it, and a reader for what arrived.
#include "LoginFixture.h"
#include "MailStoreFixture.h"

#include "app/Forms.h"
#include "base/ProgramDir.h"
#include "app/State.h"
#include "compose/frmNewMail.h"
#include "compose/frmSendingMail.h"
#include "mainwin/frmMain.h"
#include "platform/mail/MailControl.h"

#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QToolBar>

namespace ComposeTest {

struct Account {
    QString address, user, password, sigFile;
};

inline void makeUser(const QList<Account>& accounts, const QString& smtpHost = QStringLiteral("127.0.0.1"),
                     const QString& defaultSend = QString(), int network = 1)
{
    TestSupport::makeMailDatabase(App::programFile("ann.qdt"), "pw", [&](const Db::DatabasePtr& db) {
        auto rs = db->openTable("Accounts");
        for (const Account& a : accounts) {
            rs->AddNew();
            rs->setField("RealName", QString("Ann Example"));
            rs->setField("UserName", a.user);
            rs->setField("Password", a.password);
            rs->setField("SMTPServer", smtpHost);
            rs->setField("POPServer", smtpHost);
            rs->setField("EmailAddress", a.address);
            rs->setField("DeleteMessage", 0);
            rs->setField("SigFile", a.sigFile);
            rs->Update();
        }
        TestSupport::editConfig(db, [&](Db::Recordset& c) {
            c.setField("Network", network);
            c.setField("MailBoxTotal", int(accounts.size()));
            c.setField("PlayWave", 0);
            c.setField("DefaultSend", defaultSend.isNull() && !accounts.isEmpty() ? accounts[0].address : defaultSend);
        });
    });
    TestSupport::addLoginRow("ann", "pw", 0, "ann.qdt");
}

inline frmMain* logIn()
{
    frmMain* w = TestSupport::logIn("ann", "pw", 5000);
    if (w && !w->ActivatedOnce)
        w->Form_Activate();
    return w;
}

// The toolbar's "New", as a user clicks it.
inline frmNewMail* openCompose(frmMain* w)
{
    for (QAction* a : w->Toolbar1->actions())
        if (a->data().toInt() == 2 && a->text() == QLatin1String("New")) {
            a->trigger();
            break;
        }
    return Forms::isLoaded<frmNewMail>() ? Forms::get<frmNewMail>() : nullptr;
}

inline MailControl* outgoing() { return Forms::get<frmSendingMail>()->mMail1; }

// The sending window, loaded before the send so that its control talks to the test port.
inline void pointAt(quint16 port) { Forms::get<frmSendingMail>()->mMail1->setSmtpPort(port); }

// Waits until no send runs and the sending window is gone.
inline bool sendEnded(int timeoutMs = 20000)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        if (Globals::MailState == Globals::mailStateIdle && !Forms::isLoaded<frmSendingMail>())
            return true;
        QTest::qWait(10);
    }
    return false;
}

struct Row {
    QString from, date, subject, fullMessage, messageId;
    int read = -1;
};

inline QList<Row> rows(const QString& folder)
{
    QList<Row> out;
    auto rs = Globals::UserMailDB->openWhere("Email", "Folder", folder);
    for (; !rs->isEOF(); rs->MoveNext())
        out << Row{rs->text("From"), rs->text("Date"), rs->text("Subject"), rs->text("FullMessage"),
                   rs->text("MessageID"), rs->integer("Read")};
    return out;
}

inline QString readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

inline QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeBytes(const QString& path, const QByteArray& data)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(data);
}

// One part of a received message: its described type and its decoded bytes.
struct Part {
    QString type, disposition, encoding, parameters;
    QByteArray bytes;
};

// The parts of a message text, in order, decoded by a mail control of its own.
inline QList<Part> partsOf(const QByteArray& text)
{
    MailControl m;
    m.setActionFlags(0);
    m.setMessageText(QString::fromLatin1(text));
    m.setAction(mailActionGet);
    QList<Part> out;
    const int n = m.PartCount();
    for (int i = 0; i < n; ++i) {
        m.setPartIndex(i);
        m.setAction(mailActionOpenPart);
        Part p{m.ContentType() + '/' + m.ContentSubType(), m.ContentDisposition(), m.Encoding(),
               m.ContentParameters(), {}};
        const QString target = App::programFile(QString("part%1.bin").arg(i));
        m.setTargetFile(target);
        m.SavePart();
        p.bytes = readBytes(target);
        QFile::remove(target);
        m.setAction(mailActionClosePart);
        out << p;
    }
    return out;
}

} // namespace ComposeTest
