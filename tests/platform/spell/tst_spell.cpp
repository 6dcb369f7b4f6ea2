// The spell-checking control against the system's real Hunspell dictionaries:
// which words it stops at, and what Change, Change All, Ignore, Ignore All, Add
// and Cancel do to the text box and to the user's word list.
#include "TestMain.h"

#include "Modal.h"
#include "ScriptedDialogs.h"
#include "base/ProgramDir.h"
#include "app/State.h"
#include "platform/spell/SpellControl.h"
#include "platform/spell/SpellDialog.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QComboBox>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

using namespace TestSupport;

namespace {

// Looks a dictionary up by its exact name among the installed ones. When none matches it returns
// an empty DictionaryInfo, so callers test affPath.isEmpty() to learn whether the dictionary is
// there.
Spell::DictionaryInfo systemDictionary(const QString& name)
{
    for (const Spell::DictionaryInfo& d : Spell::installedDictionaries())
        if (d.name == name)
            return d;
    return {};
}

// Collects each word the checker stops at, in text order, by searching again from the end of the
// last one found. For "first linee (secnd)" the second search begins at offset 11, just behind
// "linee".
QStringList misspelt(const QString& text, const Spell::Checker& checker)
{
    QStringList out;
    for (Spell::WordAt w = Spell::nextMisspelt(text, 0, checker); w.found();
         w = Spell::nextMisspelt(text, w.end, checker)) {
        // The end offset is exclusive. When the reported range does not hold the reported word, a
        // one-element list naming that word is returned, so the caller's comparison fails with a
        // readable reason.
        if (text.mid(w.start, w.end - w.start) != w.word)
            return {QStringLiteral("bad position for ") + w.word};
        out << w.word;
    }
    return out;
}

// A file that is missing and one that is empty both give an empty string, so tests that care about
// the difference ask QFile::exists.
QString fileText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Takes raw bytes so that a test can write text that is not UTF-8. Existing content is replaced. A
// failed QVERIFY leaves only this helper: the failure is recorded, but the calling test goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

void click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }

// The characters of the context box shown in the marked (bold) form.
QString markedInContext(QTextEdit* box)
{
    // Bold is a property of a fragment, so each block's fragments are walked and the bold ones
    // joined with nothing between them. A second marked word would therefore lengthen the result
    // and break an exact comparison.
    QString marked;
    for (QTextBlock b = box->document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().fontWeight() == QFont::Bold)
                marked += it.fragment().text();
    return marked;
}

// Runs the test's steps in the dialog; a step that fails leaves it, and the
// dialog is then closed so the check does not wait for a user.
template <class T> void inDialog(std::function<void(T*)> steps)
{
    // Only registers the steps, so it has to be called before the code that opens the dialog. The
    // steps are captured by value because they run after this function has returned.
    onModal<T>([steps](T* d) {
        steps(d);
        // Steps that ran to the end have often closed the dialog already, by Cancel or by handling
        // the last word. Only one that is still showing is rejected.
        if (d->isVisible())
            d->reject();
    });
}

// Picks a suggestion the way a user does, with a mouse click at the middle of its row. The click
// goes to the viewport because that is the widget that receives mouse events in an item view. The
// row's text must match exactly.
void clickSuggestion(QListWidget* list, const QString& text)
{
    const auto items = list->findItems(text, Qt::MatchExactly);
    // Also keeps items.first() from being called on an empty list.
    QVERIFY2(!items.isEmpty(), qPrintable(text + " not suggested"));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(items.first()).center());
}

} // namespace

class TestSpell : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void wordsStoppedAt_data();
    void wordsStoppedAt();
    void dictionaryInItsOwnEncoding();
    void installedPairsOnly();

    void changeIgnoreAllAndAddAsAUserSeesThem();
    void changeAllAndIgnore();
    void cancelKeepsWhatWasChanged();
    void cleanTextShowsNoDialog();
    void richTextBoxAndSelection();
    void wordListIsPerUser();
    void optionsChooseAnotherDictionary();
    void largeTextDoesNotBlock();

private:
    // Made anew in init() and dropped in cleanup(), so messages recorded in one test cannot show
    // up in the next.
    std::unique_ptr<ScriptedDialogs> dialogs_;
};

