// The address book at 10,000 entries, against the bare minimum:
//  - opening the address book window (arrays and list filled) against a raw read
//    of the Book table and a bare fill of the same kind of list view (goal <= 1.5);
//  - an edit, which rewrites every row, in one transaction (goal < 0.3 s);
//  - export and import through the main window's commands against a bare
//    INSERT ... SELECT of the same rows between the same two files (goal <= 2).
#include "BenchStats.h"
#include "ScriptedDialogs.h"
#include "app/Forms.h"
#include "app/AppEnd.h"
#include "base/ProgramDir.h"
#include "app/State.h"
#include "compose/frmBookEdit.h"
#include "compose/frmNewAddBook.h"
#include "mainwin/frmMain.h"
#include "store/MailDB.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Fills a fresh encrypted store with made-up people, then runs two sets of rounds over it and
// exits non-zero only when a row count is wrong. In the first set a raw connection and the
// program's own forms take turns on the same Book table. In the second the program exports and
// imports through a file, and a connection opened for that round checks the rows, restores the
// book and repeats both copies in plain SQL. Each round therefore has to leave the book at exactly
// Entries rows, or the counts of the next one fail.
constexpr int Entries = 10000;
constexpr int Rounds = 5;
const QString Password = QStringLiteral("bench password");

double ms(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

// Opens a file behind the program's back, with the key prefix and password the program's store
// needs when `keyed` is true. The caller closes the connection.
sqlite3* openRaw(const QString& path, bool keyed)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (keyed) {
        const QByteArray key = "quillet-db:" + Password.toUtf8();
        sqlite3_key(db, key.constData(), int(key.size()));
    }
    // SQLCipher derives the key and reads the first page only when the file is first used. This
    // query makes that happen here, so the cost stays out of whatever the caller times next.
    sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    return db;
}

// Reports an error and carries on. A failed statement leaves the table with the wrong number of
// rows, which the count checks in main then pick up.
void exec(sqlite3* db, const QByteArray& sql)
{
    char* err = nullptr;
    if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql.constData(), err);
        sqlite3_free(err);
    }
}

// Gives -1 when the query cannot be prepared or stepped, a value no expected count equals, so an
// unreadable file is reported like a wrong one. `table` goes into the SQL as it stands and may
// carry a schema, as in "x.Book".
int count(sqlite3* db, const QByteArray& table)
{
    sqlite3_stmt* st = nullptr;
    int n = -1;
    if (sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + table).constData(), -1, &st, nullptr) == SQLITE_OK
        && sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return n;
}

// A raw read of the table's rows and a bare fill of a list view like the window's.
double rawOpen(sqlite3* db)
{
    QElapsedTimer t;
    t.start();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT Name, Email, Phone, Notes FROM Book ORDER BY __row", -1, &st, nullptr);
    QStringList names, emails, phones, notes;
    const auto text = [st](int c) {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)), sqlite3_column_bytes(st, c));
    };
    // Notes are read although the list has no column for them, so the raw side fetches the same
    // four fields that main stores for each entry.
    while (sqlite3_step(st) == SQLITE_ROW) {
        names << text(0);
        emails << text(1);
        phones << text(2);
        notes << text(3);
    }
    sqlite3_finalize(st);
    auto* view = new QTreeWidget;
    view->setHeaderLabels({"Name", "Email", "Phone"});
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    view->resize(480, 320);
    view->show();
    QList<QTreeWidgetItem*> items;
    items.reserve(names.size());
    for (int i = 0; i < names.size(); ++i)
        items << new QTreeWidgetItem(QStringList{names[i], emails[i], phones[i]});
    // The items are built first and handed over in one call, which spares the view an insertion
    // per row. The view owns them from here and deletes them with itself.
    view->addTopLevelItems(items);
    // Lets the pending show and paint events run inside the timed span, as programOpen does, so
    // both figures include drawing the window.
    QApplication::processEvents();
    const double r = ms(t);
    delete view;
    return r;
}

double programOpen()
{
    QElapsedTimer t;
    t.start();
    frmNewAddBook* book = Forms::get<frmNewAddBook>();
    book->show();
    QApplication::processEvents();
    // The time is taken before the unload, so closing the window is not part of the figure.
    const double r = ms(t);
    Forms::unload(book);
    QApplication::processEvents();
    return r;
}

