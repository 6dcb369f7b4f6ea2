// "&Help topics": the program's help text (quillet.hlp, HTML) in a small window of ours.
#include "mainwin/frmMain.h"

#include "base/ProgramDir.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/layout/twips.h"

#include <QDialog>
#include <QFile>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Becomes null by itself when the window is destroyed, which is how ShowHelpTopics tells an open
// window from one it has to build.
QPointer<QDialog> g_help;

} // namespace

void frmMain::ShowHelpTopics()
{
    const QString path = App::programFile(QStringLiteral("quillet.hlp"));
    QFile file(path);
    // Tested before any window exists, so a missing file gives only the message and leaves an open
    // help window as it was.
    if (!file.open(QIODevice::ReadOnly)) {
        Dialogs::msgBox(QStringLiteral("Cannot find the help file %1.").arg(path));
        return;
    }
    if (!g_help) {
        g_help = new QDialog(this, Qt::Window);
        g_help->setObjectName(QStringLiteral("HelpWindow"));
        // Closing destroys the dialog together with its browser and layout, so the next call
        // builds a fresh one.
        g_help->setAttribute(Qt::WA_DeleteOnClose);
        auto* browser = new QTextBrowser(g_help);
        browser->setObjectName(QStringLiteral("HelpText"));
        // Links inside the help text stay in the window; nothing is handed to the desktop.
        browser->setOpenExternalLinks(false);
        browser->setOpenLinks(true);
        auto* layout = new QVBoxLayout(g_help);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(browser);
        g_help->resize(Twips::toPx(7200), Twips::toPx(6000));
    }
    // Found by object name because only the dialog is kept; the name must match the one set above.
    auto* browser = g_help->findChild<QTextBrowser*>(QStringLiteral("HelpText"));
    browser->setSearchPaths({App::programDir()});
    browser->setHtml(QString::fromUtf8(file.readAll()));
    // The title comes from the HTML just loaded, so this has to follow setHtml.
    g_help->setWindowTitle(browser->documentTitle().isEmpty() ? QString::fromLatin1(App::ProgramTitle)
                                                              : browser->documentTitle());
    g_help->show();
    g_help->raise();
    g_help->activateWindow();
}