// Runs before each test, and before each data row, so that word lists, settings and recorded
// dialogs start from the same state.
void TestSpell::init()
{
    freshProgramDir();
    Globals::ResetToProcessStart();
    dialogs_ = std::make_unique<ScriptedDialogs>();
    unexpectedModals().clear();
}

void TestSpell::cleanup()
{
    QVERIFY2(unexpectedModals().isEmpty(), qPrintable(unexpectedModals().join(", ")));
    QVERIFY(dialogs_->verify());
    dialogs_.reset();
    // Hooks still waiting are counted before they are cleared. With the order reversed, the
    // comparison would pass even when a test set up steps for a dialog that never opened.
    QCOMPARE(Forms::pendingModalHooks(), 0);
    Forms::clearModalHooks();
}

// The column names must be the ones wordsStoppedAt() fetches; QFETCH looks them up by name at run
// time.
void TestSpell::wordsStoppedAt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("three misspellings")
        << "Thiss is a sentense with one mispelled word." << QStringList{"Thiss", "sentense", "mispelled"};
    QTest::newRow("clean") << "The quick brown fox jumps over the lazy dog." << QStringList{};
    // Covers both the plain apostrophe and the typographic one (U+2019). Splitting at either would
    // leave pieces such as "Don" and "t" to be checked.
    QTest::newRow("apostrophes and capitals")
        << "Don't worry, it\u2019s fine. HELLO Paris." << QStringList{};
    QTest::newRow("addresses are passed over")
        << "Write to ann@exmple.org or see https://www.exmple.org/pth and www.qwzx.com now." << QStringList{};
    QTest::newRow("words with digits are passed over") << "Order x86 and qwz42 today." << QStringList{};
    // The expected words come without their brackets, quotes or ellipsis, and a line break, tab or
    // run of blanks only separates words.
    QTest::newRow("line breaks and punctuation")
        << "first linee\r\n\n  (secnd) \"thrid\"\u2026\tlast" << QStringList{"linee", "secnd", "thrid"};
    // en_US does not hold the two accented spellings, so both are reported. The point is that each
    // comes back in one piece, not as "na" and "ve".
    QTest::newRow("accented words stay whole")
        << "A na\u00efve caf\u00e9 resume." << QStringList{"na\u00efve", "caf\u00e9"};
    QTest::newRow("empty") << "" << QStringList{};
}

void TestSpell::wordsStoppedAt()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    // A new checker for each row, so nothing one row does to it can affect another.
    Spell::Checker checker;
    QVERIFY(checker.load(systemDictionary("en_US")));
    QCOMPARE(misspelt(text, checker), expected);
}

void TestSpell::dictionaryInItsOwnEncoding()
{
    // An ISO8859-1 dictionary: words go to Hunspell in its encoding and
    // suggestions come back as text.
    const QString dir = freshProgramDir() + "/dicts";
    // Opening a file for writing does not create its folder, so the folder has to exist first.
    QVERIFY(QDir().mkpath(dir));
    // The byte E9 is "é" in ISO8859-1. Listing it under TRY lets Hunspell put that letter in when
    // it looks for suggestions, which the "cafe" check below depends on.
    writeFile(dir + "/xx_LATIN.aff", "SET ISO8859-1\nTRY esianrtolcdugmphbyfvkwz\xe9\n");
    // The leading 2 is the word count a .dic file starts with. A hex escape in a C++ literal runs
    // on for as long as hex digits follow; here the backslash and the "v" end the two escapes.
    writeFile(dir + "/xx_LATIN.dic", "2\ncaf\xe9\nna\xefve\n");
    const auto dicts = Spell::installedDictionaries({dir});
    QCOMPARE(dicts.size(), 1);
    Spell::Checker checker;
    QVERIFY(checker.load(dicts.first()));
    QVERIFY(checker.isCorrect(QString::fromUtf8("café")));
    QVERIFY(checker.isCorrect(QString::fromUtf8("naïve")));
    QVERIFY(!checker.isCorrect("cafe"));
    QVERIFY(checker.suggestions("cafe").contains(QString::fromUtf8("café")));
    // A word the dictionary's character set cannot hold is misspelt, not a crash.
    QVERIFY(!checker.isCorrect(QString::fromUtf8("caf€")));
    // The euro sign has no place in ISO8859-1, so the word cannot be converted for Hunspell, and
    // asking for suggestions must give an empty list.
    QVERIFY(checker.suggestions(QString::fromUtf8("caf€")).isEmpty());
}

