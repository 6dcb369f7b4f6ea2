#include "platform/spell/SpellControl.h"

#include "base/ProgramDir.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/dialogs/ModalRun.h"
#include "platform/spell/SpellDialog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextEdit>
#include <QSet>
#include <QSettings>
#include <QStringDecoder>
#include <QStringEncoder>

#include <hunspell.hxx>

namespace Spell {

namespace {
const QStringList& systemFolders()
{
    static const QStringList f{QStringLiteral("/usr/share/hunspell")};
    return f;
}
} // namespace

QList<DictionaryInfo> installedDictionaries(const QStringList& folders)
{
    QList<DictionaryInfo> out;
    QSet<QString> seen;
    for (const QString& folder : folders.isEmpty() ? systemFolders() : folders) {
        QDir dir(folder);
        const QFileInfoList affs = dir.entryInfoList({QStringLiteral("*.aff")}, QDir::Files | QDir::Readable, QDir::Name);
        for (const QFileInfo& aff : affs) {
            // Hunspell needs both files, so an .aff without a readable .dic of the same base name
            // is passed over. When two folders offer the same name, the folder listed first wins.
            const QString dic = aff.absolutePath() + '/' + aff.completeBaseName() + QStringLiteral(".dic");
            if (!QFileInfo(dic).isReadable() || seen.contains(aff.completeBaseName()))
                continue;
            seen.insert(aff.completeBaseName());
            out.append({aff.completeBaseName(), aff.absoluteFilePath(), dic});
        }
    }
    // Sorting makes the order independent of the folders; chosenDictionary falls back on the first
    // entry.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return out;
}

struct Checker::Impl {
    std::unique_ptr<Hunspell> hun;
    QString name;
    QString encoding;
    // Compared exactly, case included. These words live in memory alone and go when the Checker is
    // replaced.
    QSet<QString> ignored;
    QSet<QString> personal;
    QString listPath;

    // An empty result for a word that is not empty means the dictionary's character set cannot
    // hold it; callers test for that before they call Hunspell. An encoding Qt does not know is
    // passed on as UTF-8.
    std::string toDict(const QString& s) const
    {
        if (encoding.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0)
            return s.toStdString();
        QStringEncoder enc(encoding.toLatin1().constData());
        if (!enc.isValid())
            return s.toStdString();
        const QByteArray b = enc.encode(s);
        return enc.hasError() ? std::string() : b.toStdString();
    }
    QString fromDict(const std::string& s) const
    {
        if (encoding.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0)
            return QString::fromStdString(s);
        QStringDecoder dec(encoding.toLatin1().constData());
        if (!dec.isValid())
            return QString::fromStdString(s);
        return dec.decode(QByteArray::fromStdString(s));
    }
    // Does nothing without a dictionary. The word is still in the personal set then, and load()
    // adds it later.
    void addToHunspell(const QString& w)
    {
        if (hun) {
            const std::string b = toDict(w);
            if (!b.empty())
                hun->add(b);
        }
    }
};

Checker::Checker() : d(std::make_unique<Impl>()) {}
Checker::~Checker() = default;

bool Checker::load(const DictionaryInfo& dict)
{
    // Tested before anything is replaced, so a failed load leaves the previous dictionary in use.
    if (!QFileInfo(dict.affPath).isReadable() || !QFileInfo(dict.dicPath).isReadable())
        return false;
    auto h = std::make_unique<Hunspell>(QFile::encodeName(dict.affPath).constData(),
                                        QFile::encodeName(dict.dicPath).constData());
    d->hun = std::move(h);
    d->name = dict.name;
    // Hunspell reads the encoding from the .aff file's SET line.
    d->encoding = QString::fromStdString(d->hun->get_dict_encoding());
    if (d->encoding.isEmpty())
        d->encoding = QStringLiteral("ISO8859-1");
    // Added words live inside the Hunspell object, so a new one has to be given the personal words
    // again.
    for (const QString& w : std::as_const(d->personal))
        d->addToHunspell(w);
    return true;
}

bool Checker::isLoaded() const { return d->hun != nullptr; }
QString Checker::dictionaryName() const { return d->name; }

bool Checker::isCorrect(const QString& word) const
{
    // Asked before Hunspell, so a word the dictionary's character set cannot hold can still be
    // accepted by the user.
    if (d->ignored.contains(word) || d->personal.contains(word))
        return true;
    // Without a dictionary there is nothing to judge by, so no word is reported.
    if (!d->hun)
        return true;
    const std::string b = d->toDict(word);
    if (b.empty())
        return false; // a word the dictionary's character set cannot even hold
    return d->hun->spell(b);
}

QStringList Checker::suggestions(const QString& word) const
{
    QStringList out;
    if (!d->hun)
        return out;
    const std::string b = d->toDict(word);
    if (b.empty())
        return out;
    for (const std::string& s : d->hun->suggest(b))
        out.append(d->fromDict(s));
    return out;
}

void Checker::ignoreAll(const QString& word) { d->ignored.insert(word); }

void Checker::setWordListPath(const QString& path)
{
    // The path is kept even if the file cannot be opened: a user without a list yet starts with an
    // empty one, and addToWordList creates the file with the first word.
    d->listPath = path;
    d->personal.clear();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray& line : f.readAll().split('\n')) {
        // One word per line in UTF-8. Trimming also removes the CR of a file with CR LF line ends.
        const QString w = QString::fromUtf8(line).trimmed();
        if (!w.isEmpty() && !d->personal.contains(w)) {
            d->personal.insert(w);
            d->addToHunspell(w);
        }
    }
}

