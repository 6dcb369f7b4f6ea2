// The account list loaded from the Accounts table of an open mail database.
#include "TestMain.h"
#include "base/ProgramDir.h"
#include "app/State.h"
#include "store/AccountList.h"
#include "store/MailDB.h"

#include <QFile>

using TestSupport::errlog;

class TestAccountList : public QObject {
    Q_OBJECT

    Db::DatabasePtr db;

    struct Account {
        QString realName, userName, password, smtp, pop, address;
        int deleteMessage;
        QString sigFile;
    };

    void addAccount(const Account& a)
    {
        auto rs = db->openTable("Accounts");
        rs->AddNew();
        rs->setField("RealName", a.realName);
        rs->setField("UserName", a.userName);
        rs->setField("Password", a.password);
        if (!a.smtp.isNull())
            rs->setField("SMTPServer", a.smtp);
        rs->setField("POPServer", a.pop);
        rs->setField("EmailAddress", a.address);
        rs->setField("DeleteMessage", a.deleteMessage);
        rs->setField("SigFile", a.sigFile);
        rs->Update();
    }

    static const Account ann, bob, cat;

private slots:
    void init()
    {
        TestSupport::freshProgramDir();
        Globals::ResetToProcessStart();
        Globals::UserMailDBPath = App::programFile("user.qdt");
        Globals::UserMailDBPassword = "pw";
        MailDB::CreateMailDatabase();
        db = Db::Database::open(Globals::UserMailDBPath, "pw");
        Globals::UserMailDB = db;
        Globals::AccountsRS = db->openTable("Accounts");
    }
    void cleanup()
    {
        Globals::ResetToProcessStart();
        db.reset();
    }

    void emptyTableKeepsLists()
    {
        Globals::NumAccounts = 1;
        Globals::AccountEmailAddress = {"kept@example.org", ""};
        Globals::AccountDeleteMessage = {1, 0};
        MailStuff::ReadMailConfig();
        QCOMPARE(Globals::NumAccounts, int16_t(1));
        QCOMPARE(Globals::AccountEmailAddress, QList<QString>({"kept@example.org", ""}));
        QCOMPARE(Globals::AccountDeleteMessage, QList<int16_t>({1, 0}));
        QVERIFY(Globals::AccountRealName.isEmpty()); // never dimensioned since process start
        QCOMPARE(errlog(), QString());
    }

    void threeAccountsGiveBoundsZeroToThree()
    {
        addAccount(ann);
        addAccount(bob);
        addAccount(cat);
        MailStuff::ReadMailConfig();
        QCOMPARE(Globals::NumAccounts, int16_t(3));
        QCOMPARE(Globals::AccountRealName, QList<QString>({"Ann", "Bob", "", ""}));
        QCOMPARE(Globals::AccountUserName, QList<QString>({"ann", "bob", "cat", ""}));
        QCOMPARE(Globals::AccountPassword, QList<QString>({"a1", "", "c3", ""}));
        QCOMPARE(Globals::AccountSMTPServer, QList<QString>({"smtp.a", "smtp.b", "smtp.c", ""}));
        QCOMPARE(Globals::AccountPOPServer, QList<QString>({"pop.a", "pop.b", "pop.c", ""}));
        QCOMPARE(Globals::AccountEmailAddress, QList<QString>({"ann@a", "bob@b", "cat@c", ""}));
        QCOMPARE(Globals::AccountDeleteMessage, QList<int16_t>({1, 0, 1, 0}));
        QCOMPARE(Globals::AccountSigFile, QList<QString>({"/sig/ann.txt", "", "", ""}));
        QVERIFY(Globals::AccountsRS->isEOF());
        QCOMPARE(errlog(), QString());
    }

    void reloadRebuildsWholeLists()
    {
        addAccount(ann);
        addAccount(bob);
        addAccount(cat);
        MailStuff::ReadMailConfig();
        MailStuff::ReadMailConfig();
        QCOMPARE(Globals::AccountEmailAddress, QList<QString>({"ann@a", "bob@b", "cat@c", ""}));

        // Delete the first account: positions shift and nothing of the old load stays.
        auto rs = db->openTable("Accounts");
        rs->MoveFirst();
        rs->Delete();
        MailStuff::ReadMailConfig();
        QCOMPARE(Globals::NumAccounts, int16_t(2));
        QCOMPARE(Globals::AccountEmailAddress, QList<QString>({"bob@b", "cat@c", ""}));
        QCOMPARE(Globals::AccountSigFile, QList<QString>({"", "", ""}));

        addAccount(ann);
        MailStuff::ReadMailConfig();
        QCOMPARE(Globals::AccountEmailAddress, QList<QString>({"bob@b", "cat@c", "ann@a", ""}));
    }

    void nullServerLogsOneEntryAndLoadsTheRest()
    {
        addAccount(ann);
        Account noSmtp = bob;
        noSmtp.smtp = QString();
        addAccount(noSmtp);
        MailStuff::ReadMailConfig();
        QCOMPARE(Globals::NumAccounts, int16_t(2));
        QCOMPARE(Globals::AccountSMTPServer, QList<QString>({"smtp.a", "", ""}));
        QCOMPARE(Globals::AccountPOPServer, QList<QString>({"pop.a", "pop.b", ""}));
        QCOMPARE(Globals::AccountEmailAddress, QList<QString>({"ann@a", "bob@b", ""}));
        QCOMPARE(Globals::AccountSigFile, QList<QString>({"/sig/ann.txt", "", ""}));
        const QString log = errlog();
        QCOMPARE(log.count("Module: "), 1);
        QVERIFY(log.contains("Module: MailStuff.ReadMailConfig\r\n"));
        QVERIFY(log.contains("Err.#: 94\r\n"));
    }
};

const TestAccountList::Account TestAccountList::ann{"Ann", "ann", "a1", "smtp.a", "pop.a", "ann@a", 1, "/sig/ann.txt"};
const TestAccountList::Account TestAccountList::bob{"Bob", "bob", "", "smtp.b", "pop.b", "bob@b", 0, ""};
const TestAccountList::Account TestAccountList::cat{"", "cat", "c3", "smtp.c", "pop.c", "cat@c", 1, ""};

QUILLET_TEST_MAIN(TestAccountList)
#include "tst_accountlist.moc"
