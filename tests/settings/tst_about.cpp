// The about box: its texts, the support message written into the compose window and
// the web page.
#include "TestMain.h"
#include "SettingsSupport.h"
#include "ScriptedDialogs.h"

#include "app/MailStuff.h"
#include "compose/frmNewMail.h"
#include "platform/dialup/ScriptedPhoneBook.h"
#include "settings/frmAbout.h"
#include "settings/frmProgOptions.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>

using namespace SettingsTest;
using TestSupport::ScriptedDialogs;

namespace {

// Holds the targets passed to recordOpen in the order of the calls. init() empties it before each
// test, so a test can compare the whole list and would also notice a second opening.
QStringList g_opened;
void recordOpen(const QString& target) { g_opened << target; }

} // namespace

// The tests share no user: each makes its own, logs in and takes the windows from Forms.
// ScriptedDialogs is created before the log-in, so it is in place before the first message box
// could come up.
class TestAbout : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        SettingsTest::startCase();
        g_opened.clear();
        // With the hook set, a click on the web address ends up in g_opened, where the exact
        // target can be compared.
        MailStuff::setShellOpenHook(recordOpen);
    }
    void cleanup()
    {
        // The hook outlives the test object's methods, so it is taken out before the case is
        // closed down.
        MailStuff::setShellOpenHook(nullptr);
        SettingsTest::endCase();
    }

    void textsAndWebPage()
    {
        makeUser(accounts(1));
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        // QVERIFY leaves the test function when it fails, so w is not dereferenced below after a
        // failed log-in.
        QVERIFY(w);
        w->mnuAbout->trigger();
        QVERIFY(Forms::isLoaded<frmAbout>());
        frmAbout* a = Forms::get<frmAbout>();
        QVERIFY(a->isVisible());
        QCOMPARE(a->windowTitle(), QString("About Harrowin"));
        QCOMPARE(a->Label1->text(), QString("QUILLET"));
        QCOMPARE(a->Label4->text(), QString("Tarnel Edition"));
        QCOMPARE(a->Label2->text(), QString("Zentravia"));
        QCOMPARE(a->lblVersion->text(), QString("Version 1.0.48"));
        QCOMPARE(a->lblTechSupport->text(), QString("For Technical Support:"));
        QCOMPARE(a->lblUpdates->text(), QString("For Updates and other info:"));
        // Our own addresses, on a reserved example domain unless the installation sets them.
        QCOMPARE(a->cmdEmailQuillet->text(), QString("support@quillet.example.org"));
        QCOMPARE(a->Command1->text(), QString("https://quillet.example.org/"));

        QTest::mouseClick(a->Command1, Qt::LeftButton);
        QCOMPARE(g_opened, QStringList{"https://quillet.example.org/"});
        QVERIFY(a->isVisible()); // the box stays open
        QTest::keyClick(a, Qt::Key_Return); // OK
        QVERIFY(!Forms::isLoaded<frmAbout>());
        QVERIFY(dialogs.shown.isEmpty());
    }

    void addressesAreInstallationSettings()
    {
        {
            // The inner block matters: QSettings writes its values out when it is destroyed, so
            // the ini file is complete before logIn() starts the program. The part of the key
            // before the slash becomes the section name in the file.
            QSettings ini(App::programFile("quillet.ini"), QSettings::IniFormat);
            ini.setValue("Program/SupportAddress", "help@mail.example.net");
            ini.setValue("Program/HomePage", "https://www.example.net/quillet");
        }
        makeUser(accounts(1));
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        w->mnuAbout->trigger();
        frmAbout* a = Forms::get<frmAbout>();
        QCOMPARE(a->cmdEmailQuillet->text(), QString("help@mail.example.net"));
        QTest::mouseClick(a->Command1, Qt::LeftButton);
        QCOMPARE(g_opened, QStringList{"https://www.example.net/quillet"});
        // The click on the web address left the box open, so the pointer is still good for this
        // second button. The recipient must come from the same setting as the button's text.
        QTest::mouseClick(a->cmdEmailQuillet, Qt::LeftButton);
        QCOMPARE(Forms::get<frmNewMail>()->txtSendTo->text(), QString("help@mail.example.net"));
    }

    void supportMessageReplacesThreeBoxesOfAnOpenComposeWindow()
    {
        makeUser(accounts(2));
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmNewMail* compose = Forms::show<frmNewMail>();
        compose->txtSendTo->setText("friend@example.net");
        compose->txtCC->setText("cc@example.net");
        compose->txtSubject->setText("Half written");
        compose->txtBody->setPlainText("Dear friend,\nso far");
        compose->lblAttachments->setText("photo.jpg");
        // Picks a row other than the first where there is one, so that a reset to the first
        // account would show. With two rows the result is 1; with a single row the current choice
        // stays.
        const int account = compose->cmbAccountSelect->count() > 1 ? 1 : compose->cmbAccountSelect->currentIndex();
        compose->cmbAccountSelect->setCurrentIndex(account);

        w->mnuAbout->trigger();
        frmAbout* a = Forms::get<frmAbout>();
        QTest::mouseClick(a->cmdEmailQuillet, Qt::LeftButton);
        QVERIFY(!Forms::isLoaded<frmAbout>());
        // Comparing the pointers shows that the open window was reused and not replaced by a new
        // one.
        QCOMPARE(Forms::get<frmNewMail>(), compose);
        QVERIFY(compose->isVisible());
        QCOMPARE(compose->txtSubject->text(), QString("Quillet Customer Report"));
        QCOMPARE(compose->txtSendTo->text(), QString("support@quillet.example.org"));
        // One line, the program title and the version, ended by a line break.
        const QStringList lines = compose->txtBody->toPlainText().split('\n');
        // Splitting at the line break leaves an empty last entry when the text ends with one. Two
        // entries therefore mean one line of text and exactly one break; the half-written letter
        // is gone.
        QCOMPARE(lines, QStringList({"Quillet Tarnel Edition Version 1.0.48", ""}));
        QCOMPARE(compose->txtCC->text(), QString("cc@example.net"));
        QCOMPARE(compose->lblAttachments->text(), QString("photo.jpg"));
        QCOMPARE(compose->cmbAccountSelect->currentIndex(), account);
    }

    void supportMessageOpensTheComposeWindow()
    {
        makeUser(accounts(1));
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        // Makes sure that the window found after the click was loaded by the click.
        QVERIFY(!Forms::isLoaded<frmNewMail>());
        w->mnuAbout->trigger();
        QTest::mouseClick(Forms::get<frmAbout>()->cmdEmailQuillet, Qt::LeftButton);
        QVERIFY(Forms::isLoaded<frmNewMail>());
        frmNewMail* compose = Forms::get<frmNewMail>();
        QVERIFY(compose->isVisible());
        QCOMPARE(compose->txtSubject->text(), QString("Quillet Customer Report"));
    }

    void composeMenusOpenTheSettingsWindows()
    {
        makeUser(accounts(1));
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmNewMail* compose = Forms::show<frmNewMail>();
        compose->mnuHelpAbout->trigger();
        QVERIFY(Forms::isLoaded<frmAbout>());
        QVERIFY(Forms::get<frmAbout>()->isVisible());
        // The about box is still loaded at this point, so the options window has to open beside
        // it.
        compose->mnuGeneral->trigger();
        QVERIFY(Forms::isLoaded<frmProgOptions>());
        QVERIFY(Forms::get<frmProgOptions>()->isVisible());
    }

    void screenshot()
    {
        // QSKIP leaves the function, so without the variable no user is made and no log-in takes
        // place.
        if (qEnvironmentVariableIsEmpty("QUILLET_SCREENSHOT_DIR"))
            QSKIP("screenshots are taken under a real display only");
        makeUser(accounts(1));
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        w->mnuAbout->trigger();
        SettingsTest::screenshot(Forms::get<frmAbout>(), "about");
    }
};

// The class with Q_OBJECT is defined in a source file and not in a header, so the generated moc
// code has to be included below it.
QUILLET_TEST_MAIN(TestAbout)
#include "tst_about.moc"
