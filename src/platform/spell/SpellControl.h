#pragma once
// The spell-checking control of the compose window, on Hunspell with the
// system's dictionaries (/usr/share/hunspell). The owner sets ShowDialog and
// TextControlHWnd and calls Start(): the control walks the text box's words
// (QTextBoundaryFinder), shows its own dialog for each misspelt one and changes
// the words in the text box itself, in place. ShowOptions() shows its options
// dialog (which installed dictionary to use). Nothing is read back from it.
//
// Words that the user adds go to a personal word list in the program directory,
// one per user (named after the user's store), one word a line, UTF-8.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

namespace Spell {

// One installed dictionary: the .aff/.dic pair with the same base name.
struct DictionaryInfo {
    QString name;    // base name, e.g. "en_US"
    QString affPath;
    QString dicPath;
};

// The installed pairs in the given folders (default: the system's), sorted by name.
QList<DictionaryInfo> installedDictionaries(const QStringList& folders = {});

// A loaded dictionary plus the personal word list and the session's ignored words.
class Checker {
public:
    Checker();
    ~Checker();
    Checker(const Checker&) = delete;
    Checker& operator=(const Checker&) = delete;

    // Loads the pair; false (and nothing loaded) when it cannot be read.
    bool load(const DictionaryInfo& dict);
    bool isLoaded() const;
    QString dictionaryName() const;

    bool isCorrect(const QString& word) const;
    QStringList suggestions(const QString& word) const;

    // Words accepted in this run only (Ignore All).
    void ignoreAll(const QString& word);
    // The personal word list: read from and appended to wordListPath.
    void setWordListPath(const QString& path);
    QString wordListPath() const;
    // Adds the word to the list file and to the loaded dictionary; false when the
    // file cannot be written.
    bool addToWordList(const QString& word);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace Spell

class SpellControl : public QObject {
    Q_OBJECT
public:
    explicit SpellControl(QWidget* owner = nullptr);
    ~SpellControl() override;

    // True: each misspelt word is shown in the control's dialog. False: the text
    // is checked without asking and left as it is.
    bool ShowDialog = true;
    // The text box to check: a QPlainTextEdit or a QTextEdit.
    QPointer<QWidget> TextControlHWnd;

    // Checks the text box from its start; returns when the check is done or cancelled.
    void Start();
    // Shows the options dialog (the dictionary to use).
    void ShowOptions();

    // Misspelt words found by the last Start() (also when ShowDialog is false).
    int MisspeltCount() const { return misspelt_; }

    // The chosen dictionary's name ("en_US" unless the user chose another) and
    // where the personal word list of the current user lives.
    static QString chosenDictionary();
    static void setChosenDictionary(const QString& name);
    static QString personalWordListPath();
    // Where the current user's store lies (their files are named after it): the
    // program says where to ask, since it knows who is logged in.
    static void setUserStoreLookup(std::function<QString()> lookup);

private:
    bool ensureChecker();

    QPointer<QWidget> owner_;
    std::unique_ptr<Spell::Checker> checker_;
    int misspelt_ = 0;
};