void TestSpell::installedPairsOnly()
{
    const QString dir = freshProgramDir() + "/dicts";
    QVERIFY(QDir().mkpath(dir));
    // The b_B pair is written before a_A, so finding a_A first in the result shows an order by
    // name and not by creation.
    writeFile(dir + "/b_B.aff", "SET UTF-8\n");
    writeFile(dir + "/b_B.dic", "1\nword\n");
    writeFile(dir + "/a_A.aff", "SET UTF-8\n");
    writeFile(dir + "/a_A.dic", "1\nword\n");
    // An .aff file with no .dic beside it does not count as a dictionary, which is why two are
    // expected and not three.
    writeFile(dir + "/lonely.aff", "SET UTF-8\n");
    const auto dicts = Spell::installedDictionaries({dir});
    QCOMPARE(dicts.size(), 2);
    QCOMPARE(dicts[0].name, QString("a_A"));
    QCOMPARE(dicts[1].name, QString("b_B"));
    QVERIFY(!systemDictionary("en_US").affPath.isEmpty());
    Spell::Checker missing;
    // Neither file exists. load() must report that by its result and leave the checker unloaded.
    QVERIFY(!missing.load({"none", dir + "/none.aff", dir + "/none.dic"}));
    QVERIFY(!missing.isLoaded());
}

void TestSpell::changeIgnoreAllAndAddAsAUserSeesThem()
{
    QPlainTextEdit box;
    // Six misspelt places but five stops: Thiss, Quorbix (twice in the text, settled at the
    // first), mispelled, wurd and Zorblat. The steps below follow that order, and the count of 5
    // at the end comes from it.
    box.setPlainText("Thiss is Quorbix. Quorbix sends mail.\nIt has a mispelled wurd, says Zorblat.");
    SpellControl control(&box);
    control.ShowDialog = true;
    control.TextControlHWnd = &box;
    const QString list = SpellControl::personalWordListPath();

    // Set inside the steps. The checks in there prove something only if the dialog really opened.
    bool ran = false;
    inDialog<SpellDialog>([&](SpellDialog* d) {
        ran = true;
        // Saves a picture of the dialog when the variable names a folder; otherwise this has no
        // effect on the test.
        if (const QString dir = qEnvironmentVariable("QUILLET_SCREENSHOT_DIR"); !dir.isEmpty())
            d->window()->grab().save(dir + "/spell-dialog.png");
        // 1: "Thiss", shown in its sentence; the user picks "This" and changes it.
        QCOMPARE(d->current().word, QString("Thiss"));
        // The context is the sentence around the word, including the blank that follows its full
        // stop.
        QCOMPARE(d->txtContext->toPlainText(), QString("Thiss is Quorbix. "));
        QCOMPARE(markedInContext(d->txtContext), QString("Thiss"));
        // The first suggestion is already filled in as the replacement, so Change without a choice
        // would use it.
        QCOMPARE(d->lstSuggestions->item(0)->text(), d->txtChangeTo->text());
        clickSuggestion(d->lstSuggestions, "This");
        QCOMPARE(d->txtChangeTo->text(), QString("This"));
        click(d->cmdChange);
        // The text box is changed during the click, not when the dialog closes, and the dialog has
        // moved on to the next word by the time click() returns. The steps rely on this and never
        // wait.
        QVERIFY(box.toPlainText().startsWith("This is Quorbix. Quorbix sends"));
        // 2: "Quorbix": Ignore All passes over both.
        QCOMPARE(d->current().word, QString("Quorbix"));
        QCOMPARE(d->txtContext->toPlainText(), QString("This is Quorbix. "));
        // After a change only the next word is marked, not the sentence it stands in.
        QCOMPARE(markedInContext(d->txtContext), QString("Quorbix"));
        // The text box's own selection follows the current word too.
        QCOMPARE(box.textCursor().selectedText(), QString("Quorbix"));
        click(d->cmdIgnoreAll);
        // 3: "mispelled": a word typed into "Change to" replaces it.
        QCOMPARE(d->current().word, QString("mispelled"));
        QCOMPARE(d->txtContext->toPlainText(), QString("It has a mispelled wurd, says Zorblat."));
        QCOMPARE(markedInContext(d->txtContext), QString("mispelled"));
        // The field already holds a suggestion, and typed keys would be added to it.
        d->txtChangeTo->clear();
        QTest::keyClicks(d->txtChangeTo, "misspelled");
        // Return in the field acts like the Change button, as the next stop at "wurd" shows.
        QTest::keyClick(d->txtChangeTo, Qt::Key_Return);
        // 4: "wurd" -> "word" by Change.
        QCOMPARE(d->current().word, QString("wurd"));
        QCOMPARE(markedInContext(d->txtContext), QString("wurd"));
        clickSuggestion(d->lstSuggestions, "word");
        click(d->cmdChange);
        // 5: "Zorblat" goes to the word list.
        QCOMPARE(d->current().word, QString("Zorblat"));
        // The word list is not created until a word is added; the Ignore All above left no file.
        QVERIFY(!QFile::exists(list));
        click(d->cmdAdd);
    });
    // Returns only after the dialog has closed. The steps may therefore capture locals by
    // reference, and the results can be checked straight away.
    control.Start();
    QVERIFY(ran);
    QCOMPARE(box.toPlainText(),
             QString("This is Quorbix. Quorbix sends mail.\nIt has a misspelled word, says Zorblat."));
    QCOMPARE(dialogs_->messages(), QStringList{"The spelling check is complete."});
    QCOMPARE(fileText(list), QString("Zorblat\n"));
    QCOMPARE(control.MisspeltCount(), 5);

    // Another check, by a new control as a new compose window would have: the
    // added word stays known, the ignored one only for the control that ignored it.
    SpellControl later(&box);
    later.TextControlHWnd = &box;
    QStringList stops;
    // One stop is expected: Ignore All at the first "Quorbix" covers the second, and "Zorblat" is
    // read from the word list.
    inDialog<SpellDialog>([&](SpellDialog* d) {
        stops << d->current().word;
        click(d->cmdIgnoreAll);
    });
    later.Start();
    QCOMPARE(stops, QStringList{"Quorbix"});
    QCOMPARE(fileText(list), QString("Zorblat\n"));
}

