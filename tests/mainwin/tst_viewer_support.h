#pragma once
// A user whose "Inbox" holds stored messages taken from sample files, logged in
// through the log-in window into the real main window, which lists the Inbox and
// shows its first message in the browser view.
#include "Modal.h"
#include "ScriptedDialogs.h"
#include "app/Forms.h"
#include "app/Globals.h"
#include "app/ProgramDir.h"
#include "app/Settings.h"
#include "app/State.h"
#include "login/frmOpenLogin.h"
#include "mainwin/frmMain.h"
#include "platform/browser/BrowserView.h"
#include "store/MailDB.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>
#include <QtTest>

namespace ViewerSupport {

// A sample message: tests/data/mail/<name>, or tests/data/viewer/<name> when the
// name starts with "viewer/".
inline QString sample(const QString& name)
{
    const QString path = name.startsWith("viewer/") ? QStringLiteral(QUILLET_TEST_DATA "/") + name
                                                    : QStringLiteral(QUILLET_TEST_DATA "/mail/") + name;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing sample %s", qPrintable(path));
    return QString::fromUtf8(f.readAll());
}

inline QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline QString tempPath(const QString& name) { return App::programFile(QStringLiteral("temp/") + name); }
inline QByteArray tempFile(const QString& name) { return fileBytes(tempPath(name)); }

inline QStringList tempFiles()
{
    QStringList names = QDir(App::programFile("temp")).entryList(QDir::Files);
    names.sort();
    return names;
}

// A user "ann" with the password "pw" whose Inbox (tree node 4) holds the given
// message texts, stored in this order, all read.
inline void makeUser(const QList<QString>& messages)
{
    const QString file = QStringLiteral("ann.qdt");
    const QString password = QStringLiteral("pw");
    Globals::UserMailDBPath = App::programFile(file);
    Globals::UserMailDBPassword = password;
    MailDB::CreateMailDatabase();
    {
        auto db = Db::Database::open(App::programFile(file), password);
        db->beginTrans();
        auto f = db->openTable("Folders");
        f->AddNew();
        f->setField("FolderName", QStringLiteral("Inbox"));
        f->Update();
        auto e = db->openTable("Email");
        int n = 0;
        for (const QString& text : messages) {
            e->AddNew();
            e->setField("Folder", QStringLiteral("Inbox"));
            e->setField("From", QStringLiteral("sender %1").arg(n++, 2, 10, QLatin1Char('0')));
            e->setField("Date", QStringLiteral("07/23/98     14:05"));
            e->setField("Subject", QStringLiteral("stored"));
            e->setField("FullMessage", text);
            e->setField("Read", 1);
            e->setField("MessageID", QString());
            e->Update();
        }
        auto c = db->openTable("Config");
        c->MoveFirst();
        c->Edit();
        c->setField("LastFolder", 4);
        c->setField("Network", 1);
        c->Update();
        db->commitTrans();
        db->close();
    }
    Globals::UserMailDBPath.clear();
    Globals::UserMailDBPassword.clear();

    Db::Recordset& rs = *Globals::LoginRS;
    rs.AddNew();
    rs.setField("UserName", QStringLiteral("ann"));
    rs.setField("Password", password);
    rs.setField("Administrator", 0);
    rs.setField("Date", QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat));
    rs.setField("DBName", file);
    rs.Update();
}

inline void prepare()
{
    TestSupport::freshProgramDir();
    Globals::ResetToProcessStart();
    App::clearEnded();
    Forms::clearModalHooks();
    App::Settings::setLicenseAccepted();
    Forms::get<frmOpenLogin>();
}

inline void cleanUp()
{
    Forms::destroyAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Globals::ResetToProcessStart();
}

// Waits until the browser view has shown the page it was pointed at last.
inline bool pageShown(frmMain* w)
{
    return QTest::qWaitFor([w] { return w->brwWebBrowserView && !w->brwWebBrowserView->Busy(); }, 15000);
}

// Logs in; the main window lists the Inbox and shows its first message.
inline frmMain* logIn()
{
    frmOpenLogin* login = Forms::get<frmOpenLogin>();
    login->show();
    login->Form_Activate();
    login->txtUserName->setText(QStringLiteral("ann"));
    login->txtPassword->setText(QStringLiteral("pw"));
    QTest::mouseClick(login->cmdOpenQuillet, Qt::LeftButton);
    if (!Forms::isLoaded<frmMain>())
        return nullptr;
    frmMain* w = Forms::get<frmMain>();
    QApplication::processEvents();
    if (!pageShown(w))
        return nullptr;
    return w;
}

// Shows the message at a row of the sorted list, as a click on it does.
inline void showItem(frmMain* w, int row)
{
    QTreeWidget* list = w->lsvMailHeader;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(row)).center());
    pageShown(w);
}

// The captions of the four buttons, "" for a hidden one.
inline QStringList buttons(frmMain* w)
{
    QStringList out;
    for (QPushButton* b : w->cmdLinkButton)
        out << (b->isVisibleTo(w) ? b->text() : QString());
    return out;
}

} // namespace ViewerSupport
