// Showing a message: from the click on its row in the message list to the page
// loaded in the browser view, through the real main window and viewer, for a
// plain, an HTML and a multipart message with a few attachments, and for one with
// a 10 MB attachment. Prints the medians (goals: 150 ms, and 400 ms for 10 MB).
#include "BenchApp.h"
#include "BenchStats.h"
#include "ProgramDirFixture.h"
#include "app/AppEnd.h"
#include "../tests/mainwin/tst_viewer_support.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int Rounds = 9;

QString bigAttachment()
{
    QByteArray data(10 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char((i * 2654435761u) >> 13);
    QByteArray b64 = data.toBase64();
    QByteArray wrapped;
    for (qsizetype i = 0; i < b64.size(); i += 76)
        wrapped += b64.mid(i, 76) + "\r\n";
    return QString::fromLatin1("From: Sender <s@example.net>\r\nTo: ann@example.org\r\nSubject: Big\r\n"
                               "Date: Thu, 23 Jul 1998 14:05:33 -0400\r\nMIME-Version: 1.0\r\n"
                               "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
                               "Content-Type: text/plain; charset=us-ascii\r\n\r\nThe data is attached.\r\n--b1\r\n"
                               "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
                               "Content-Transfer-Encoding: base64\r\n"
                               "Content-Disposition: attachment; filename=\"data.bin\"\r\n\r\n")
           + QString::fromLatin1(wrapped) + QStringLiteral("--b1--\r\n");
}

// Milliseconds from the click on the row to the page loaded.
double show(frmMain* w, int row)
{
    MessageList* list = w->lsvMailHeader;
    const QPoint at = list->visualItemRect(list->topLevelItem(row)).center();
    QElapsedTimer t;
    t.start();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    while (!w->brwWebBrowserView || w->brwWebBrowserView->Busy()) {
        QApplication::processEvents(QEventLoop::AllEvents);
        if (t.elapsed() > 30000)
            break;
    }
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    Bench::BenchApp app(argc, argv);
    TestSupport::startLoginCase();
    TestSupport::ScriptedDialogs dialogs;
    const QStringList names{"plain", "HTML", "multipart, 5 parts", "10 MB attachment"};
    ViewerSupport::makeUser({ViewerSupport::sample("plain.eml"), ViewerSupport::sample("html-only.eml"),
                             ViewerSupport::sample("mixed-five.eml"), bigAttachment()});
    frmMain* w = ViewerSupport::logIn();
    if (!w) {
        std::fprintf(stderr, "log-in failed\n");
        return 1;
    }
    w->resize(1200, 800);
    w->show();
    // The list is sorted by sender: "sender 00".. in stored order.
    std::vector<double> ms[4];
    for (int r = 0; r < Rounds; ++r)
        for (int row = 0; row < 4; ++row)
            ms[row].push_back(show(w, row));
    for (int row = 0; row < 4; ++row)
        std::printf("show %-20s median %.0f ms (min %.0f, max %.0f) goal %s\n", qPrintable(names[row]), median(ms[row]),
                    *std::min_element(ms[row].begin(), ms[row].end()), *std::max_element(ms[row].begin(), ms[row].end()),
                    row == 3 ? "<= 400 ms" : "<= 150 ms");
    TestSupport::endCase();
    return 0;
}
