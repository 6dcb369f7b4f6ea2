// The program on a desktop with a window manager (run by run-under-wm.sh on Xvfb
// with openbox): the main window opens maximised, message boxes show their whole
// title. Screenshots of the whole screen go to $QUILLET_SCREENSHOT_DIR when set.
#include "LoginFixture.h"
#include "MailStoreFixture.h"
#include "TestMain.h"
#include "app/AppEnd.h"
#include "base/ProgramDir.h"
#include "login/frmLicense.h"
#include "mainwin/frmMain.h"
#include "platform/dialogs/Dialogs.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QPlainTextEdit>
#include <QTimer>
#include <QtTest>

namespace {

const char* kUser = "Desk";
const char* kPassword = "pw1";

void screenshot(const QString& name)
{
    if (const QString dir = qEnvironmentVariable("QUILLET_SCREENSHOT_DIR"); !dir.isEmpty())
        QGuiApplication::primaryScreen()->grabWindow(0).save(dir + "/" + name + ".png");
}

// The window's frame covers the screen's work area, as the window manager drew it
// (a maximised frame may reach a few pixels beyond it).
bool fillsWorkArea(QWidget* w)
{
    const QRect avail = w->screen()->availableGeometry();
    const QRect frame = w->frameGeometry();
    return frame.width() >= avail.width() - 2 && frame.height() >= avail.height() - 2;
}

} // namespace

class TestDesktop : public QObject {
    Q_OBJECT

private slots:
    void init() { TestSupport::startCase(); }
    void cleanup() { TestSupport::endCase(); }

    void mainWindowOpensMaximised()
    {
        QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
        TestSupport::loadLoginWindow();
        TestSupport::makeMailDatabase(App::programFile("desk.qdt"), kPassword);
        TestSupport::addLoginRow(kUser, kPassword, 0, "desk.qdt", TestSupport::loginDate());
        frmMain* m = TestSupport::logIn(kUser, kPassword, 5000);
        QVERIFY(m);
        QVERIFY(QTest::qWaitForWindowExposed(m));
        const bool filled = QTest::qWaitFor([&] { return fillsWorkArea(m); }, 5000);
        screenshot("desktop-main");
        QVERIFY2(filled, qPrintable(QString("frame %1x%2, work area %3x%4")
                                        .arg(m->frameGeometry().width())
                                        .arg(m->frameGeometry().height())
                                        .arg(m->screen()->availableGeometry().width())
                                        .arg(m->screen()->availableGeometry().height())));
        QVERIFY(m->isMaximized());

        // The help file as the program shows it.
        m->ShowHelpTopics();
        QWidget* help = nullptr;
        QVERIFY(QTest::qWaitFor([&] {
            help = m->findChild<QWidget*>("HelpWindow");
            return help && help->isVisible();
        }, 5000));
        QCOMPARE(help->windowTitle(), QString("Quillet Help"));
        QTest::qWait(300);
        screenshot("desktop-help");
    }

    void messageBoxIsAsWideAsItsTitle_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        QTest::newRow("short text, program title") << "Done." << QString::fromLatin1(App::ProgramTitle);
        QTest::newRow("short text, long title") << "OK" << "Quillet Tarnel Edition - Address Book, New Entry";
    }

    void messageBoxIsAsWideAsItsTitle()
    {
        QFETCH(QString, text);
        QFETCH(QString, title);
        // The real message box of the program, answered by a timer once it is up.
        int frameWidth = -1, labelSpace = -1;
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QTest::qWait(300); // the window manager draws its frame
            frameWidth = box->frameGeometry().width();
            // What the window manager needs besides the title: its buttons and margins.
            labelSpace = frameWidth - (box->frameGeometry().width() - box->width()) - 4 * 24;
            screenshot(QString("desktop-msgbox-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
            box->accept();
        });
        Dialogs::msgBox(text, Dialogs::vbOKOnly, title);
        QVERIFY(frameWidth > 0);
        QFont titleFont = QApplication::font();
        titleFont.setBold(true);
        const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(title);
        QVERIFY2(labelSpace >= titleWidth, qPrintable(QString("%1 for a title of %2").arg(labelSpace).arg(titleWidth)));
    }

    void licenceWindowOnTheDesktop()
    {
        frmLicense* w = Forms::get<frmLicense>();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QTest::qWait(300);
        screenshot("desktop-licence");
        QCOMPARE(w->Text1->horizontalScrollBar()->maximum(), 0);
    }
};

QUILLET_TEST_MAIN(TestDesktop)
#include "tst_desktop.moc"