void TestSpell::changeAllAndIgnore()
{
    QPlainTextEdit box;
    // Three "teh" make one stop because of Change All, while the two "Blorp" make two because
    // Ignore covers a single place.
    box.setPlainText("teh cat and teh dog; teh end. Blorp and Blorp.");
    SpellControl control(&box);
    control.TextControlHWnd = &box;
    QStringList stops;
    inDialog<SpellDialog>([&](SpellDialog* d) {
        stops << d->current().word;
        clickSuggestion(d->lstSuggestions, "the");
        click(d->cmdChangeAll);
        stops << d->current().word;
        click(d->cmdIgnore); // the first "Blorp" only
        stops << d->current().word;
        // Both stops report the same word, so only the position proves that the check moved on to
        // the second "Blorp".
        QCOMPARE(d->current().start, int(box.toPlainText().lastIndexOf("Blorp")));
        click(d->cmdIgnore);
    });
    control.Start();
    // The inner parentheses are needed: the preprocessor would otherwise split the braced list at
    // its commas into further macro arguments.
    QCOMPARE(stops, (QStringList{"teh", "Blorp", "Blorp"}));
    QCOMPARE(box.toPlainText(), QString("the cat and the dog; the end. Blorp and Blorp."));
    QVERIFY(!QFile::exists(SpellControl::personalWordListPath()));
    // Each change is one step of the text box's undo.
    box.undo();
    // Change All made three replacements. One undo takes back only the last, leaving "teh end"
    // while the first two stay corrected.
    QCOMPARE(box.toPlainText(), QString("the cat and the dog; teh end. Blorp and Blorp."));
}

void TestSpell::cancelKeepsWhatWasChanged()
{
    QPlainTextEdit box;
    box.setPlainText("Helo there, wrld.");
    SpellControl control(&box);
    control.TextControlHWnd = &box;
    inDialog<SpellDialog>([&](SpellDialog* d) {
        clickSuggestion(d->lstSuggestions, "Hello");
        click(d->cmdChange);
        QCOMPARE(d->current().word, QString("wrld"));
        click(d->cmdCancel);
    });
    control.Start();
    QCOMPARE(box.toPlainText(), QString("Hello there, wrld."));
    QVERIFY(dialogs_->messages().isEmpty()); // no "complete" after Cancel
}

