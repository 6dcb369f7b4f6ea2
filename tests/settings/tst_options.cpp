// The options window and the start-up's way into it, through the real windows after
// a real log-in.
#include "TestMain.h"
#include "SettingsSupport.h"
#include "ScriptedDialogs.h"

#include "platform/dialup/ScriptedPhoneBook.h"
#include "settings/frmProgOptions.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>

using namespace SettingsTest;
using TestSupport::ScriptedDialogs;

namespace {

// Goes through the menu action, as a user would, then fetches the form that the action showed.
// Save and Cancel unload the form, so a test that opens the window again must take the new return
// value and drop its old pointer.
frmProgOptions* openOptions(frmMain* w)
{
    w->mnuGeneral->trigger();
    return Forms::get<frmProgOptions>();
}

// Rows come out in ascending order, whatever order they were selected in, so the expected lists
// must be written ascending too. Nothing selected gives an empty list.
QList<int> selectedRows(QListWidget* l)
{
    QList<int> out;
    for (int i = 0; i < l->count(); ++i)
        if (l->item(i)->isSelected())
            out << i;
    return out;
}

// The item's rectangle is in viewport coordinates, so the click goes to the viewport and not to
// the list widget. Ctrl is the default because it adds a row to the selection: a plain click on
// row 3 after row 1 would leave row 3 alone selected. The row must exist, as the item is not
// checked for null.
void clickRow(QListWidget* l, int row, Qt::KeyboardModifiers mods = Qt::ControlModifier)
{
    QTest::mouseClick(l->viewport(), Qt::LeftButton, mods, l->visualItemRect(l->item(row)).center());
}

} // namespace

