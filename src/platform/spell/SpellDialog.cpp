/*
 * Walks a document's plain text for words the checker rejects and lets the user settle them one at
 * a time. The walk only moves forward: startAt() and each button's handler pass a position to
 * advance(), which calls nextMisspelt(), applies replacements remembered from Change All without
 * asking, and stops at the first word that needs an answer. The word found is kept in current_,
 * which the handlers read, so they must run before the next advance() overwrites it. Edits go
 * straight into the document, so Cancel leaves the changes made so far. The options dialog is
 * separate and stores the chosen dictionary through SpellControl.
 */
#include "platform/spell/SpellDialog.h"

#include "platform/dialogs/Dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

namespace Spell {

namespace {

// The word finder also returns runs of spaces and punctuation as pieces; this test sorts them out
// before the checker is asked.
bool hasLetter(QStringView s)
{
    for (QChar c : s)
        if (c.isLetter())
            return true;
    return false;
}

bool hasDigit(QStringView s)
{
    for (QChar c : s)
        if (c.isDigit())
            return true;
    return false;
}

// The run of non-space characters around [start, end) is an address of some kind.
bool inAddress(const QString& text, int start, int end)
{
    int a = start, b = end;
    // The run grows both ways to the nearest space or the text's end, so every part of an address
    // is passed over, not just the part next to the "@" or "://".
    while (a > 0 && !text.at(a - 1).isSpace())
        --a;
    while (b < text.size() && !text.at(b).isSpace())
        ++b;
    const QStringView run = QStringView(text).mid(a, b - a);
    return run.contains(u'@') || run.contains(u"://") || run.startsWith(u"www.", Qt::CaseInsensitive);
}

} // namespace

// Returns positions in the whole text, or a WordAt with start -1 when nothing is left. A `from`
// outside the text is clamped; at the text's end the loop does not run.
WordAt nextMisspelt(const QString& text, int from, const Checker& checker)
{
    // Line by line, so each call costs the lines it reads, not the whole text.
    int lineStart = std::clamp(from, 0, int(text.size()));
    while (lineStart < text.size()) {
        int lineEnd = text.indexOf(u'\n', lineStart);
        if (lineEnd < 0)
            lineEnd = text.size();
        // On the first pass this copy begins at `from`, not at the start of its line. `from`
        // should therefore lie at the edge of a word: from inside one, the tail would be tested as
        // a word of its own.
        const QString line = text.mid(lineStart, lineEnd - lineStart);
        QTextBoundaryFinder bf(QTextBoundaryFinder::Word, line);
        bf.setPosition(std::max(0, from - lineStart));
        if (!bf.isAtBoundary())
            bf.toPreviousBoundary();
        int s = bf.position();
        while (s >= 0 && s < line.size()) {
            const int e = bf.toNextBoundary();
            if (e < 0)
                break;
            const QStringView w = QStringView(line).mid(s, e - s);
            // The cheap tests come first and the dictionary lookup last. inAddress() gets the
            // whole text and absolute positions, because an address may begin before the copy
            // does.
            if (s + lineStart >= from && hasLetter(w) && !hasDigit(w)
                && !inAddress(text, lineStart + s, lineStart + e) && !checker.isCorrect(w.toString()))
                return {lineStart + s, lineStart + e, w.toString()};
            s = e;
        }
        // Steps over the line break. With "teh cat\nsat" and `from` 4, the first copy is "cat" (4
        // to 7) and the next starts at 8. After the last line this gives size + 1, which ends the
        // loop.
        lineStart = lineEnd + 1;
    }
    return {};
}

QString displayName(const QString& name)
{
    // "en_GB" reads "English (United Kingdom)"; a name QLocale does not know stays as it is.
    const QLocale loc(name);
    // QLocale falls back to the C locale for a name it cannot read. The prefix test also turns
    // down a locale whose language code is not what the name begins with.
    if (loc.language() == QLocale::C || !name.startsWith(QLocale::languageToCode(loc.language())))
        return name;
    const QString lang = QLocale::languageToString(loc.language());
    // The territory is shown only if the name itself has one, since QLocale fills in a likely
    // territory for a bare "en".
    return name.contains(u'_') ? QStringLiteral("%1 (%2)").arg(lang, QLocale::territoryToString(loc.territory())) : lang;
}

} // namespace Spell

