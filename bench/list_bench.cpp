// The message list and the folder tree at size, against the bare minimum:
//  - list: log-in to the listed, selected first message of a folder of 100,000
//    messages, against opening the file with SQLCipher and reading the same rows'
//    list columns (and against that plus filling a bare tree widget with them);
//    the time of listing the folder again in the logged-in window against the
//    same query on an open connection (the list's own cost per row); the heap
//    each side holds afterwards;
//  - tree: rebuilding a tree of 200 folders holding 100,000 messages, against one
//    grouped COUNT query and a bare fill of the same tree view.
// Prints min / median / max of each side and the ratios of the medians.
#include "BenchStats.h"
#include "ScriptedDialogs.h"
#include "app/Forms.h"
#include "app/AppEnd.h"
#include "base/ProgramDir.h"
#include "app/Settings.h"
#include "app/State.h"
#include "login/PasswordHash.h"
#include "login/frmOpenLogin.h"
#include "mainwin/frmMain.h"
#include "mainwin/MessageList.h"
#include "mainwin/frmMain_icons.h"
#include "store/MailDB.h"

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int ListMessages = 100000;
constexpr int TreeFolders = 200;
constexpr int TreeMessages = 100000;
constexpr int Rounds = 5;
const QString Password = QStringLiteral("bench password");

QString body(int i)
{
    QString text = QStringLiteral("From: Sender %1 <sender%1@example.org>\r\nTo: reader@example.org\r\n"
                                  "Subject: Message number %1\r\nDate: Thu, 23 Jul 1998 14:05:33 -0400\r\n"
                                  "Message-ID: <%1@bench.example.org>\r\n\r\n")
                       .arg(i);
    while (text.size() < 1500)
        text += QStringLiteral("The quick brown fox jumps over the lazy dog, line after line of it.\r\n");
    return text;
}

// A mail database with `folders` (after Outbox, Sent, Trash) and `messages`
// spread over `holders` round-robin; registered for log-in as `user`.
void makeStore(const QString& user, const QString& file, const QStringList& folders, const QStringList& holders,
               int messages)
{
    Globals::UserMailDBPath = App::programFile(file);
    Globals::UserMailDBPassword = Password;
    MailDB::CreateMailDatabase();
    auto db = Db::Database::open(Globals::UserMailDBPath, Password);
    db->beginTrans();
    auto f = db->openTable("Folders");
    for (const QString& name : folders) {
        f->AddNew();
        f->setField("FolderName", name);
        f->Update();
    }
    auto e = db->openTable("Email");
    static const char* const dates[] = {"Thu, 23 Jul 1998 14:05:33 -0400", "01/05/98     10:00", "12/31/97     23:59"};
    for (int i = 0; i < messages; ++i) {
        e->AddNew();
        e->setField("Folder", holders[i % holders.size()]);
        e->setField("From", QStringLiteral("Sender %1 <sender%1@example.org>").arg((i * 7919) % 5000));
        e->setField("Date", QString::fromLatin1(dates[i % 3]));
        e->setField("Subject", QStringLiteral("Message number %1").arg(i));
        e->setField("FullMessage", body(i));
        e->setField("Read", i % 5 == 0 ? 0 : 1);
        e->setField("MessageID", QStringLiteral(" <%1@bench.example.org>").arg(i));
        e->Update();
    }
    auto c = db->openTable("Config");
    c->MoveFirst();
    c->Edit();
    c->setField("LastFolder", 4);
    c->setField("Network", 1);
    c->Update();
    db->commitTrans();
    db->openWhere("Email", "Folder", holders[0])->close(); // the folder query's index, as a first log-in makes it
    db->close();

    Db::Recordset& login = *Globals::LoginRS;
    login.AddNew();
    login.setField("UserName", user);
    login.setField("Password", PasswordHash::hash(Password)); // a real log-in pays the hash check
    login.setField("Administrator", 0);
    login.setField("Date", QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat));
    login.setField("DBName", file);
    login.Update();
}

// The bare side opens the file with the settings the engine gives its connections.
sqlite3* openRaw(const QString& file)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(App::programFile(file)).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    const QByteArray key = "quillet-db:" + Password.toUtf8();
    sqlite3_key(db, key.constData(), int(key.size()));
    sqlite3_exec(db, "PRAGMA cache_size = -8192", nullptr, nullptr, nullptr);
    return db;
}

// Bytes of the heap in use.
double heapBytes()
{
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd);
}

// Reading the listed rows' columns on an open connection into text.
std::vector<QString> readColumns(sqlite3* db)
{
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT \"From\", \"Subject\", \"Date\", \"Read\" FROM \"Email\" WHERE \"__fold_Folder\" = ?1 "
                       "ORDER BY \"__row\"",
                       -1, &st, nullptr);
    sqlite3_bind_text(st, 1, "inbox", -1, SQLITE_STATIC);
    std::vector<QString> texts;
    texts.reserve(size_t(ListMessages) * 3);
    auto text = [st](int col) {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, col)), sqlite3_column_bytes(st, col));
    };
    while (sqlite3_step(st) == SQLITE_ROW) {
        texts.push_back(text(0));
        texts.push_back(text(1));
        texts.push_back(text(2));
    }
    sqlite3_finalize(st);
    return texts;
}

