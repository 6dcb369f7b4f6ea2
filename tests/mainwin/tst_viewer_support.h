#pragma once
// A user whose "Inbox" holds stored messages taken from sample files, logged in
// through the log-in window into the real main window, which lists the Inbox and
// shows its first message in the browser view.
#include "LoginFixture.h"
#include "MailStoreFixture.h"
#include "Modal.h"
#include "ScriptedDialogs.h"
#include "app/Forms.h"
#include "base/ProgramDir.h"
#include "app/State.h"
#include "mainwin/frmMain.h"
#include "platform/browser/BrowserView.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>
#include <QWebEnginePage>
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
    return QString::fromLatin1(f.readAll()); // as the store keeps it: a character per byte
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
    QList<TestSupport::EmailRow> rows;
    int n = 0;
    for (const QString& text : messages)
        rows << TestSupport::EmailRow{QStringLiteral("Inbox"), QStringLiteral("sender %1").arg(n++, 2, 10, QLatin1Char('0')),
                                      QStringLiteral("07/23/98     14:05"), QStringLiteral("stored"), text, 1};
    TestSupport::makeMailUser(QStringLiteral("ann"), QStringLiteral("pw"), QStringLiteral("ann.qdt"), {"Inbox"}, rows, 4);
}

// Waits until the browser view has shown the page it was pointed at last.
inline bool pageShown(frmMain* w)
{
    return QTest::qWaitFor([w] { return w->brwWebBrowserView && !w->brwWebBrowserView->Busy(); }, 15000);
}

// Logs in; the main window lists the Inbox and shows its first message.
inline frmMain* logIn()
{
    frmMain* w = TestSupport::logIn(QStringLiteral("ann"), QStringLiteral("pw"));
    if (!w || !pageShown(w))
        return nullptr;
    return w;
}

// Shows the message at a row of the sorted list, as a click on it does.
inline void showItem(frmMain* w, int row)
{
    MessageList* list = w->lsvMailHeader;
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

// The text of the page the view shows, as the view read it.
inline QString pageText(frmMain* w)
{
    QString text;
    bool done = false;
    w->brwWebBrowserView->page()->toPlainText([&](const QString& t) {
        text = t;
        done = true;
    });
    QTest::qWaitFor([&] { return done; }, 10000);
    return text;
}

} // namespace ViewerSupport