// Cases for loading, live changes, saving and leaving the options window. Most follow one pattern:
// makeUser stores a Config row, logIn runs the start-up on it, openOptions loads the window, and
// the checks compare the controls, the values in Globals and the stored row. Globals and Config
// are checked apart because some controls change memory at once while the row waits for Save. A
// failed QVERIFY or QCOMPARE returns from the case, so later lines may rely on earlier checks.
class TestOptions : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before every case and again before every data row, so each row of a table
    // makes its own user and log-in.
    void init()
    {
        SettingsTest::startCase();
    }
    // Runs after a case even when a check in it has failed and returned early.
    void cleanup()
    {
        SettingsTest::endCase();
    }

    // Tabs count from 0 but the frames from 1: tab 0 shows freOptions[1] and tab 1 shows
    // freOptions[2]. Both frames are checked after the first switch, so a frame left visible
    // behind the other is caught.
    void windowAndTabs()
    {
        makeUser(accounts(1));
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmProgOptions* o = openOptions(w);
        QVERIFY(o->isVisible());
        QCOMPARE(o->windowTitle(), QString("Quillet Options"));
        QCOMPARE(o->TabStrip1->tabText(0), QString("Start Up"));
        QCOMPARE(o->TabStrip1->tabToolTip(0), QString("Strat Up Defaults"));
        QCOMPARE(o->TabStrip1->tabText(1), QString("General"));
        QCOMPARE(o->TabStrip1->tabToolTip(1), QString("General Options"));
        QVERIFY(o->freOptions[1]->isVisible());
        QVERIFY(!o->freOptions[2]->isVisible());
        QTest::mouseClick(o->TabStrip1, Qt::LeftButton, {}, o->TabStrip1->tabRect(1).center());
        QVERIFY(!o->freOptions[1]->isVisible());
        QVERIFY(o->freOptions[2]->isVisible());
        QCOMPARE(o->freOptions[2]->title(), QString("General Options"));
        QTest::mouseClick(o->TabStrip1, Qt::LeftButton, {}, o->TabStrip1->tabRect(0).center());
        QVERIFY(o->freOptions[1]->isVisible());
        // Shown again while open, it only comes to the front.
        o->lstAccountSelect->item(0)->setSelected(true);
        // The selection made just before is not saved, so it serves as a marker: loading the
        // controls from Config again would clear it.
        w->mnuGeneral->trigger();
        QCOMPARE(Forms::get<frmProgOptions>(), o);
        QVERIFY(o->lstAccountSelect->item(0)->isSelected());
        QVERIFY(dialogs.shown.isEmpty());
    }

    // Selected holds zero-based row numbers, each after an "r", so "r0r2" stands for rows 0 and 2.
    void loadsDefaultMailboxes_data()
    {
        QTest::addColumn<int>("accountCount");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QList<int>>("rows");
        QTest::newRow("r0r2") << 3 << "r0r2" << QList<int>{0, 2};
        // A two-digit row must be read whole. Reading one digit after the "r" would select row 1
        // instead of row 12.
        QTest::newRow("r12 of 13") << 13 << "r12" << QList<int>{12};
        // Three accounts give rows 0 to 2, so 3 and 7 match nothing and are passed over without an
        // error.
        QTest::newRow("beyond the list") << 3 << "r3r7" << QList<int>{};
        QTest::newRow("empty") << 2 << "" << QList<int>{};
    }
    void loadsDefaultMailboxes()
    {
        QFETCH(int, accountCount);
        QFETCH(QString, selected);
        QFETCH(QList<int>, rows);
        makeUser(accounts(accountCount), [&](Db::Recordset& c) {
            c.setField("Selected", selected);
            // The total is the number of "r" marks: 2 for "r0r2", 0 for the empty string. For
            // "r3r7" it is still 2, so the stored total can be larger than the number of rows that
            // end up selected.
            c.setField("MailBoxTotal", int(selected.count('r')));
        });
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmProgOptions* o = openOptions(w);
        QCOMPARE(o->lstAccountSelect->count(), accountCount);
        QCOMPARE(o->lstAccountSelect->item(accountCount - 1)->text(),
                 QString("a%1@example.org").arg(accountCount - 1));
        QCOMPARE(selectedRows(o->lstAccountSelect), rows);
        QCOMPARE(o->cmbAccountToSend->count(), accountCount);
    }

    // LastFolder counts from 1 and the combo box from 0, so a stored 2 selects row 1. A 9, past
    // the last folder, leaves the combo box with no selection (-1) and does not fall back to a
    // neighbouring folder.
    void loadsFoldersSenderAndBoxes_data()
    {
        QTest::addColumn<int>("lastFolder");
        QTest::addColumn<int>("folderRow");
        QTest::newRow("second folder") << 2 << 1;
        QTest::newRow("beyond the tree") << 9 << -1;
    }
    void loadsFoldersSenderAndBoxes()
    {
        QFETCH(int, lastFolder);
        QFETCH(int, folderRow);
        makeUser(accounts(3), [&](Db::Recordset& c) {
            c.setField("LastFolder", lastFolder);
            c.setField("DefaultSend", QString("a1@example.org"));
            c.setField("QuoteReply", 1);
            // The one box stored as 0 among those stored as 1, so that loading which ticked
            // everything would fail.
            c.setField("NoDuplicates", 0);
            c.setField("Disconnect", 1);
            c.setField("CheckOnStart", 1);
            c.setField("PlayWave", 1);
            c.setField("WavePath", QString("/snd/bell.wav"));
        });
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmProgOptions* o = openOptions(w);
        QStringList folders;
        for (int i = 0; i < o->cmbFolders->count(); ++i)
            folders << o->cmbFolders->itemText(i);
        // Names and order must both match the main window's tree, because LastFolder is stored as
        // a position and not as a name.
        QCOMPARE(folders, treeNodes(w));
        QCOMPARE(o->cmbFolders->currentIndex(), folderRow);
        QCOMPARE(o->cmbAccountToSend->currentText(), QString("a1@example.org"));
        QVERIFY(o->chkShowReply->isChecked());
        QVERIFY(!o->chkNoDupes->isChecked());
        QVERIFY(o->chkDisconnect->isChecked());
        QVERIFY(o->chkCheckStart->isChecked());
        QVERIFY(o->chkWaveFile->isChecked());
        QVERIFY(o->txtWaveFile->isEnabled());
        QVERIFY(o->cmdWaveFile->isEnabled());
        QCOMPARE(o->txtWaveFile->text(), QString("/snd/bell.wav"));
        QVERIFY(o->chkNetwork->isChecked());
        // The dial-up list is enabled just when the network box is unticked; saveWritesEveryField
        // has the opposite state.
        QVERIFY(!o->cmbRasBook->isEnabled());
        // Unticking the sound disables its file controls.
        QTest::mouseClick(o->TabStrip1, Qt::LeftButton, {}, o->TabStrip1->tabRect(1).center());
        tick(o->chkWaveFile);
        QVERIFY(!o->txtWaveFile->isEnabled());
        QVERIFY(!o->lblWaveFile->isEnabled());
        QVERIFY(!o->cmdWaveFile->isEnabled());
    }

    // The accounts are a0 and a1, and the stored address differs from the second by its capital
    // letter alone. The match is case-sensitive, so no sender is selected.
    void sendingAccountMatchesExactly()
    {
        makeUser(accounts(2), [](Db::Recordset& c) { c.setField("DefaultSend", QString("A1@example.org")); });
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmProgOptions* o = openOptions(w);
        QCOMPARE(o->cmbAccountToSend->currentIndex(), -1);
    }

    // The tick and the number act on Globals::CheckInterval and on the main window's Timer2 at
    // once, without Save. The steps build on each other: the text left in the box by one step is
    // the starting point of the next.
    void periodicCheckActsAtOnce()
    {
        makeUser(accounts(1));
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmProgOptions* o = openOptions(w);
        QTest::mouseClick(o->TabStrip1, Qt::LeftButton, {}, o->TabStrip1->tabRect(1).center());
        // CheckInterval 0: unticked, the box disabled and showing 0.
        QVERIFY(!o->chkCheckInterval->isChecked());
        QVERIFY(!o->txtCheckInterval->isEnabled());
        QCOMPARE(o->txtCheckInterval->text(), QString("0"));
        QVERIFY(!w->Timer2->isActive());

        tick(o->chkCheckInterval);
        QVERIFY(o->txtCheckInterval->isEnabled());
        // The timer follows the tick and not the number: it is active here although the interval
        // is still 0.
        QVERIFY(w->Timer2->isActive());
        QCOMPARE(Globals::CheckInterval, int16_t(0));

        // Digits and Backspace only.
        o->txtCheckInterval->clear();
        // The "x" and the "-" are dropped as they are typed, which leaves 15. Backspace then gives
        // 1, and a second one an empty box, which counts as 0 and does not keep the last number.
        QTest::keyClicks(o->txtCheckInterval, "1x5-");
        QCOMPARE(o->txtCheckInterval->text(), QString("15"));
        QCOMPARE(Globals::CheckInterval, int16_t(15));
        QTest::keyClick(o->txtCheckInterval, Qt::Key_Backspace);
        QCOMPARE(Globals::CheckInterval, int16_t(1));
        QTest::keyClick(o->txtCheckInterval, Qt::Key_Backspace);
        QCOMPARE(o->txtCheckInterval->text(), QString());
        QCOMPARE(Globals::CheckInterval, int16_t(0));

        // Unticking switches the timer off; ticking again takes the box's number.
        QTest::keyClicks(o->txtCheckInterval, "30");
        // Unticking sets the interval in memory to 0 but leaves 30 in the disabled box, which is
        // where the next tick gets it from.
        tick(o->chkCheckInterval);
        QVERIFY(!w->Timer2->isActive());
        QCOMPARE(Globals::CheckInterval, int16_t(0));
        QVERIFY(!o->txtCheckInterval->isEnabled());
        tick(o->chkCheckInterval);
        QCOMPARE(Globals::CheckInterval, int16_t(30));
        QVERIFY(w->Timer2->isActive());

        // Cancel keeps the interval in memory, not in Config.
        QTest::mouseClick(o->cmdCancel, Qt::LeftButton);
        // The form behind the pointer is unloaded now, so the pointer is assigned anew before its
        // next use.
        QVERIFY(!Forms::isLoaded<frmProgOptions>());
        QCOMPARE(Globals::CheckInterval, int16_t(30));
        QCOMPARE(configValue("CheckInterval").toInt(), 0);
        QVERIFY(w->Timer2->isActive());
        // Opened again, the stored value comes back.
        o = openOptions(w);
        QCOMPARE(Globals::CheckInterval, int16_t(0));
        QVERIFY(dialogs.shown.isEmpty());
    }

    // The interval is a signed 16-bit number, so 32767 is the ceiling and larger input is cut to
    // it, not wrapped: 32768 would otherwise become -32768.
    void intervalStaysAShortCount_data()
    {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("interval");
        QTest::newRow("largest") << "32767" << "32767" << 32767;
        QTest::newRow("above") << "32768" << "32767" << 32767;
        // Twenty nines do not fit a 64-bit integer either, so the limit must hold even where a
        // plain conversion of the text would fail.
        QTest::newRow("many digits") << "99999999999999999999" << "32767" << 32767;
        QTest::newRow("letters among digits") << "1a2" << "12" << 12;
        // With the letters removed nothing is left, and an empty box means 0.
        QTest::newRow("no digits") << "ten" << "" << 0;
    }
    void intervalStaysAShortCount()
    {
        QFETCH(QString, pasted);
        QFETCH(QString, shown);
        QFETCH(int, interval);
        // 5 differs from every expected interval in the table, so a paste that was ignored cannot
        // pass.
        makeUser(accounts(1), [](Db::Recordset& c) { c.setField("CheckInterval", 5); });
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmProgOptions* o = openOptions(w);
        // A stored interval ticks the box and switches the timer on at loading.
        QVERIFY(o->chkCheckInterval->isChecked());
        QVERIFY(w->Timer2->isActive());
        QCOMPARE(o->txtCheckInterval->text(), QString("5"));
        // setText sends no key events, so this reaches the cleaning of the whole text and not a
        // filter on single keys. The box itself is rewritten: 32768 pasted shows as 32767.
        o->txtCheckInterval->setText(pasted);
        QCOMPARE(o->txtCheckInterval->text(), shown);
        QCOMPARE(int(Globals::CheckInterval), interval);
        QTest::mouseClick(o->cmdDone, Qt::LeftButton);
        QCOMPARE(configValue("CheckInterval").toInt(), interval);
    }

    // Save writes the whole row. Some fields are changed through their controls; others, such as
    // FontSize, WordWrap, MaxAccounts, CloseStatus and BrowserPath, are not touched here and must
    // come back with the values stored at the start.
    void saveWritesEveryField()
    {
        // Has to come before the log-in: without dial-up networking the start-up would set Network
        // to 1 in memory.
        ScriptedPhoneBook::instance().setAvailable(true);
        ScriptedPhoneBook::instance().setEntries({"Home", "Work"});
        makeUser(accounts(4), [](Db::Recordset& c) {
            c.setField("Network", 0);
            c.setField("Dialup", QString("Work"));
            c.setField("FontSize", 3);
            c.setField("WordWrap", 0);
            c.setField("MaxAccounts", 4);
            c.setField("CloseStatus", 1);
            c.setField("BrowserPath", QString("https://browser.example.org/"));
            c.setField("QuoteReply", 0);
            c.setField("NoDuplicates", 1);
        });
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmProgOptions* o = openOptions(w);
        QStringList ras;
        for (int i = 0; i < o->cmbRasBook->count(); ++i)
            ras << o->cmbRasBook->itemText(i);
        // Manual Select is a row of the window's own, added after the phone book's entries.
        QCOMPARE(ras, QStringList({"Home", "Work", "Manual Select"}));
        QCOMPARE(o->cmbRasBook->currentText(), QString("Work"));
        QVERIFY(!o->chkNetwork->isChecked());
        QVERIFY(o->cmbRasBook->isEnabled());

        // Row 2 is saved as LastFolder 3, the reverse of the shift made on loading.
        o->cmbFolders->setCurrentIndex(2);
        // Two Ctrl clicks add up to rows 1 and 3, which Save joins to "r1r3" with a MailBoxTotal
        // of 2.
        clickRow(o->lstAccountSelect, 1);
        clickRow(o->lstAccountSelect, 3);
        o->cmbAccountToSend->setCurrentIndex(2);
        o->cmbRasBook->setCurrentIndex(2); // Manual Select
        QTest::mouseClick(o->TabStrip1, Qt::LeftButton, {}, o->TabStrip1->tabRect(1).center());
        // tick flips a box. NoDuplicates was stored as 1, so its tick below switches it off, while
        // the other boxes go from 0 to 1.
        tick(o->chkShowReply);
        tick(o->chkCheckStart);
        tick(o->chkWaveFile);
        o->txtWaveFile->setText("/snd/ding.wav");
        tick(o->chkDisconnect);
        tick(o->chkNoDupes);
        QTest::keyClick(o, Qt::Key_Return); // Enter presses Save

        QVERIFY(!Forms::isLoaded<frmProgOptions>());
        // Dialup is expected to be empty: Manual Select is saved as no entry at all, not as its
        // caption, although Work was stored before.
        const QList<QPair<QString, QVariant>> expected = {
            {"LastFolder", 3},       {"QuoteReply", 1},          {"DefaultSend", "a2@example.org"},
            {"MailBoxTotal", 2},     {"Selected", "r1r3"},        {"CheckInterval", 0},
            {"FontSize", 3},         {"WordWrap", 0},             {"PlayWave", 1},
            {"WavePath", "/snd/ding.wav"}, {"BrowserPath", "https://browser.example.org/"},
            {"CheckOnStart", 1},     {"Network", 0},              {"Dialup", ""},
            {"MaxAccounts", 4},      {"CloseStatus", 1},          {"Disconnect", 1},
            {"NoDuplicates", 0}};
        // Compared as text, so that a number matches whatever integer type the database hands
        // back, and a null Dialup matches the empty string.
        for (const auto& [field, value] : expected)
            QVERIFY2(configValue(field).toString() == value.toString(),
                     qPrintable(field + ": " + configValue(field).toString()));
        QCOMPARE(Globals::MailBoxTotal, int16_t(2));
        // The unused places are filled with 0, which is also the number of the first account.
        // MailBoxTotal is therefore needed to tell how many leading entries count, here 2.
        QCOMPARE(Globals::SelectedAccounts, (QList<int16_t>{1, 3, 0, 0, 0}));
        QCOMPARE(Globals::DefaultSend, QString("a2@example.org"));
        QCOMPARE(Globals::Dialup, QString());
        QCOMPARE(Globals::WavePath, QString("/snd/ding.wav"));
        QCOMPARE(Globals::QuoteReply, int16_t(1));
        QCOMPARE(Globals::NoDuplicates, int16_t(0));
        QVERIFY(dialogs.shown.isEmpty());
    }

    // The dial-up box is editable, and Save takes its text even when it matches no row of the
    // list.
    void typedDialupEntryIsStoredAsTyped()
    {
        ScriptedPhoneBook::instance().setAvailable(true);
        ScriptedPhoneBook::instance().setEntries({"Home"});
        makeUser(accounts(1), [](Db::Recordset& c) { c.setField("Network", 0); });
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmProgOptions* o = openOptions(w);
        QCOMPARE(o->cmbRasBook->currentIndex(), -1); // no Dialup stored
        o->cmbRasBook->lineEdit()->clear();
        QTest::keyClicks(o->cmbRasBook->lineEdit(), "Office");
        // With one account, selecting all gives row 0, stored as "r0".
        QTest::mouseClick(o->cmdSelectAll, Qt::LeftButton);
        QTest::mouseClick(o->cmdDone, Qt::LeftButton);
        QCOMPARE(configValue("Dialup").toString(), QString("Office"));
        QCOMPARE(configValue("Selected").toString(), QString("r0"));
    }

    // Opening the window reads Network from Config again and so overwrites the value set by the
    // start-up: memory goes from 1 back to the stored 0.
    void withoutDialupNetworkComesBackFromConfig()
    {
        // Dial-up networking is missing: the start-up sets Network 1 in memory only.
        makeUser(accounts(1), [](Db::Recordset& c) { c.setField("Network", 0); });
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        QCOMPARE(Globals::Network, int16_t(1));
        frmProgOptions* o = openOptions(w);
        QCOMPARE(Globals::Network, int16_t(0));
        QVERIFY(!o->chkNetwork->isChecked());
        // With no phone book to read, the list still offers its own row.
        QCOMPARE(o->cmbRasBook->count(), 1);
        QCOMPARE(o->cmbRasBook->itemText(0), QString("Manual Select"));
        tick(o->chkNetwork);
        QVERIFY(!o->cmbRasBook->isEnabled());
    }

    // The row is removed after the log-in, because the start-up has to read it first. The window
    // must then open without a row to load from, and Save must add one.
    void withoutConfigRow()
    {
        makeUser(accounts(2), [](Db::Recordset& c) {
            c.setField("Selected", QString("r1"));
            c.setField("MailBoxTotal", 1);
            c.setField("Disconnect", 1);
        });
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        Globals::ConfigRS->MoveFirst();
        Globals::ConfigRS->Delete();
        // Set by hand after the deletion, so a ticked reply box can have come from memory and not
        // from the row.
        Globals::QuoteReply = 1;
        frmProgOptions* o = openOptions(w);
        QVERIFY(o->chkShowReply->isChecked()); // the value in memory
        // The first folder is the default here, unlike a LastFolder beyond the tree, which selects
        // nothing. Row 0 is then saved as LastFolder 1.
        QCOMPARE(o->cmbFolders->currentIndex(), 0);
        // The deleted row had "r1" and Disconnect 1; neither shows in the window any more.
        QCOMPARE(selectedRows(o->lstAccountSelect), QList<int>{});
        QVERIFY(!o->chkDisconnect->isChecked());
        QTest::mouseClick(o->cmdDone, Qt::LeftButton);
        QCOMPARE(Globals::ConfigRS->RecordCount(), 1);
        QCOMPARE(configValue("LastFolder").toInt(), 1);
        QCOMPARE(configValue("QuoteReply").toInt(), 1);
    }

    // The ending is compared without regard to case, so "Bell.WAV" is taken and keeps its
    // spelling, while an .mp3 is refused with a message.
    void soundFileFromBrowse_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("taken");
        QTest::newRow("capital WAV") << "/snd/Bell.WAV" << true;
        QTest::newRow("mp3") << "/snd/bell.mp3" << false;
    }
    void soundFileFromBrowse()
    {
        QFETCH(QString, chosen);
        QFETCH(bool, taken);
        makeUser(accounts(1), [](Db::Recordset& c) {
            c.setField("PlayWave", 1);
            c.setField("WavePath", QString("/snd/old.wav"));
        });
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmProgOptions* o = openOptions(w);
        QTest::mouseClick(o->TabStrip1, Qt::LeftButton, {}, o->TabStrip1->tabRect(1).center());
        // The answer must be in place before the click, as the click is what asks for the file.
        dialogs.answerFile(chosen);
        QTest::mouseClick(o->cmdWaveFile, Qt::LeftButton);
        QCOMPARE(dialogs.fileRequests.size(), 1);
        QCOMPARE(dialogs.fileRequests[0].filter, QString("Wave Files (*.wav)|*.wav"));
        // The dialog starts from the path that is in the box.
        QCOMPARE(dialogs.fileRequests[0].fileName, QString("/snd/old.wav"));
        if (taken) {
            QVERIFY(dialogs.messages().isEmpty());
            QCOMPARE(o->txtWaveFile->text(), chosen);
            // Memory takes the new path at once, before any Save.
            QCOMPARE(Globals::WavePath, chosen);
        } else {
            QCOMPARE(dialogs.messages(), QStringList{"Must be a .wav file."});
            // A refused file leaves the former path in the box.
            QCOMPARE(o->txtWaveFile->text(), QString("/snd/old.wav"));
        }
        // Esc leaves as Cancel: the chosen sound plays until the window is opened again.
        QTest::keyClick(o, Qt::Key_Escape);
        QVERIFY(!Forms::isLoaded<frmProgOptions>());
        QCOMPARE(Globals::WavePath, taken ? chosen : QString("/snd/old.wav"));
        QCOMPARE(configValue("WavePath").toString(), QString("/snd/old.wav"));
        // A cancelled dialog says nothing.
        o = openOptions(w);
        // Drops what the first dialog recorded, so the message from the .mp3 row is not counted
        // against the cancelled one.
        dialogs.clear();
        dialogs.cancelFile();
        QTest::mouseClick(o->cmdWaveFile, Qt::LeftButton);
        QVERIFY(dialogs.messages().isEmpty());
        // Opening the window loaded the stored path over the chosen one, and the cancelled dialog
        // left it there.
        QCOMPARE(Globals::WavePath, QString("/snd/old.wav"));
    }

    // A null QuoteReply is enough for the start-up to report a configuration error and open the
    // options by itself; the menu is not used here. The other fields hold proper values and must
    // survive the Save that repairs the row.
    void startUpConfigurationErrorOpensTheWindow()
    {
        makeUser(accounts(2), [](Db::Recordset& c) {
            c.setField("QuoteReply", QVariant());
            c.setField("Selected", QString("r1"));
            c.setField("MailBoxTotal", 1);
            c.setField("LastFolder", 2);
        });
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        QCOMPARE(dialogs.messages(),
                 QStringList{"There is an error in the configuration settings. Check all settings and click save."});
        QVERIFY(Forms::isLoaded<frmProgOptions>());
        frmProgOptions* o = Forms::get<frmProgOptions>();
        QVERIFY(o->isVisible());
        // It lists the folders and accounts, so that Save keeps what the user had.
        QCOMPARE(o->cmbFolders->count(), 3);
        QCOMPARE(o->lstAccountSelect->count(), 2);
        QCOMPARE(selectedRows(o->lstAccountSelect), QList<int>{1});
        QTest::mouseClick(o->cmdDone, Qt::LeftButton);
        // The unticked box is written as 0 in place of the null.
        QCOMPARE(configValue("QuoteReply").toInt(), 0);
        QCOMPARE(configValue("Selected").toString(), QString("r1"));
        QCOMPARE(configValue("LastFolder").toInt(), 2);
    }

    // Pictures for the eye: their content is not checked. An empty QUILLET_SCREENSHOT_DIR counts
    // like an unset one, and the skip leaves the case before any user is made.
    void screenshots()
    {
        if (qEnvironmentVariableIsEmpty("QUILLET_SCREENSHOT_DIR"))
            QSKIP("screenshots are taken under a real display only");
        ScriptedPhoneBook::instance().setAvailable(true);
        ScriptedPhoneBook::instance().setEntries({"Home", "Work"});
        makeUser(accounts(3), [](Db::Recordset& c) {
            c.setField("Selected", QString("r0r2"));
            c.setField("MailBoxTotal", 2);
            c.setField("CheckInterval", 10);
            c.setField("PlayWave", 1);
            c.setField("DefaultSend", QString("a0@example.org"));
        });
        ScriptedDialogs dialogs;
        frmMain* w = logIn();
        QVERIFY(w);
        frmProgOptions* o = openOptions(w);
        screenshot(o, "options-startup");
        // The first picture needs the tab that is shown on opening, so the switch comes between
        // the two.
        QTest::mouseClick(o->TabStrip1, Qt::LeftButton, {}, o->TabStrip1->tabRect(1).center());
        screenshot(o, "options-general");
    }
};

// The moc include that follows is needed because the class with Q_OBJECT is declared in a source
// file and not in a header; without it the meta-object code would be missing at link time.
QUILLET_TEST_MAIN(TestOptions)
#include "tst_options.moc"