// "OK" on an edit of the middle entry: arrays, every row rewritten, list refilled.
double programEdit(int round)
{
    frmNewAddBook* book = Forms::get<frmNewAddBook>();
    book->show();
    QApplication::processEvents();
    frmBookEdit* d = Forms::get<frmBookEdit>();
    d->show();
    d->setWindowTitle("Address Book Edit");
    d->lblBookNumber->setText(QString::number(Entries / 2));
    // The round number goes into the name, so every round writes a value that differs from the one
    // already stored.
    d->txtName->setText(QStringLiteral("Edited %1").arg(round));
    d->txtEmail->setText("edited@example.org");
    QElapsedTimer t;
    // With this variable set, the two halves are also run and timed apart before the real click,
    // so the entry is saved more often. The start() below sets the timer back to zero, which keeps
    // these extra runs out of the returned figure.
    if (qEnvironmentVariableIsSet("BOOK_BENCH_PARTS")) {
        t.start();
        d->SaveBook();
        std::printf("  SaveBook %.1f ms\n", ms(t));
        t.restart();
        d->ReloadList();
        std::printf("  ReloadList %.1f ms\n", ms(t));
    }
    t.start();
    d->cmdOK->click();
    QApplication::processEvents();
    const double r = ms(t);
    Forms::unload(book);
    QApplication::processEvents();
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QTemporaryDir home(QDir::tempPath() + "/quillet-bench-XXXXXX");
    // Has to be set before the first App::programFile call, so that the store and the exchange
    // file land in the temporary directory.
    qputenv("QUILLET_HOME", home.path().toUtf8());
    // Qt wants these attributes set before the application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi, true);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    App::setEndHook([](int) {});
    TestSupport::ScriptedDialogs dialogs;

    using namespace Globals;
    // CreateMailDatabase takes no arguments: the path and password reach it through these globals,
    // so they must be set first.
    UserMailDBPath = App::programFile("book.qdt");
    UserMailDBPassword = Password;
    MailDB::CreateMailDatabase();
    UserMailDB = Db::Database::open(UserMailDBPath, Password);
    BookRS = UserMailDB->openTable("Book");
    // One transaction around all the inserts, so there is no commit to disk for each of the 10,000
    // rows.
    UserMailDB->beginTrans();
    for (int i = 0; i < Entries; ++i) {
        BookRS->AddNew();
        BookRS->setField(0, QStringLiteral("Person Number %1").arg(i));
        BookRS->setField(1, QStringLiteral("person%1@example.org").arg(i));
        // Pads the number to five digits: entry 42 gets 555-00042.
        BookRS->setField(2, QStringLiteral("555-%1").arg(i, 5, 10, QLatin1Char('0')));
        BookRS->setField(3, QStringLiteral("Notes about person %1, met at the conference.").arg(i));
        BookRS->Update();
    }
    UserMailDB->commitTrans();

    sqlite3* raw = openRaw(UserMailDBPath, true);
    std::vector<double> rawOpens, opens, edits;
    // The three measurements alternate within a round, so a slow spell of the machine touches all
    // of them rather than one side of the ratio.
    for (int r = 0; r < Rounds; ++r) {
        rawOpens.push_back(rawOpen(raw));
        opens.push_back(programOpen());
        edits.push_back(programEdit(r));
    }
    sqlite3_close_v2(raw);
    std::printf("open the address book (%d entries): program %.1f ms, raw read + bare fill %.1f ms, ratio %.2f (goal <= 1.5)\n",
                Entries, median(opens), median(rawOpens), median(opens) / median(rawOpens));
    std::printf("edit one entry (every row rewritten, list refilled): %.1f ms (goal < 300 ms)\n", median(edits));

    // Export and import through the main window's commands, each round's rows
    // counted on both sides with a connection of its own.
    frmMain* w = new frmMain();
    const QString exchange = App::programFile("bench.qdb");
    std::vector<double> exports, imports, rawExports, rawImports;
    int wrong = 0;
    const auto check = [&](int round, const char* what, int rows, int expected) {
        if (rows == expected)
            return;
        std::fprintf(stderr, "round %d, %s: %d rows, %d expected\n", round, what, rows, expected);
        ++wrong;
    };
    for (int r = 0; r < Rounds; ++r) {
        // The answer must be waiting before the command runs, because the command asks for the
        // file name while it is being timed.
        dialogs.answerFile(exchange);
        QElapsedTimer t;
        t.start();
        w->mnuFileExportBook_Click();
        exports.push_back(ms(t));
        {
            sqlite3* x = openRaw(exchange, false);
            check(r, "exported file", count(x, "Book"), Entries);
            sqlite3_close_v2(x);
        }

        // The program's import appends to the user's book; take those rows out again.
        dialogs.answerFile(exchange);
        t.restart();
        w->mnuFileImportBook_Click();
        imports.push_back(ms(t));

        sqlite3* db = openRaw(UserMailDBPath, true);
        // The user's 10,000 rows plus the 10,000 just imported: 20,000.
        check(r, "book after the import", count(db, "Book"), 2 * Entries);
        exec(db, "ATTACH DATABASE '" + QFile::encodeName(exchange) + "' AS x KEY ''");
        // OFFSET 9999 picks the 10,000th row in __row order. Everything above it came from the
        // import, as appended rows have higher numbers.
        exec(db, "DELETE FROM main.Book WHERE __row > (SELECT __row FROM main.Book ORDER BY __row LIMIT 1 OFFSET "
                     + QByteArray::number(Entries - 1) + ")");
        // Empties the exported table but keeps its definition, so the bare export below times only
        // the inserts and their commit.
        exec(db, "DELETE FROM x.Book");
        t.restart();
        // __row is used for the order but left out of the column list, so no row number is carried
        // from one file to the other.
        exec(db, "BEGIN; INSERT INTO x.Book (Name, Email, Phone, Notes) SELECT Name, Email, Phone, Notes FROM main.Book "
                 "ORDER BY __row; COMMIT");
        rawExports.push_back(ms(t));
        check(r, "bare export", count(db, "x.Book"), Entries);
        t.restart();
        exec(db, "BEGIN; INSERT INTO main.Book (Name, Email, Phone, Notes) SELECT Name, Email, Phone, Notes FROM x.Book "
                 "ORDER BY __row; COMMIT");
        rawImports.push_back(ms(t));
        check(r, "bare import", count(db, "main.Book"), 2 * Entries);
        // Back to 10,000 rows, which the next round's export check and its 2 * Entries check both
        // rely on.
        exec(db, "DELETE FROM main.Book WHERE __row > (SELECT __row FROM main.Book ORDER BY __row LIMIT 1 OFFSET "
                     + QByteArray::number(Entries - 1) + ")");
        check(r, "book after the round", count(db, "main.Book"), Entries);
        sqlite3_close_v2(db);
    }
    // Divides round by round, so the spread printed is that of paired ratios: times of 30 and 20
    // against 20 and 10 give 1.5 and 2. Both vectors must be equally long, which holds because
    // each round adds one figure to each.
    const auto ratios = [](const std::vector<double>& a, const std::vector<double>& b) {
        std::vector<double> out;
        for (size_t i = 0; i < a.size(); ++i)
            out.push_back(a[i] / b[i]);
        return out;
    };
    std::printf("export %d entries (min / median / max, ms):\n", Entries);
    printSpread("program", spread(exports), "ms");
    printSpread("bare INSERT ... SELECT", spread(rawExports), "ms");
    const Spread ex = spread(ratios(exports, rawExports));
    std::printf("  ratio %.2f / %.2f / %.2f (goal <= 2)\n", ex.min, ex.median, ex.max);
    std::printf("import %d entries (min / median / max, ms):\n", Entries);
    printSpread("program", spread(imports), "ms");
    printSpread("bare INSERT ... SELECT", spread(rawImports), "ms");
    const Spread im = spread(ratios(imports, rawImports));
    std::printf("  ratio %.2f / %.2f / %.2f (goal <= 2)\n", im.min, im.median, im.max);
    std::printf("rows checked every round: %s\n", wrong ? "WRONG (see above)" : "all right");
    delete w;
    // The recordset is let go before the database it belongs to is closed.
    BookRS.reset();
    UserMailDB->close();
    return wrong ? 1 : 0;
}