namespace {

// The sentence that holds [start, end), clipped to a readable length; `offset`
// receives where the word starts in it.
QString sentenceAround(const QTextDocument* doc, int start, int end, int* offset)
{
    // A block's text starts at 0, so document positions are made relative to the block here. The
    // word's end is held to the block's length.
    const QTextBlock block = doc->findBlock(start);
    const QString line = block.text();
    const int ws = start - block.position();
    const int we = std::min<int>(end - block.position(), line.size());
    QTextBoundaryFinder bf(QTextBoundaryFinder::Sentence, line);
    bf.setPosition(ws);
    // A word that opens its sentence already stands on a boundary; stepping back from there would
    // bring in the sentence before it.
    int a = bf.isAtBoundary() ? ws : bf.toPreviousBoundary();
    bf.setPosition(we);
    int b = bf.isAtBoundary() && we > ws ? we : bf.toNextBoundary();
    if (a < 0)
        a = 0;
    if (b < 0)
        b = line.size();
    // Keep a sentence that has just begun with the word, and clip long ones.
    constexpr int around = 120;
    QString prefix, suffix;
    // With the word 200 characters into its sentence, `a` moves to 120 before the word, and the
    // offset becomes 121: the 120 kept characters plus the one-character ellipsis.
    if (ws - a > around) {
        a = ws - around;
        prefix = QStringLiteral("…");
    }
    if (b - we > around) {
        b = we + around;
        suffix = QStringLiteral("…");
    }
    *offset = prefix.size() + (ws - a);
    return prefix + line.mid(a, b - a) + suffix;
}

} // namespace

SpellDialog::SpellDialog(Spell::Checker& checker, QTextDocument* doc, QWidget* parent)
    : QDialog(parent), checker_(checker), doc_(doc)
{
    setObjectName(QStringLiteral("SpellDialog"));
    setWindowTitle(QStringLiteral("Spelling: ") + Spell::displayName(checker.dictionaryName()));
    auto* grid = new QGridLayout(this);

    lblNotInDictionary = new QLabel(QStringLiteral("Not in dictionary:"), this);
    txtContext = new QTextEdit(this);
    txtContext->setObjectName(QStringLiteral("txtContext"));
    txtContext->setReadOnly(true);
    txtContext->setAcceptRichText(false);
    // Keeps the read-only context box out of the tab order, and a click does not take the focus
    // from "Change to".
    txtContext->setFocusPolicy(Qt::NoFocus);
    txtContext->setFixedHeight(txtContext->fontMetrics().lineSpacing() * 4 + 12);
    lblChangeTo = new QLabel(QStringLiteral("C&hange to:"), this);
    txtChangeTo = new QLineEdit(this);
    txtChangeTo->setObjectName(QStringLiteral("txtChangeTo"));
    lblChangeTo->setBuddy(txtChangeTo);
    lblSuggestions = new QLabel(QStringLiteral("&Suggestions:"), this);
    lstSuggestions = new QListWidget(this);
    lstSuggestions->setObjectName(QStringLiteral("lstSuggestions"));
    lblSuggestions->setBuddy(lstSuggestions);

    auto button = [this](const char* text, const char* name) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        b->setObjectName(QString::fromLatin1(name));
        // Buttons in a dialog are auto-default unless told otherwise, and the focused one would
        // then take Enter from Change.
        b->setAutoDefault(false);
        return b;
    };
    cmdIgnore = button("&Ignore", "cmdIgnore");
    cmdIgnoreAll = button("I&gnore All", "cmdIgnoreAll");
    cmdAdd = button("&Add", "cmdAdd");
    cmdChange = button("&Change", "cmdChange");
    cmdChangeAll = button("Change A&ll", "cmdChangeAll");
    cmdCancel = button("Cancel", "cmdCancel");
    // Enter changes to what "Change to" holds; left as the word, that is Ignore.
    cmdChange->setDefault(true);

    grid->addWidget(lblNotInDictionary, 0, 0);
    grid->addWidget(txtContext, 1, 0, 3, 1);
    grid->addWidget(lblChangeTo, 4, 0);
    grid->addWidget(txtChangeTo, 5, 0);
    grid->addWidget(lblSuggestions, 6, 0);
    grid->addWidget(lstSuggestions, 7, 0, 4, 1);
    grid->addWidget(cmdIgnore, 1, 1);
    grid->addWidget(cmdIgnoreAll, 2, 1);
    grid->addWidget(cmdAdd, 3, 1);
    grid->addWidget(cmdChange, 5, 1);
    grid->addWidget(cmdChangeAll, 7, 1);
    grid->addWidget(cmdCancel, 10, 1, Qt::AlignBottom);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(9, 1);
    resize(460, 340);

    connect(cmdIgnore, &QPushButton::clicked, this, &SpellDialog::cmdIgnore_Click);
    connect(cmdIgnoreAll, &QPushButton::clicked, this, &SpellDialog::cmdIgnoreAll_Click);
    connect(cmdAdd, &QPushButton::clicked, this, &SpellDialog::cmdAdd_Click);
    connect(cmdChange, &QPushButton::clicked, this, &SpellDialog::cmdChange_Click);
    connect(cmdChangeAll, &QPushButton::clicked, this, &SpellDialog::cmdChangeAll_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Clearing the list reports an empty text; it is dropped so that it does not wipe "Change to".
    connect(lstSuggestions, &QListWidget::currentTextChanged, this, [this](const QString& s) {
        if (!s.isEmpty())
            txtChangeTo->setText(s);
    });
    connect(lstSuggestions, &QListWidget::itemDoubleClicked, this, [this] { cmdChange_Click(); });
}

