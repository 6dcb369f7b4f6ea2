#pragma once
// A user "ann" with the accounts a settings test needs, logged in through the real
// log-in window, and small readers of what the store holds.
#include "LoginFixture.h"
#include "MailStoreFixture.h"

#include "base/ProgramDir.h"
#include "app/State.h"
#include "mainwin/frmMain.h"
#include "platform/dialup/ScriptedPhoneBook.h"
#include "Modal.h"

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <QtTest>
#include <functional>

namespace SettingsTest {

struct Account {
    QString address;
    QString user = QStringLiteral("ann");
    QString pop = QStringLiteral("pop.example.org");
    QString smtp = QStringLiteral("smtp.example.org");
    QString password = QStringLiteral("secret");
    int deleteMessage = 0;
    QString sigFile;
};

// Each case: a fresh start with the log-in window loaded, no dial-up networking.
inline void startCase()
{
    TestSupport::startLoginCase();
    ScriptedPhoneBook::install();
    ScriptedPhoneBook::instance().setAvailable(false);
}

inline void endCase()
{
    TestSupport::endCase();
    ScriptedPhoneBook::uninstall();
    QVERIFY2(TestSupport::unexpectedModals().isEmpty(), qPrintable(TestSupport::unexpectedModals().join(", ")));
}

inline void makeUser(const QList<Account>& accounts, const std::function<void(Db::Recordset&)>& config = {},
                     const std::function<void(const Db::DatabasePtr&)>& more = {})
{
    TestSupport::makeMailDatabase(App::programFile("ann.qdt"), "pw", [&](const Db::DatabasePtr& db) {
        auto rs = db->openTable("Accounts");
        for (const Account& a : accounts) {
            rs->AddNew();
            rs->setField("RealName", QString("Ann"));
            rs->setField("UserName", a.user);
            rs->setField("Password", a.password);
            rs->setField("SMTPServer", a.smtp);
            rs->setField("POPServer", a.pop);
            rs->setField("EmailAddress", a.address);
            rs->setField("DeleteMessage", a.deleteMessage);
            rs->setField("SigFile", a.sigFile);
            rs->Update();
        }
        TestSupport::editConfig(db, [&](Db::Recordset& c) {
            c.setField("Network", 1);
            c.setField("PlayWave", 0);
            if (config)
                config(c);
        });
        if (more)
            more(db);
    });
    TestSupport::addLoginRow("ann", "pw", 0, "ann.qdt");
}

inline QList<Account> accounts(int n)
{
    QList<Account> out;
    for (int i = 0; i < n; ++i)
        out << Account{QStringLiteral("a%1@example.org").arg(i)};
    return out;
}

// Logged in with the main window activated, as a user finds it.
inline frmMain* logIn()
{
    frmMain* w = TestSupport::logIn("ann", "pw", 5000);
    if (w && !w->ActivatedOnce)
        w->Form_Activate();
    return w;
}

inline QStringList column(const QString& table, const QString& field)
{
    QStringList out;
    auto rs = Globals::UserMailDB->openTable(table);
    for (; !rs->isEOF(); rs->MoveNext())
        out << rs->text(field);
    return out;
}

inline QStringList treeNodes(frmMain* w)
{
    QStringList out;
    for (int i = 0; i < w->tvwFolders->topLevelItemCount(); ++i)
        out << w->tvwFolders->topLevelItem(i)->text(0);
    return out;
}

inline Db::Value configValue(const QString& field)
{
    auto rs = Globals::UserMailDB->openTable("Config");
    return rs->field(field);
}

// A click on a check box where its box is drawn (a click beyond its caption misses it).
inline void tick(QAbstractButton* box)
{
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

// For a look at a window under a real display.
inline void screenshot(QWidget* w, const QString& name)
{
    const QString dir = qEnvironmentVariable("QUILLET_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QTest::qWait(200);
    w->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace SettingsTest
