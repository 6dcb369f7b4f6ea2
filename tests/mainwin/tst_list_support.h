#pragma once
// A user with a mail database of folders and messages, logged in through the
// log-in window into the real main window.
#include "Modal.h"
#include "ScriptedDialogs.h"
#include "app/Forms.h"
#include "app/ProgramDir.h"
#include "app/Settings.h"
#include "app/State.h"
#include "login/frmOpenLogin.h"
#include "mainwin/frmMain.h"
#include "store/MailDB.h"

#include <QApplication>
#include <QDate>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

namespace ListSupport {

struct Message {
    QString folder;
    QString from;
    QString subject;
    QString date;        // the stored Date text
    QVariant read = 0;   // 0 unread, 1 read, 2 flagged; invalid for Null
    QString body = QStringLiteral("Hello there.");
};

// The stored message text: a plain RFC 5322 message.
inline QString fullMessage(const Message& m)
{
    return QStringLiteral("From: %1\r\nTo: reader@example.org\r\nSubject: %2\r\nDate: Thu, 23 Jul 1998 14:05:33 -0400\r\n"
                          "Message-ID: <%3@example.org>\r\n\r\n%4\r\n")
        .arg(m.from, m.subject, QString::number(qHash(m.from + m.subject)), m.body);
}

// A mail database (Outbox, Sent, Trash, then `folders`) holding `messages` in this
// order, with LastFolder set; registered in the login database as `user`.
inline void makeUser(const QString& user, const QString& password, const QString& file, const QStringList& folders,
                     const QList<Message>& messages, int lastFolder = 1)
{
    Globals::UserMailDBPath = App::programFile(file);
    Globals::UserMailDBPassword = password;
    MailDB::CreateMailDatabase();
    {
        auto db = Db::Database::open(App::programFile(file), password);
        db->beginTrans();
        auto f = db->openTable("Folders");
        for (const QString& name : folders) {
            f->AddNew();
            f->setField("FolderName", name);
            f->Update();
        }
        auto e = db->openTable("Email");
        for (const Message& m : messages) {
            e->AddNew();
            e->setField("Folder", m.folder);
            e->setField("From", m.from);
            e->setField("Date", m.date);
            e->setField("Subject", m.subject);
            e->setField("FullMessage", fullMessage(m));
            if (m.read.isValid())
                e->setField("Read", m.read);
            e->setField("MessageID", QString());
            e->Update();
        }
        auto c = db->openTable("Config");
        c->MoveFirst();
        c->Edit();
        c->setField("LastFolder", lastFolder);
        c->setField("Network", 1);
        c->Update();
        db->commitTrans();
        db->close();
    }
    Globals::UserMailDBPath.clear();
    Globals::UserMailDBPassword.clear();

    // The login row, the password kept as typed (no slow hashing in tests).
    Db::Recordset& rs = *Globals::LoginRS;
    rs.AddNew();
    rs.setField("UserName", user);
    rs.setField("Password", password);
    rs.setField("Administrator", 0);
    rs.setField("Date", QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat));
    rs.setField("DBName", file);
    rs.Update();
}

// Loads the log-in window, which makes and opens the login database.
inline void prepareLoginDatabase()
{
    App::Settings::setLicenseAccepted();
    Forms::get<frmOpenLogin>();
}

// Logs in through the log-in window; returns the main window it opened.
inline frmMain* logIn(const QString& user, const QString& password)
{
    frmOpenLogin* w = Forms::get<frmOpenLogin>();
    w->show();
    w->Form_Activate();
    w->txtUserName->setText(user);
    w->txtPassword->setText(password);
    QTest::mouseClick(w->cmdOpenQuillet, Qt::LeftButton);
    if (!Forms::isLoaded<frmMain>())
        return nullptr;
    frmMain* m = Forms::get<frmMain>();
    QApplication::processEvents();
    return m;
}

inline QStringList texts(QTreeWidget* view, int column = 0)
{
    QStringList out;
    for (int i = 0; i < view->topLevelItemCount(); ++i)
        out << view->topLevelItem(i)->text(column);
    return out;
}

// The stored Read of the Email row whose From is `from`.
inline QVariant storedRead(const QString& from)
{
    auto rs = Globals::UserMailDB->openWhere("Email", "From", from);
    return rs->RecordCount() == 1 ? rs->field("Read") : QVariant(QStringLiteral("no single row"));
}

inline QString errlog()
{
    QFile f(App::programFile("Errlog.txt"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The centre of a top-level item in viewport coordinates.
inline QPoint itemCentre(QTreeWidget* view, int row)
{
    return view->visualItemRect(view->topLevelItem(row)).center();
}

inline void cleanUp()
{
    Forms::destroyAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Globals::ResetToProcessStart();
}

} // namespace ListSupport
