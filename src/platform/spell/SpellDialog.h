#pragma once
// The spelling dialog and the options dialog of the spell-checking control.
// SpellDialog walks one text document from a position: it shows each misspelt
// word in its sentence with the dictionary's suggestions, and Change, Change All,
// Ignore, Ignore All and Add act on the document in place (one undo step each).
// It closes itself (accepted) after the last word; Cancel rejects it.
#include "platform/spell/SpellControl.h"

#include <QDialog>
#include <QHash>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTextDocument;
class QTextEdit;

namespace Spell {

// One word of a text: [start, end) in the document's plain text.
struct WordAt {
    int start = -1;
    int end = -1;
    QString word;
    bool found() const { return start >= 0; }
};

// The next word from `from` on that the checker does not accept. Words inside
// an e-mail address or a web address, and words with a digit, are passed over.
WordAt nextMisspelt(const QString& text, int from, const Checker& checker);

// A dictionary's name for people: "English (United States)" for "en_US".
QString displayName(const QString& name);

} // namespace Spell

class SpellDialog : public QDialog {
    Q_OBJECT
public:
    SpellDialog(Spell::Checker& checker, QTextDocument* doc, QWidget* parent = nullptr);

    // Moves to the first misspelt word at or after `from`; false when there is none.
    bool startAt(int from);
    // The misspelt word shown now.
    const Spell::WordAt& current() const { return current_; }
    // How many misspelt words were shown.
    int shownCount() const { return shown_; }
    // The text box showing the document: the word shown is selected in it.
    void setEditor(QWidget* editor) { editor_ = editor; }

    QLabel* lblNotInDictionary;
    QTextEdit* txtContext;
    QLabel* lblChangeTo;
    QLineEdit* txtChangeTo;
    QLabel* lblSuggestions;
    QListWidget* lstSuggestions;
    QPushButton* cmdIgnore;
    QPushButton* cmdIgnoreAll;
    QPushButton* cmdAdd;
    QPushButton* cmdChange;
    QPushButton* cmdChangeAll;
    QPushButton* cmdCancel;

    void cmdIgnore_Click();
    void cmdIgnoreAll_Click();
    void cmdAdd_Click();
    void cmdChange_Click();
    void cmdChangeAll_Click();

private:
    void showWord(const Spell::WordAt& w);
    void advance(int from);
    void finishOr(int from);
    void replaceCurrent(const QString& with);
    void selectInEditor(int start, int end);

    Spell::Checker& checker_;
    QTextDocument* doc_;
    QPointer<QWidget> editor_;
    Spell::WordAt current_;
    QHash<QString, QString> changeAll_;
    int shown_ = 0;
};

class SpellOptionsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SpellOptionsDialog(QWidget* parent = nullptr);

    QComboBox* cmbDictionary;   // the installed dictionaries; item data: the name ("en_GB")
    QLabel* lblWordList;        // where the personal word list is kept
    QPushButton* cmdOK;
    QPushButton* cmdCancel;

    void cmdOK_Click();
};