void TestSpell::cleanTextShowsNoDialog()
{
    QPlainTextEdit box;
    // No steps are set up here because no dialog may open; cleanup() also checks the list of
    // unexpected ones.
    box.setPlainText("All words here are fine.");
    SpellControl control(&box);
    control.TextControlHWnd = &box;
    control.Start();
    QCOMPARE(dialogs_->messages(), QStringList{"The spelling check is complete."});
    QCOMPARE(box.toPlainText(), QString("All words here are fine."));

    // No text box set, or not a text box: nothing happens.
    dialogs_->clear();
    // Started first with no control set and then with a label. The label's text is misspelt on
    // purpose, so the silence comes from the kind of widget and not from a text without mistakes.
    SpellControl none;
    none.Start();
    QLabel label("Thiss");
    none.TextControlHWnd = &label;
    none.Start();
    QVERIFY(dialogs_->messages().isEmpty());
}

void TestSpell::richTextBoxAndSelection()
{
    QTextEdit box;
    box.setHtml("<p>First <b>paragrph</b> here.</p><p>Second one.</p>");
    SpellControl control(&box);
    control.TextControlHWnd = &box;
    inDialog<SpellDialog>([&](SpellDialog* d) {
        QCOMPARE(d->current().word, QString("paragrph"));
        QCOMPARE(box.textCursor().selectedText(), QString("paragrph"));
        clickSuggestion(d->lstSuggestions, "paragraph");
        click(d->cmdChange);
    });
    control.Start();
    QCOMPARE(box.toPlainText(), QString("First paragraph here.\nSecond one."));
    // The changed word keeps the formatting it had.
    QTextCursor c(box.document());
    // A cursor's charFormat() describes the character before it. "paragraph" starts at 6, where
    // the cursor would report the plain blank in front of the word; position 8 lies inside it and
    // reports the bold.
    c.setPosition(box.toPlainText().indexOf("paragraph") + 2);
    QCOMPARE(c.charFormat().fontWeight(), int(QFont::Bold));

    // Without the dialog the text is only counted, never changed.
    box.setPlainText("Onne twoo three.");
    control.ShowDialog = false;
    control.Start();
    // Two, for "Onne" and "twoo". The misspelling found by the earlier run of the same control is
    // not added in.
    QCOMPARE(control.MisspeltCount(), 2);
    QCOMPARE(box.toPlainText(), QString("Onne twoo three."));
}

void TestSpell::wordListIsPerUser()
{
    // Two users' stores: each has a word list of its own beside it.
    writeFile(App::programFile("ann.qdt"), "x");
    writeFile(App::programFile("bob.qdt"), "x");
    QPlainTextEdit box;
    box.setPlainText("Grelk");
    Globals::UserMailDBPath = App::programFile("ann.qdt");
    // The word list's path follows the current user's store, with the same folder and base name
    // and the extension .words, so changing UserMailDBPath is enough to switch lists.
    QCOMPARE(SpellControl::personalWordListPath(), App::programFile("ann.words"));
    {
        // The scope ends this control before the user changes; the second user gets a new one.
        SpellControl control(&box);
        control.TextControlHWnd = &box;
        inDialog<SpellDialog>([&](SpellDialog* d) { click(d->cmdAdd); });
        control.Start();
    }
    QCOMPARE(fileText(App::programFile("ann.words")), QString("Grelk\n"));

    // Add left the text box as it was, so "Grelk" is still there to be met again, this time with a
    // list that does not know it.
    Globals::UserMailDBPath = App::programFile("bob.qdt");
    SpellControl control(&box);
    control.TextControlHWnd = &box;
    bool stopped = false;
    inDialog<SpellDialog>([&](SpellDialog* d) {
        stopped = d->current().word == "Grelk";
        click(d->cmdIgnore);
    });
    control.Start();
    QVERIFY(stopped);
    // Ignore writes nothing to disk, so the second user still has no word list file.
    QVERIFY(!QFile::exists(App::programFile("bob.words")));
}

