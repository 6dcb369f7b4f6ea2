// The main window as a frame: layout, splitter, toolbar, closing, exit and log-out.
#include "mainwin/frmMain.h"
#include "mainwin/MessageList.h"

#include "app/Failure.h"
#include "app/AppEnd.h"
#include "app/MailStuff.h"
#include "app/PrivateFiles.h"
#include "base/ProgramDir.h"
#include "app/State.h"
#include "compose/frmSendingMail.h"
#include "login/frmOpenLogin.h"
#include "mainwin/frmMain_dialup.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/mail/MailControl.h"
#include "platform/layout/twips.h"
#include "settings/frmAbout.h"
#include "settings/frmAccountOptions.h"
#include "settings/frmProgOptions.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>

using namespace Globals;

namespace {

// Geometry of a control in twips, as the layout rules are written.
struct TwipRect {
    int left, top, width, height;
};

// Position and size relative to the parent widget, converted from pixels, so they agree with what
// place() takes.
TwipRect twips(const QWidget* w)
{
    const QRect g = w->geometry();
    return {Twips::fromPx(g.x()), Twips::fromPx(g.y()), Twips::fromPx(g.width()), Twips::fromPx(g.height())};
}

// A width or height below zero becomes 0, so callers may pass the plain result of a subtraction;
// left and top are passed on unchecked.
void place(QWidget* w, int left, int top, int width, int height)
{
    w->setGeometry(Twips::toPx(left), Twips::toPx(top), std::max(0, Twips::toPx(width)),
                   std::max(0, Twips::toPx(height)));
}

// This and the next three change one value and put the others back as read from the widget, so
// calls for different sides can be combined in sequence.
void setLeft(QWidget* w, int left)
{
    const TwipRect r = twips(w);
    place(w, left, r.top, r.width, r.height);
}

void setWidth(QWidget* w, int width)
{
    const TwipRect r = twips(w);
    place(w, r.left, r.top, width, r.height);
}

void setHeight(QWidget* w, int height)
{
    const TwipRect r = twips(w);
    place(w, r.left, r.top, r.width, height);
}

void setTop(QWidget* w, int top)
{
    const TwipRect r = twips(w);
    place(w, r.left, top, r.width, r.height);
}

// Compared with ConnectionState() when closing; any other state counts as not connected.
constexpr int16_t kRasConnected = 8192;

} // namespace

// Inner width and height of the window (the client area below the menu bar), in twips.
static int scaleWidth(const frmMain* f) { return Twips::fromPx(f->centralWidget()->width()); }
// The status bar lies inside the central widget, so this height includes it and the layout has to
// subtract it.
static int scaleHeight(const frmMain* f) { return Twips::fromPx(f->centralWidget()->height()); }

// No layout happens here: the controls sit in the central widget, whose own resize event, caught
// in eventFilter(), starts it.
void frmMain::resizeEvent(QResizeEvent* e) { QMainWindow::resizeEvent(e); }

void frmMain::layoutBottomBar()
{
    // The status bar is aligned to the bottom edge, across the whole width.
    const int h = StatusBar1->height();
    StatusBar1->setGeometry(0, centralWidget()->height() - h, centralWidget()->width(), h);
}

// Routes the central widget's resizing to the layout and the splitter's mouse and key events to
// its handlers. Failures are dealt with inside, so no exception passes into Qt's event loop.
bool frmMain::eventFilter(QObject* o, QEvent* e)
{
    if (o == centralWidget() && e->type() == QEvent::Resize) {
        Failure::unhandled(QStringLiteral("frmMain.Form_Resize"), [this] {
            layoutBottomBar();
            Form_Resize();
        });
    } else if (o == picSplit) {
        // A press counts as a move too, so the splitter reacts before the mouse is dragged.
        if (e->type() == QEvent::MouseMove || e->type() == QEvent::MouseButtonPress) {
            auto* m = static_cast<QMouseEvent*>(e);
            Failure::unhandled(QStringLiteral("frmMain.picSplit_MouseMove"), [&] {
                // The position is relative to the splitter itself, so x is already the distance to
                // move it.
                picSplit_MouseMove(m->buttons(), m->modifiers(), float(Twips::fromPx(int(m->position().x()))),
                                   float(Twips::fromPx(int(m->position().y()))));
            });
            return true;
        }
        if (e->type() == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(e);
            Failure::unhandled(QStringLiteral("frmMain.picSplit_KeyDown"),
                               [&] { picSplit_KeyDown(k->key(), k->modifiers()); });
            // Each key press on the splitter ends here, also those picSplit_KeyDown ignores; Tab
            // therefore does not move the focus on.
            return true;
        }
    }
    return QMainWindow::eventFilter(o, e);
}