// Opening the file and reading the listed rows' columns, nothing more: the floor
// a list of our own under the view is measured against. `heap`: what the read
// holds, the connection still open.
double rawRead(double* heap)
{
    const double before = heapBytes();
    QElapsedTimer t;
    t.start();
    sqlite3* db = openRaw("list.qdt");
    const std::vector<QString> texts = readColumns(db);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    *heap = heapBytes() - before;
    sqlite3_close_v2(db);
    return ms;
}

// The same query on an open connection that has read the file before.
double rawQuery(sqlite3* db)
{
    QElapsedTimer t;
    t.start();
    const std::vector<QString> texts = readColumns(db);
    return double(t.nsecsElapsed()) / 1e6;
}

QTreeWidget* bareList()
{
    auto* view = new QTreeWidget;
    view->setColumnCount(3);
    view->setHeaderLabels({"Sender", "Subject", "Date"});
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    view->resize(900, 500);
    view->show();
    return view;
}

// Opening the file, reading the listed rows' columns, filling a bare list view and
// selecting its first item.
double rawList(const QIcon& icon)
{
    QElapsedTimer t;
    t.start();
    sqlite3* db = openRaw("list.qdt");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT \"From\", \"Subject\", \"Date\", \"Read\" FROM \"Email\" WHERE \"__fold_Folder\" = ?1 "
                       "ORDER BY \"__row\"",
                       -1, &st, nullptr);
    sqlite3_bind_text(st, 1, "inbox", -1, SQLITE_STATIC);
    QList<QTreeWidgetItem*> items;
    items.reserve(ListMessages);
    auto text = [st](int col) {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, col)), sqlite3_column_bytes(st, col));
    };
    while (sqlite3_step(st) == SQLITE_ROW) {
        auto* item = new QTreeWidgetItem;
        item->setText(0, text(0));
        item->setText(1, text(1));
        item->setText(2, text(2));
        item->setIcon(0, icon);
        items << item;
    }
    sqlite3_finalize(st);
    QTreeWidget* view = bareList();
    view->addTopLevelItems(items);
    view->setCurrentItem(view->topLevelItem(0));
    QApplication::processEvents();
    const double ms = double(t.nsecsElapsed()) / 1e6;
    delete view;
    sqlite3_close_v2(db);
    return ms;
}

// The program: log-in until the main window has listed the start folder and shown
// its first message. `heap`: what the logged-in window holds; `relist`: listing
// the folder again in it, as a click on its node does.
double programList(TestSupport::ScriptedDialogs& dialogs, int* listed, double* heap, double* relist)
{
    frmOpenLogin* login = Forms::get<frmOpenLogin>();
    login->show();
    login->Form_Activate();
    login->txtUserName->setText("lister");
    login->txtPassword->setText(Password);
    for (int i = 0; i < 4; ++i)
        dialogs.answerNo();
    const double before = heapBytes();
    QElapsedTimer t;
    t.start();
    login->cmdOpenQuillet->click();
    QApplication::processEvents();
    const double ms = double(t.nsecsElapsed()) / 1e6;
    *heap = heapBytes() - before;
    frmMain* w = Forms::get<frmMain>();
    *listed = w->lsvMailHeader->topLevelItemCount();
    t.restart();
    MailStuff::ShowSelectedFolder();
    QApplication::processEvents();
    *relist = double(t.nsecsElapsed()) / 1e6;
    dialogs.answers.clear();
    dialogs.answerYes();
    w->mnuLogOut_Click();
    QApplication::processEvents();
    return ms;
}