QString Checker::wordListPath() const { return d->listPath; }

bool Checker::addToWordList(const QString& word)
{
    if (word.isEmpty() || d->personal.contains(word))
        return true;
    // The file is written before the word is taken into memory, so after a failed open or a short
    // write the word still counts as unknown and can be added again. With no path set, the word
    // lasts as long as this Checker.
    if (!d->listPath.isEmpty()) {
        QFile f(d->listPath);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
            return false;
        const QByteArray line = word.toUtf8() + '\n';
        if (f.write(line) != line.size())
            return false;
    }
    d->personal.insert(word);
    d->addToHunspell(word);
    return true;
}

} // namespace Spell

SpellControl::SpellControl(QWidget* owner) : QObject(owner), owner_(owner) {}
SpellControl::~SpellControl() = default;

namespace {
std::function<QString()>& userStoreLookup()
{
    static std::function<QString()> f;
    return f;
}

// The current user's files are named after their store ("ann.qdt" gives
// "ann.words"); before any log-in they belong to "quillet".
QString userFileBase()
{
    const QFileInfo store(userStoreLookup() ? userStoreLookup()() : QString());
    return store.isFile() ? store.completeBaseName() : QStringLiteral("quillet");
}

QString optionsPath() { return App::programFile(userFileBase() + QStringLiteral(".spell.ini")); }

constexpr const char* DefaultDictionary = "en_US";
} // namespace

void SpellControl::setUserStoreLookup(std::function<QString()> lookup) { userStoreLookup() = std::move(lookup); }

QString SpellControl::personalWordListPath()
{
    return App::programFile(userFileBase() + QStringLiteral(".words"));
}

// Takes the saved choice if it is still installed, then en_US, then the first by name. With only
// de_DE and fr_FR installed and nothing saved, the result is de_DE. An empty result means that no
// dictionary is installed.
QString SpellControl::chosenDictionary()
{
    const QList<Spell::DictionaryInfo> dicts = Spell::installedDictionaries();
    auto has = [&](const QString& n) {
        return std::any_of(dicts.begin(), dicts.end(), [&](const auto& d) { return d.name == n; });
    };
    const QString chosen = QSettings(optionsPath(), QSettings::IniFormat).value(QStringLiteral("Dictionary")).toString();
    if (!chosen.isEmpty() && has(chosen))
        return chosen;
    if (has(QLatin1String(DefaultDictionary)))
        return QLatin1String(DefaultDictionary);
    return dicts.isEmpty() ? QString() : dicts.first().name;
}

// The name is stored unchecked; chosenDictionary passes over one that is not installed.
void SpellControl::setChosenDictionary(const QString& name)
{
    QSettings opts(optionsPath(), QSettings::IniFormat);
    opts.setValue(QStringLiteral("Dictionary"), name);
}

// Makes checker_ fit the current choice and user, and returns false when no dictionary can be
// used. An unchanged choice keeps the same Checker, and with it the words ignored earlier.
bool SpellControl::ensureChecker()
{
    const QString name = chosenDictionary();
    if (name.isEmpty())
        return false;
    if (!checker_ || checker_->dictionaryName() != name) {
        // Built aside and moved into checker_ only when loaded, so a failure leaves the old
        // checker as it was.
        auto c = std::make_unique<Spell::Checker>();
        for (const Spell::DictionaryInfo& d : Spell::installedDictionaries())
            if (d.name == name && !c->load(d))
                return false;
        // The folders are read a second time above, so the chosen name may be gone by then and
        // load never called.
        if (!c->isLoaded())
            return false;
        checker_ = std::move(c);
    }
    // A new Checker has an empty path and so reads its list here. Otherwise the file is read again
    // only when the user's path has changed.
    if (checker_->wordListPath() != personalWordListPath())
        checker_->setWordListPath(personalWordListPath());
    return true;
}

void SpellControl::Start()
{
    misspelt_ = 0;
    QWidget* box = TextControlHWnd;
    QTextDocument* doc = nullptr;
    if (auto* p = qobject_cast<QPlainTextEdit*>(box))
        doc = p->document();
    else if (auto* t = qobject_cast<QTextEdit*>(box))
        doc = t->document();
    if (!doc)
        return;
    if (!ensureChecker()) {
        Dialogs::msgBox(QStringLiteral("No spelling dictionary could be loaded from /usr/share/hunspell."));
        return;
    }
    if (!ShowDialog) {
        const QString text = doc->toPlainText();
        for (Spell::WordAt w = Spell::nextMisspelt(text, 0, *checker_); w.found();
             w = Spell::nextMisspelt(text, w.end, *checker_))
            ++misspelt_;
        return;
    }
    QWidget* owner = owner_ ? owner_.data() : box->window();
    SpellDialog dlg(*checker_, doc, owner);
    dlg.setEditor(box);
    const bool any = dlg.startAt(0);
    const bool finished = !any || Dialogs::execModal(&dlg, owner) == QDialog::Accepted;
    misspelt_ = dlg.shownCount();
    if (finished)
        Dialogs::msgBox(QStringLiteral("The spelling check is complete."));
}

void SpellControl::ShowOptions()
{
    QWidget* owner = owner_ ? owner_.data() : nullptr;
    SpellOptionsDialog dlg(owner);
    Dialogs::execModal(&dlg, owner);
}