// Fits the panes to the window and keeps the tree's width: with W 9000 and a tree of 3000, the
// list gets 5970 and the browser 5850.
void frmMain::Form_Resize()
{
    const int W = scaleWidth(this);
    const int H = scaleHeight(this);
    const int sbHeight = twips(StatusBar1).height;
    // With no room between the browser's top and the status bar the old layout stays.
    if (W <= 0 || H - twips(brwWebBrowser).top - sbHeight <= 0)
        return;
    const int treeWidth = twips(tvwFolders).width;
    setWidth(lsvMailHeader, W - treeWidth - 30);
    setWidth(lblHeader, W - treeWidth - 30);
    setWidth(brwWebBrowser, W - treeWidth - 150);
    int browserHeight = H - twips(brwWebBrowser).top - sbHeight;
    setHeight(tvwFolders, H - sbHeight - twips(lsvMailHeader).top);
    const int linkHeight = twips(cmdLinkButton[0]).height;
    // The link buttons stand directly on the status bar. They are moved even while hidden, so they
    // are in place when shown.
    for (QPushButton* b : cmdLinkButton)
        setTop(b, H - sbHeight - linkHeight);
    // isVisibleTo() also answers yes while the window itself is not shown yet, when isVisible()
    // would say no and the browser would cover the buttons. The first button speaks for the row.
    if (cmdLinkButton[0]->isVisibleTo(this))
        browserHeight -= linkHeight;
    setHeight(brwWebBrowser, browserHeight);
    setWidth(Line1, W);
}

// Moves the splitter by an offset in twips, negative to the left, and the panes' left edges with
// it. Their widths are not touched: callers run paneWidthsFollowTree() afterwards.
void frmMain::MovePicSplit(float offset)
{
    const int W = scaleWidth(this);
    const int H = scaleHeight(this);
    const TwipRect split = twips(picSplit);
    const int sbHeight = twips(StatusBar1).height;
    int off = int(offset);
    // A splitter too near the right edge, as after the window shrank, is brought back to W - 120
    // whatever the offset: with W 6000 and left 5950, off is -70 and it lands at 5880.
    if (split.left + 120 > W)
        off = W - split.left - 120;
    const int paneLeft = twips(lsvMailHeader).left + off;
    const int splitLeft = split.left + off;
    // A move past these limits is dropped whole, not shortened, so the splitter stays where it
    // was.
    if (!(paneLeft > 30 && W - paneLeft > 30 && splitLeft > 30 && splitLeft < W - 45))
        return;
    place(picSplit, splitLeft, split.top, split.width, H - split.top - sbHeight);
    const TwipRect tree = twips(tvwFolders);
    place(tvwFolders, tree.left, tree.top, tree.width + off, H - tree.top - sbHeight);
    setLeft(lsvMailHeader, paneLeft);
    setLeft(lblHeader, paneLeft);
    setLeft(brwWebBrowser, paneLeft);
    // A tree of 95 twips or less is hidden, and comes back once a move makes it wider.
    tvwFolders->setVisible(twips(tvwFolders).width > 95);
    lsvMailHeader->setVisible(twips(lsvMailHeader).width > 125);
}

// Gives the right-hand panes what the tree leaves over, less a gap of 30 twips.
static void paneWidthsFollowTree(frmMain* f)
{
    const int width = scaleWidth(f) - twips(f->tvwFolders).width - 30;
    setWidth(f->lsvMailHeader, width);
    setWidth(f->lblHeader, width);
    setWidth(f->brwWebBrowser, width);
    // The list is shown only while it is wide enough to read, also after the widths change here.
    f->lsvMailHeader->setVisible(twips(f->lsvMailHeader).width > 125);
}

// Since x is measured from the splitter, each event carries only the distance still to go. The
// widths are set again even if no button is down or the move was dropped.
void frmMain::picSplit_MouseMove(Qt::MouseButtons button, Qt::KeyboardModifiers, float x, float)
{
    if (button & Qt::LeftButton)
        MovePicSplit(x);
    paneWidthsFollowTree(this);
}

void frmMain::picSplit_KeyDown(int keyCode, Qt::KeyboardModifiers shift)
{
    // Control wins over Shift. Control goes to an end by passing the distance to it: from left
    // 2000, 90 - 2000 is -1910, which lands at 90. Shift moves 360 twips, a plain arrow 60;
    // MovePicSplit() may still refuse.
    const int W = scaleWidth(this);
    const int left = twips(picSplit).left;
    if (keyCode == Qt::Key_Left) {
        if (shift & Qt::ControlModifier)
            MovePicSplit(float(90 - left));
        else if (shift & Qt::ShiftModifier)
            MovePicSplit(-360);
        else
            MovePicSplit(-60);
    } else if (keyCode == Qt::Key_Right) {
        if (shift & Qt::ControlModifier)
            MovePicSplit(float(W - 120 - left));
        else if (shift & Qt::ShiftModifier)
            MovePicSplit(360);
        else
            MovePicSplit(60);
    }
    paneWidthsFollowTree(this);
}

