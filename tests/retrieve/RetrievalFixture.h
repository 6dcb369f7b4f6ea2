#pragma once
// What the retrieval tests share: a user "ann" logged in for real, whose accounts
// fetch from a real Dovecot (or a scripted server) on loopback, and looks at what
// the run stored and showed.
#include "TestMain.h"
#include "LoginFixture.h"
#include "MailStoreFixture.h"
#include "ScriptedDialogs.h"
#include "servers/DovecotServer.h"
#include "servers/ScriptedServer.h"

#include "app/Forms.h"
#include "base/ProgramDir.h"
#include "app/State.h"
#include "mainwin/frmMain.h"
#include "platform/dialup/ScriptedPhoneBook.h"
#include "platform/mail/MailControl.h"
#include "retrieve/frmMailStatus.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QTreeWidget>
#include <functional>

using TestSupport::DovecotServer;
using TestSupport::ScriptedDialogs;
using TestSupport::ScriptedServer;

// The scripted dialogs, with a callback after each message box.
struct HookedDialogs : ScriptedDialogs {
    std::function<void()> afterBox;
    int msgBox(const QString& text, int buttons, const QString& title) override
    {
        const int answer = ScriptedDialogs::msgBox(text, buttons, title);
        if (afterBox)
            afterBox();
        return answer;
    }
};

namespace RetrievalFixture {

struct Account {
    QString address, user, password;
    int deleteMessage = 0;
    QString popServer = {}; // empty: the host that makeUser is given
};

struct StoredRow {
    QString folder, from, date, subject, messageId;
    int read;
};

inline QByteArray message(const QString& id, const QString& subject, const QString& date = "Thu, 23 Jul 1998 14:05:33 -0400")
{
    QByteArray m = "From: Sender <sender@example.net>\r\nTo: someone@example.org\r\nSubject: " + subject.toUtf8() +
                   "\r\nDate: " + date.toUtf8() + "\r\n";
    if (!id.isEmpty())
        m += "Message-ID: <" + id.toUtf8() + ">\r\n";
    m += "\r\nBody of " + subject.toUtf8() + "\r\n";
    return m;
}

// A user "ann" whose mail database has these accounts, all selected for Get Mail.
inline void makeUser(const QList<Account>& accounts, const QString& host, int network,
              const std::function<void(Db::Recordset&)>& config = {},
              const std::function<void(const Db::DatabasePtr&)>& more = {})
{
    TestSupport::makeMailDatabase(App::programFile("ann.qdt"), "pw", [&](const Db::DatabasePtr& db) {
        auto rs = db->openTable("Accounts");
        QString selected;
        for (int i = 0; i < accounts.size(); ++i) {
            const Account& a = accounts[i];
            rs->AddNew();
            rs->setField("RealName", QString("Ann"));
            rs->setField("UserName", a.user);
            rs->setField("Password", a.password);
            rs->setField("SMTPServer", host);
            rs->setField("POPServer", a.popServer.isEmpty() ? host : a.popServer);
            rs->setField("EmailAddress", a.address);
            rs->setField("DeleteMessage", a.deleteMessage);
            rs->setField("SigFile", QString(""));
            rs->Update();
            selected += "r" + QString::number(i);
        }
        TestSupport::editConfig(db, [&](Db::Recordset& c) {
            c.setField("Network", network);
            c.setField("MailBoxTotal", int(accounts.size()));
            c.setField("Selected", selected);
            c.setField("PlayWave", 0);
            c.setField("NoDuplicates", 1);
            if (config)
                config(c);
        });
        if (more)
            more(db);
    });
    TestSupport::addLoginRow("ann", "pw", 0, "ann.qdt");
}

inline QList<StoredRow> stored(const QString& folder)
{
    QList<StoredRow> out;
    auto rs = Globals::UserMailDB->openWhere("Email", "Folder", folder);
    for (; !rs->isEOF(); rs->MoveNext())
        out << StoredRow{rs->text("Folder"), rs->text("From"), rs->text("Date"), rs->text("Subject"),
                         rs->text("MessageID"), rs->integer("Read")};
    return out;
}

inline QStringList storedIds(const QString& folder)
{
    QStringList ids;
    for (const StoredRow& r : stored(folder))
        ids << r.messageId;
    return ids;
}

// One stored row in the folder with this Message-ID.
inline void storeCopy(const Db::DatabasePtr& db, const QString& folder, const QString& messageId)
{
    auto rs = db->openTable("Email");
    rs->AddNew();
    rs->setField("Folder", folder);
    rs->setField("From", QString("x"));
    rs->setField("Date", QString("07/23/98     14:05"));
    rs->setField("Subject", QString("kept"));
    rs->setField("FullMessage", QString("kept"));
    rs->setField("Read", 1);
    rs->setField("MessageID", messageId);
    rs->Update();
}

inline QStringList folderRows()
{
    QStringList out;
    auto rs = Globals::UserMailDB->openTable("Folders");
    for (; !rs->isEOF(); rs->MoveNext())
        out << rs->text("FolderName");
    return out;
}

inline QStringList summary(frmMailStatus* s)
{
    QStringList out;
    for (int i = 0; i < s->lstBoxes->count(); ++i)
        out << s->lstBoxes->item(i)->text();
    return out;
}

// A case's start: the log-in window of a fresh program directory, and a scripted
// phone book that offers no dial-up networking until the case says otherwise.
inline void startRetrievalCase()
{
    TestSupport::startLoginCase();
    ScriptedPhoneBook::install();
    ScriptedPhoneBook::instance().setAvailable(false);
}

// A case's end: every window closed, and no modal window of ours shown unasked.
inline void endRetrievalCase()
{
    TestSupport::endCase();
    ScriptedPhoneBook::uninstall();
    QVERIFY2(TestSupport::unexpectedModals().isEmpty(), qPrintable(TestSupport::unexpectedModals().join(", ")));
}

inline frmMailStatus* status() { return Forms::get<frmMailStatus>(); }

// Lists a folder as a click on its tree node does.
inline void clickNode(QTreeWidget* tree, const QString& folder)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* node = tree->topLevelItem(i);
        if (frmMain::FolderName(node) == folder) {
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(node).center());
            return;
        }
    }
    QFAIL(qPrintable("no folder node " + folder));
}