void TestSpell::optionsChooseAnotherDictionary()
{
    // en_GB is a separate package on many systems, so the test is skipped where it is missing
    // instead of failing.
    if (systemDictionary("en_GB").affPath.isEmpty())
        QSKIP("hunspell-en-gb is not installed");
    QPlainTextEdit box;
    box.setPlainText("The colour of the sky.");
    SpellControl control(&box);
    control.TextControlHWnd = &box;
    QCOMPARE(SpellControl::chosenDictionary(), QString("en_US"));

    // en_US stops at "colour".
    QString stop;
    inDialog<SpellDialog>([&](SpellDialog* d) {
        stop = d->current().word;
        click(d->cmdCancel);
    });
    control.Start();
    QCOMPARE(stop, QString("colour"));

    // Cancel in the options keeps en_US; OK with en_GB makes it the one in use.
    inDialog<SpellOptionsDialog>([&](SpellOptionsDialog* d) {
        QCOMPARE(d->cmbDictionary->currentText(), QString("English (United States)"));
        // findText() gives -1 for an entry that is not there, and setCurrentIndex(-1) would merely
        // clear the choice, so the entry is checked first.
        QVERIFY(d->cmbDictionary->findText("English (United Kingdom)") >= 0);
        d->cmbDictionary->setCurrentIndex(d->cmbDictionary->findText("English (United Kingdom)"));
        click(d->cmdCancel);
    });
    control.ShowOptions();
    QCOMPARE(SpellControl::chosenDictionary(), QString("en_US"));
    inDialog<SpellOptionsDialog>([&](SpellOptionsDialog* d) {
        // Found by the item's data, which holds the dictionary's name, while the box shows the
        // readable language name.
        d->cmbDictionary->setCurrentIndex(d->cmbDictionary->findData("en_GB"));
        if (const QString dir = qEnvironmentVariable("QUILLET_SCREENSHOT_DIR"); !dir.isEmpty())
            d->grab().save(dir + "/spell-options.png");
        click(d->cmdOK);
    });
    control.ShowOptions();
    QCOMPARE(SpellControl::chosenDictionary(), QString("en_GB"));
    dialogs_->clear();
    // The same control and the same text now pass without a stop, so the dictionary is chosen anew
    // at Start() and not fixed when the control is made.
    control.Start();
    QCOMPARE(dialogs_->messages(), QStringList{"The spelling check is complete."});
}

void TestSpell::largeTextDoesNotBlock()
{
    // 5,000 words, one misspelt near the end: the dialog is up within a moment,
    // and a change there is made in place without a visible pause.
    QStringList words;
    const QStringList base{"the", "message", "arrived", "yesterday", "with", "several", "pictures", "and", "notes."};
    for (int i = 0; i < 5000; ++i)
        words << base[i % base.size()];
    // The list repeats every nine words and 4990 % 9 is 4, so this replaces a "with" and not a
    // "yesterday". It is the only misspelt word.
    words[4990] = "yesterdy";
    QPlainTextEdit box;
    box.setPlainText(words.join(' '));
    SpellControl control(&box);
    control.TextControlHWnd = &box;
    QElapsedTimer t;
    // -1 means the steps never got that far; the lower bounds in the checks below catch that.
    qint64 toDialog = -1, toChange = -1;
    inDialog<SpellDialog>([&](SpellDialog* d) {
        toDialog = t.elapsed();
        QCOMPARE(d->current().word, QString("yesterdy"));
        // Restarted here so that the second time covers only choosing the suggestion, replacing
        // the word and searching on to the end of the text.
        t.restart();
        clickSuggestion(d->lstSuggestions, "yesterday");
        click(d->cmdChange);
        toChange = t.elapsed();
    });
    // Started directly before the check, so that building the text is not part of the measured
    // time.
    t.start();
    control.Start();
    QVERIFY2(toDialog >= 0 && toDialog < 1000, qPrintable(QString::number(toDialog)));
    QVERIFY2(toChange >= 0 && toChange < 300, qPrintable(QString::number(toChange)));
    QVERIFY(!box.toPlainText().contains("yesterdy"));
}

QUILLET_TEST_MAIN(TestSpell)
#include "tst_spell.moc"