// On false the dialog is neither shown nor closed from here, so the caller can test the result
// before opening it.
bool SpellDialog::startAt(int from)
{
    advance(from);
    return current_.found();
}

// Leaves current_ at the next word to show, or not found when the text is done. In the latter case
// the widgets still hold the last word.
void SpellDialog::advance(int from)
{
    for (;;) {
        // Read again on every pass, because each replacement shifts the positions after it.
        const QString text = doc_->toPlainText();
        current_ = Spell::nextMisspelt(text, from, checker_);
        if (!current_.found())
            return;
        // The lookup is by exact spelling: a Change All for "teh" does not touch "Teh".
        const auto it = changeAll_.constFind(current_.word);
        if (it == changeAll_.constEnd())
            break;
        replaceCurrent(*it);
        // Goes on behind the inserted text, so a replacement that is itself misspelt, or contains
        // the old word, cannot be replaced again without end.
        from = current_.start + it->size();
    }
    // Counts words put before the user; those replaced from changeAll_ in the loop are not
    // included.
    ++shown_;
    showWord(current_);
}

void SpellDialog::showWord(const Spell::WordAt& w)
{
    int offset = 0;
    const QString sentence = sentenceAround(doc_, w.start, w.end, &offset);
    // Straight into the document: the box's own setPlainText would write the new
    // text in the format its cursor last had, the marked word's.
    txtContext->document()->setPlainText(sentence);
    QTextCursor c(txtContext->document());
    c.setPosition(offset);
    c.setPosition(offset + w.word.size(), QTextCursor::KeepAnchor);
    QTextCharFormat fmt;
    fmt.setFontWeight(QFont::Bold);
    fmt.setForeground(QColor(0xB0, 0x00, 0x00));
    c.mergeCharFormat(fmt);
    // Without a selection the word shows in its bold red format, not under the selection colours.
    c.clearSelection();
    txtContext->setTextCursor(c);
    txtContext->ensureCursorVisible();

    lstSuggestions->clear();
    const QStringList sugg = checker_.suggestions(w.word);
    lstSuggestions->addItems(sugg);
    if (!sugg.isEmpty()) {
        lstSuggestions->setCurrentRow(0);
        txtChangeTo->setText(sugg.first());
    } else {
        lstSuggestions->addItem(QStringLiteral("(no suggestions)"));
        // With no flags the placeholder can be neither selected nor double-clicked, so its text
        // does not become the replacement.
        lstSuggestions->item(0)->setFlags(Qt::NoItemFlags);
        txtChangeTo->setText(w.word);
    }
    txtChangeTo->setFocus();
    txtChangeTo->selectAll();
    // editor_ may be unset, and as a QPointer it turns null when the text box is destroyed.
    if (editor_)
        selectInEditor(w.start, w.end);
}

// The cursor is made on doc_, so the editor has to be showing that same document. A widget of
// another kind is left alone.
void SpellDialog::selectInEditor(int start, int end)
{
    QTextCursor c(doc_);
    c.setPosition(start);
    c.setPosition(end, QTextCursor::KeepAnchor);
    if (auto* p = qobject_cast<QPlainTextEdit*>(editor_)) {
        p->setTextCursor(c);
        p->ensureCursorVisible();
    } else if (auto* t = qobject_cast<QTextEdit*>(editor_)) {
        t->setTextCursor(c);
        t->ensureCursorVisible();
    }
}

