#pragma once
// A timed Get Mail through the real windows, shared by the benches that measure
// retrieval into a prepared store.
#include "LoginFixture.h"
#include "MailStoreFixture.h"
#include "ScriptedDialogs.h"
#include "app/Forms.h"
#include "app/AppEnd.h"
#include "base/ProgramDir.h"
#include "app/State.h"
#include "mainwin/frmMain.h"
#include "platform/mail/MailControl.h"
#include "retrieve/frmMailStatus.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>

#include <cstdio>
#include <functional>

namespace Bench {

// A message to ann of at least size bytes, its Message-ID <id@bench.example.net>.
inline QByteArray message(const QByteArray& id, int size)
{
    QByteArray m = "From: Sender <sender@example.net>\r\nTo: ann@example.org\r\nSubject: Message " + id
                   + "\r\nDate: Thu, 23 Jul 1998 14:05:33 -0400\r\nMessage-ID: <" + id + "@bench.example.net>\r\n\r\n";
    while (m.size() < size)
        m += "The quick brown fox jumps over the lazy dog, line after line of it.\r\n";
    return m;
}

// The account and the Config row of a store that fetches from one POP3 account on
// loopback, the status window closing when the run ends.
inline void addGetMailAccount(const Db::DatabasePtr& db, const TestSupport::AccountRow& account, int noDuplicates)
{
    TestSupport::addAccount(db, account);
    TestSupport::editConfig(db, [&](Db::Recordset& c) {
        c.setField("Network", 1);
        c.setField("MailBoxTotal", 1);
        c.setField("Selected", QString("r0"));
        c.setField("PlayWave", 0);
        c.setField("NoDuplicates", noDuplicates);
        c.setField("CloseStatus", 1);
    });
}

// One Get Mail on a fresh copy of `master` (user ann, password pw), fetching from
// `port`: seconds from the menu command to the end of the run, or -1 when log-in
// failed. `after` runs once the run has ended, while the store is still open; the
// run gives up after `limitSeconds`.
inline double timedGetMail(const QString& master, quint16 port, int limitSeconds,
                           const std::function<void(TestSupport::ScriptedDialogs&)>& after)
{
    TestSupport::startLoginCase();
    TestSupport::ScriptedDialogs dialogs;
    QFile::remove(App::programFile("ann.qdt"));
    QFile::copy(master, App::programFile("ann.qdt"));
    TestSupport::addLoginRow("ann", "pw", 0, "ann.qdt");
    frmMain* w = TestSupport::logIn("ann", "pw");
    if (!w) {
        std::fprintf(stderr, "log-in failed\n");
        return -1;
    }
    if (!w->ActivatedOnce)
        w->Form_Activate();
    Forms::get<frmMailStatus>()->mMail1->setPop3Port(port);
    QElapsedTimer t;
    t.start();
    w->mnuGetMail->trigger();
    while (!(Forms::isLoaded<frmMailStatus>() && Forms::get<frmMailStatus>()->lblStatus->text() == "Mail Retrieval Completed"
             && Globals::MailState == Globals::mailStateIdle)) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        if (t.elapsed() > qint64(limitSeconds) * 1000)
            break;
    }
    const double s = double(t.nsecsElapsed()) / 1e9;
    after(dialogs);
    TestSupport::endCase();
    return s;
}

} // namespace Bench
