#pragma once
// A user with a mail database of folders and messages, logged in through the
// log-in window into the real main window.
#include "LoginFixture.h"
#include "MailStoreFixture.h"
#include "Modal.h"
#include "ProgramDirFixture.h"
#include "ScriptedDialogs.h"
#include "app/Forms.h"
#include "base/ProgramDir.h"
#include "app/State.h"
#include "mainwin/frmMain.h"

#include <QAction>
#include <QHeaderView>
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
    QList<TestSupport::EmailRow> rows;
    for (const Message& m : messages)
        rows << TestSupport::EmailRow{m.folder, m.from, m.date, m.subject, fullMessage(m), m.read};
    TestSupport::makeMailUser(user, password, file, folders, rows, lastFolder);
}

using TestSupport::logIn;

// The texts of a column in list order, of the folder tree or the message list.
template <class View> QStringList texts(View* view, int column = 0)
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

using TestSupport::errlog;

// The centre of a top-level item in viewport coordinates.
template <class View> QPoint itemCentre(View* view, int row)
{
    return view->visualItemRect(view->topLevelItem(row)).center();
}

// Lists a folder as a click on its node does.
inline void listFolder(frmMain* w, int node)
{
    QTest::mouseClick(w->tvwFolders->viewport(), Qt::LeftButton, {}, itemCentre(w->tvwFolders, node));
}

inline void clickHeader(frmMain* w, int column)
{
    QHeaderView* h = w->lsvMailHeader->header();
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                      QPoint(h->sectionViewportPosition(column) + h->sectionSize(column) / 2, h->height() / 2));
}

// The stored folder names, in table order.
inline QStringList storedFolders()
{
    QStringList out;
    auto rs = Globals::UserMailDB->openTable("Folders");
    for (; rs->RecordCount() > 0 && !rs->isEOF(); rs->MoveNext())
        out << rs->text("FolderName");
    return out;
}

// The captions of the "Move To" items of the list's pop-up menu.
inline QStringList moveToCaptions(frmMain* w)
{
    QStringList out;
    for (QAction* a : w->mnuPopFolders)
        out << a->text();
    return out;
}

// The main window's caption while a folder is listed.
inline QString caption(const QString& folder) { return "Quillet Tarnel Edition - " + folder; }

} // namespace ListSupport