// Inserting over a selection replaces it. current_ is not updated: its start still holds
// afterwards, but its end and word describe the old text, so callers go on from start plus the new
// length.
void SpellDialog::replaceCurrent(const QString& with)
{
    QTextCursor c(doc_);
    c.setPosition(current_.start);
    c.setPosition(current_.end, QTextCursor::KeepAnchor);
    c.insertText(with);
}

// Closes the dialog as accepted when no word is left; otherwise advance() has already shown the
// next one.
void SpellDialog::finishOr(int from)
{
    advance(from);
    if (!current_.found())
        accept();
}

void SpellDialog::cmdIgnore_Click()
{
    // The handlers are public and can be called before startAt() has found a word; without this
    // test they would work on position -1.
    if (current_.found())
        finishOr(current_.end);
}

void SpellDialog::cmdIgnoreAll_Click()
{
    if (!current_.found())
        return;
    checker_.ignoreAll(current_.word);
    finishOr(current_.end);
}

void SpellDialog::cmdAdd_Click()
{
    if (!current_.found())
        return;
    if (!checker_.addToWordList(current_.word)) {
        Dialogs::msgBox(QStringLiteral("Could not add the word to the word list ") + checker_.wordListPath() + '.');
        // The dialog stays on the same word, so the user can choose another button.
        return;
    }
    finishOr(current_.end);
}

void SpellDialog::cmdChange_Click()
{
    if (!current_.found())
        return;
    const QString with = txtChangeTo->text();
    if (with == current_.word)
        return cmdIgnore_Click();
    // The new text is not checked. "teh" at 10 to 13 changed to "their" continues at 15, behind
    // the replacement. An empty box deletes the word and continues at 10.
    replaceCurrent(with);
    finishOr(current_.start + with.size());
}

void SpellDialog::cmdChangeAll_Click()
{
    if (!current_.found())
        return;
    const QString with = txtChangeTo->text();
    // An unchanged word would be stored as its own replacement; accepting it for the session has
    // the same effect on the text.
    if (with == current_.word)
        return cmdIgnoreAll_Click();
    // Takes effect from here on: occurrences already passed with Ignore stay as they are.
    changeAll_.insert(current_.word, with);
    replaceCurrent(with);
    finishOr(current_.start + with.size());
}

// ------------------------------------------------------------------ options

SpellOptionsDialog::SpellOptionsDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("SpellOptionsDialog"));
    setWindowTitle(QStringLiteral("Spell Checker Options"));
    auto* box = new QVBoxLayout(this);
    auto* lbl = new QLabel(QStringLiteral("&Dictionary:"), this);
    cmbDictionary = new QComboBox(this);
    cmbDictionary->setObjectName(QStringLiteral("cmbDictionary"));
    lbl->setBuddy(cmbDictionary);
    const QString chosen = SpellControl::chosenDictionary();
    for (const Spell::DictionaryInfo& d : Spell::installedDictionaries())
        cmbDictionary->addItem(Spell::displayName(d.name), d.name);
    // findData() gives -1 when the chosen dictionary is not installed, and the box then shows no
    // selection.
    cmbDictionary->setCurrentIndex(cmbDictionary->findData(chosen));
    lblWordList = new QLabel(QStringLiteral("Words you add are kept in %1.").arg(SpellControl::personalWordListPath()), this);
    lblWordList->setObjectName(QStringLiteral("lblWordList"));
    lblWordList->setWordWrap(true);
    // A path may hold characters that look like markup; as plain text it is shown literally.
    lblWordList->setTextFormat(Qt::PlainText);
    auto* buttons = new QDialogButtonBox(this);
    cmdOK = buttons->addButton(QDialogButtonBox::Ok);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdCancel = buttons->addButton(QDialogButtonBox::Cancel);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    box->addWidget(lbl);
    box->addWidget(cmbDictionary);
    box->addWidget(lblWordList);
    box->addStretch(1);
    box->addWidget(buttons);
    resize(380, 170);
    connect(cmdOK, &QPushButton::clicked, this, &SpellOptionsDialog::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void SpellOptionsDialog::cmdOK_Click()
{
    // With nothing selected the stored choice is kept, and the dialog still closes as accepted.
    if (cmbDictionary->currentIndex() >= 0)
        SpellControl::setChosenDictionary(cmbDictionary->currentData().toString());
    accept();
}