// Chooses by the number in the button's data, not by its place, so buttons can be rearranged
// freely; the numbers must stay as they are.
void frmMain::Toolbar1_ButtonClick(QAction* button)
{
    Failure::unhandled(QStringLiteral("frmMain.Toolbar1_ButtonClick"), [&] {
        switch (button->data().toInt()) {
        case 1:
            mnuGetMail_Click();
            break;
        case 2:
            mnuNewMessage_Click();
            break;
        case 3:
            mnuReply_Click();
            break;
        case 4:
            mnuForward_Click();
            break;
        case 5:
            mnuDelete_Click();
            break;
        case 6:
            PrintBrowser();
            break;
        case 7:
            SelectAccounts_Click();
            break;
        case 8:
            FreshMail_Click();
            break;
        default:
            // The other buttons start their windows' commands; they stay disabled
            // until those windows exist.
            break;
        }
    });
}

void frmMain::Form_QueryUnload(bool& cancel, int)
{
    // A failure is shown and logged, and the window stays: the user's answer is unknown.
    AppError e;
    if (Failure::capture([&] {
        if ((MailState != mailStateIdle || frmSendingMail::Busy()) &&
            Dialogs::msgBox(QStringLiteral("All Mail operations have not completed. Are you sure you want to exit Quillet?"),
                            Dialogs::vbYesNo, QStringLiteral("Aborting Mail Operation")) == Dialogs::vbNo)
            cancel = true;
        if (Network == 1)
            return;
        const int sending = DialupStandIn::sendingWindowRAS().ConnectionState();
        const int status = DialupStandIn::statusWindowRAS().ConnectionState();
        const bool connected = sending == kRasConnected || status == kRasConnected;
        if (connected &&
            Dialogs::msgBox(QStringLiteral("Closing Quillet will close your connection to the Internet. Do you stil "
                                           "want to exit Quillet?"),
                            Dialogs::vbYesNo) == Dialogs::vbNo)
            cancel = true;
        }, &e))
        return;
    cancel = true;
    MailStuff::LogError(QStringLiteral("frmMain.Form_QueryUnload"), e.description, e.number);
    Failure::ignored([&] { Dialogs::msgBox(e.description); });
}

void frmMain::Form_Unload(bool&)
{
    // Each step is tried; a failure is shown and logged and the next step runs.
    const auto step = [](const std::function<void()>& f) { Failure::unhandled(QStringLiteral("frmMain.Form_Unload"), f); };
    step([] { App::removeSessionFiles(); });
    step([] { MailStuff::ResetGlobals(); });
    for (QWidget* w : Forms::loaded())
        if (w != this)
            step([w] { Forms::unload(w, vbFormOwner); });
    step([] { DialupStandIn::unload(); });
    unloaded_ = true;
}

void frmMain::Form_Terminate()
{
    // The last window of the program is gone: the program ends.
    if (Forms::loaded().isEmpty())
        App::End(0);
}

void frmMain::mnuExit_Click()
{
    Forms::unloadAll();
}

void frmMain::mnuLogOut_Click()
{
    if (Dialogs::msgBox(QStringLiteral("End your Quillet session and return to the log in Screen?"), Dialogs::vbYesNo,
                        QStringLiteral("Log Out")) != Dialogs::vbYes)
        return;
    if (!Forms::unload(this))
        return;
    CloseUserStore();
    UserMailDBLock.reset();
    frmOpenLogin* login = Forms::get<frmOpenLogin>();
    login->show();
    login->activateWindow();
}

void frmMain::mnuViewHeaders_Click()
{
    Dialogs::msgBox(Mail1->HeaderText());
}

void frmMain::mnuViewHelp_Click() { ShowHelpTopics(); }

void frmMain::mnuMailBoxes_Click() { Forms::show<frmAccountOptions>(); }
void frmMain::mnuGeneral_Click() { Forms::show<frmProgOptions>(); }
void frmMain::mnuAbout_Click() { Forms::show<frmAbout>(); }

// Debug text from Mail1 is dropped, as are the progress reports below.
void frmMain::Mail1_Debug(const QString&) {}
void frmMain::Mail1_Progress(int, int) {}