// Starts the server with the mailbox "ann" holding one message.
inline bool startWithOneMessage(DovecotServer& pop, const QString& subject)
{
    pop.addUser("ann", "annpw");
    pop.addMessage("ann", message("a1@x", subject));
    return pop.start();
}

// Logs in and points the status window's mail control at the test server.
// Starts the server with "ann" and "bob" holding one message each (a1@x, b1@x).
inline bool startWithAnnAndBob(DovecotServer& pop)
{
    pop.addUser("ann", "annpw");
    pop.addUser("bob", "bobpw");
    pop.addMessage("ann", message("a1@x", "For Ann"));
    pop.addMessage("bob", message("b1@x", "For Bob"));
    return pop.start();
}

inline frmMain* logInTo(quint16 port)
{
    // Activated, as a user finds it: the activation loads the account list.
    frmMain* w = TestSupport::logIn("ann", "pw", 5000);
    // A display without a window manager may never activate it.
    if (w && !w->ActivatedOnce)
        w->Form_Activate();
    if (w)
        status()->mMail1->setPop3Port(port);
    return w;
}

inline bool runEnded(int timeoutMs = 15000)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        if (Forms::isLoaded<frmMailStatus>() && status()->lblStatus->text() == "Mail Retrieval Completed" &&
            Globals::MailState == Globals::mailStateIdle)
            return true;
        QTest::qWait(20);
    }
    return false;
}

} // namespace RetrievalFixture