double rawTree(sqlite3* db, const QIcon& icon, QTreeWidget* view)
{
    QElapsedTimer t;
    t.start();
    view->clear();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT \"__fold_Folder\", COUNT(*) FROM \"Email\" GROUP BY \"__fold_Folder\"",
                       -1, &st, nullptr);
    QList<QTreeWidgetItem*> nodes;
    while (sqlite3_step(st) == SQLITE_ROW) {
        auto* node = new QTreeWidgetItem;
        node->setText(0, QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + "  ("
                             + QString::number(sqlite3_column_int(st, 1)) + ")");
        node->setIcon(0, icon);
        nodes << node;
    }
    sqlite3_finalize(st);
    view->addTopLevelItems(nodes);
    QApplication::processEvents();
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home(QDir::tempPath() + "/quillet-bench-XXXXXX");
    qputenv("QUILLET_HOME", home.path().toUtf8());
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi, true);
    QApplication app(argc, argv);
    App::setEndHook([](int) {});
    TestSupport::ScriptedDialogs dialogs;

    App::Settings::setLicenseAccepted();
    Forms::get<frmOpenLogin>();
    QElapsedTimer setup;
    setup.start();
    makeStore("lister", "list.qdt", {"Inbox"}, {"Inbox"}, ListMessages);
    QStringList treeFolders;
    for (int i = 4; i <= TreeFolders; ++i)
        treeFolders << QStringLiteral("Folder %1").arg(i);
    QStringList holders = QStringList{"Outbox", "Sent", "Trash"} + treeFolders;
    holders.removeAll("Trash"); // below the large-Trash question
    makeStore("treer", "tree.qdt", treeFolders, holders, TreeMessages);
    std::printf("setup: %.1f s\n", double(setup.elapsed()) / 1000);

    // The window's own pictures.
    const QIcon listIcon = MainIcons::icon(MainIcons::Picture::Read);
    const QIcon treeIcon = MainIcons::icon(MainIcons::Picture::Folder);

    // The log-in's own floor beside the read: checking the typed password.
    std::vector<double> hashCheck;
    {
        const QString stored = PasswordHash::hash(Password);
        for (int r = 0; r < Rounds; ++r) {
            QElapsedTimer t;
            t.start();
            PasswordHash::matches(stored, Password);
            hashCheck.push_back(double(t.nsecsElapsed()) / 1e6);
        }
    }

    std::vector<double> program, raw, read, query, relist, programHeap, readHeap;
    int listed = 0;
    sqlite3* open = openRaw("list.qdt");
    for (int r = 0; r < Rounds; ++r) {
        double heap = 0, again = 0;
        read.push_back(rawRead(&heap));
        readHeap.push_back(heap / 1e6);
        raw.push_back(rawList(listIcon));
        query.push_back(rawQuery(open));
        program.push_back(programList(dialogs, &listed, &heap, &again));
        programHeap.push_back(heap / 1e6);
        relist.push_back(again);
    }
    sqlite3_close_v2(open);
    const Spread p = spread(program), b = spread(read), f = spread(raw), q = spread(query), l = spread(relist),
                 h = spread(hashCheck), ph = spread(programHeap), rh = spread(readHeap);
    std::printf("list of %d messages (listed %d), %d rounds, min / median / max:\n", ListMessages, listed, Rounds);
    printSpread("program: log-in to the listed folder", p, "ms");
    printSpread("bare: open + read of the same columns", b, "ms");
    printSpread("bare: open + read + fill of a tree widget", f, "ms");
    printSpread("bare: password check (Argon2id)", h, "ms");
    printSpread("program: listing the folder again", l, "ms");
    printSpread("bare: the same query on an open connection", q, "ms");
    printSpread("program: heap held after the log-in", ph, "MB");
    printSpread("bare: heap held by the read", rh, "MB");
    std::printf("  log-in / bare read: %.2f (goal <= 1.2); per row beyond the read %.2f us (goal < 2)\n",
                p.median / b.median, (p.median - b.median) * 1000 / ListMessages);
    std::printf("  log-in / (password check + bare read): %.2f\n", p.median / (h.median + b.median));
    std::printf("  log-in / bare read + tree widget fill: %.2f\n", p.median / f.median);
    std::printf("  listing again / bare query: %.2f; the list's own cost per row beyond the read %.2f us (goal < 2)\n",
                l.median / q.median, (l.median - q.median) * 1000 / ListMessages);
    std::printf("  heap: log-in / bare read %.2f (goal <= 1.2)\n", ph.median / rh.median);

    // The tree: the logged-in window rebuilding its tree, against the grouped count.
    frmOpenLogin* login = Forms::get<frmOpenLogin>();
    login->show();
    login->Form_Activate();
    login->txtUserName->setText("treer");
    login->txtPassword->setText(Password);
    dialogs.answers.clear();
    for (int i = 0; i < 4; ++i)
        dialogs.answerNo();
    login->cmdOpenQuillet->click();
    frmMain* w = Forms::get<frmMain>();
    sqlite3* db = openRaw("tree.qdt");
    auto* bareTree = new QTreeWidget;
    bareTree->setHeaderHidden(true);
    bareTree->resize(200, 600);
    bareTree->show();
    std::vector<double> treeProgram, treeRaw;
    for (int r = 0; r < Rounds * 2; ++r) {
        treeRaw.push_back(rawTree(db, treeIcon, bareTree));
        QElapsedTimer t;
        t.start();
        w->LoadFolderCombo();
        QApplication::processEvents();
        treeProgram.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    const double tp = median(treeProgram), tr = median(treeRaw);
    std::printf("tree of %d folders, %d messages (nodes %d, first %s): program %.1f ms, grouped count + bare fill %.1f ms, "
                "ratio %.2f (goal <= 2)\n",
                TreeFolders, TreeMessages, w->tvwFolders->topLevelItemCount(),
                qPrintable(w->tvwFolders->topLevelItem(3)->text(0)), tp, tr, tp / tr);
    delete bareTree;
    sqlite3_close_v2(db);
    if (!dialogs.unexpected.isEmpty())
        std::printf("unexpected dialogs: %s\n", qPrintable(dialogs.unexpected.join(" | ")));
    Forms::destroyAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // pages before their profiles
    return 0;
}
