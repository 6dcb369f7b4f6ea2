// The main window's controls, menus and toolbar, placed as designed (twips).
#include "mainwin/frmMain.h"
#include "mainwin/MessageList.h"

#include "app/Failure.h"
#include "base/ProgramDir.h"
#include "mainwin/frmMain_icons.h"
#include "platform/mail/MailControl.h"
#include "platform/layout/twips.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// What setCommand stored. g_commandSet is kept apart from the text so that an empty command line
// set on purpose is told from one never set.
QString g_command;
bool g_commandSet = false;

// The splitter takes the keyboard focus and follows the pointer.
class SplitBar : public QWidget {
public:
    // Mouse tracking delivers move events even with no button held. The bar has no mouse or key
    // handlers of its own: buildControls installs the main window as its event filter, and that is
    // where its events can be acted on.
    explicit SplitBar(QWidget* parent) : QWidget(parent)
    {
        setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::SplitHCursor);
    }
};

} // namespace

// Gives the text from setCommand if there was one, otherwise the process arguments without the
// program name. The arguments are joined by single spaces and lose their quoting, so one argument
// "a b" and two arguments "a" and "b" both give "a b". With no arguments the result is empty.
QString frmMain::Command()
{
    if (g_commandSet)
        return g_command;
    const QStringList args = QCoreApplication::arguments();
    return args.mid(1).join(QLatin1Char(' '));
}

// From here on Command() ignores the process arguments, even if commandLine is empty. Nothing sets
// the flag back, so the replacement lasts for the life of the process; a later call overwrites the
// text.
void frmMain::setCommand(const QString& commandLine)
{
    g_command = commandLine;
    g_commandSet = true;
}

namespace {

// A retrieval sets the status text twice a message, hundreds of times a second:
// laying out and repainting the bar for each costs more than fetching the
// message. The texts still go to the panels at once; after a change is laid out
// and painted, the bar's layout and painting wait for the next frame, which
// shows the latest of the texts set meanwhile.
class StatusBarPacer : public QObject {
public:
    explicit StatusBarPacer(QStatusBar* bar) : QObject(bar), bar_(bar)
    {
        frame_.setSingleShot(true);
        frame_.setInterval(16);
        connect(&frame_, &QTimer::timeout, this, [this] {
            pacing_ = false;
            bar_->setUpdatesEnabled(true);
            if (QLayout* l = bar_->layout()) {
                l->setEnabled(true);
                l->invalidate();
            }
            // One request (Qt merges the posted ones): the layout and the bar's own
            // handling as for any change.
            flushing_ = true;
            QCoreApplication::postEvent(bar_, new QEvent(QEvent::LayoutRequest));
        });
        bar->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != bar_ || event->type() != QEvent::LayoutRequest)
            return false;
        if (flushing_) {
            flushing_ = false;
            return false;
        }
        if (pacing_)
            return true; // the layout is off meanwhile: nothing was done for it
        // This change is laid out already (the layout sees the request before any
        // filter); the bar handles it now, and the next ones wait for the frame.
        static_cast<QObject*>(bar_)->event(event);
        pacing_ = true;
        if (QLayout* l = bar_->layout())
            l->setEnabled(false);
        bar_->setUpdatesEnabled(false);
        frame_.start();
        return true;
    }

private:
    QStatusBar* bar_;
    QTimer frame_;
    bool pacing_ = false;
    bool flushing_ = false;
};

} // namespace

// The order matters. The window icon and the toolbar buttons take pictures from the lists
// buildImages fills, buildToolbar fills the Toolbar1 that buildControls makes, and the init calls
// come last so that the controls, menus and actions already exist for them.
frmMain::frmMain()
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Quillet "));
    buildImages();
    setWindowIcon(ImageList2.ListImages(imgNormal));
    buildControls();
    buildMenus();
    buildToolbar();
    initFolderTreeAndList();
    initViewer();
    initFolderCommands();
    initRetrieval();
    initCompose();
    initExchange();
    initHandOffs();

    // Design size, centred; the load maximises it.
    resize(Twips::toPx(9210), Twips::toPx(6675));
    // There may be no screen, and then the position is left to the window system. Otherwise half
    // the window's size is taken from the middle of the free area: with 1920 by 1040 free at the
    // origin and a window of 614 by 445, (959, 519) less (306, 222) puts the top left corner at
    // (653, 297). The resize must come first, since rect() is the current size.
    if (auto* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// Acts on the first show made by the program. Spontaneous shows come from the window system, for
// instance when a minimised window is restored, and do not use up that first time. If the window
// is not maximised at its first show, no later show tries again.
void frmMain::showEvent(QShowEvent* e)
{
    QMainWindow::showEvent(e);
    if (shownOnce_ || e->spontaneous())
        return;
    shownOnce_ = true;
    // The web view among the children keeps the maximised state set by the load
    // from reaching the window manager; once the window is up it is asked again.
    if (windowState() & Qt::WindowMaximized)
        QTimer::singleShot(0, this, [this] {
            if (!(windowState() & Qt::WindowMaximized))
                return; // the user changed it meanwhile
            // Setting a state equal to the current one does nothing in Qt, so the maximised bit
            // has to be dropped before it is set again. Masking that one bit keeps the other state
            // bits as they are. The zero timer runs this from the event loop, after the show has
            // been handled, and is dropped if the window is destroyed first.
            setWindowState(windowState() & ~Qt::WindowMaximized);
            setWindowState(windowState() | Qt::WindowMaximized);
        });
}

// Form_Terminate runs only for a window marked as unloaded; one destroyed without that mark skips
// it. Here in the destructor's body the members and child widgets still exist, as Qt deletes the
// children later, in the base class.
frmMain::~frmMain()
{
    if (unloaded_)
        Form_Terminate();
}

void frmMain::buildImages()
{
    using namespace MainIcons;
    // The order is the numbering. buildToolbar asks this list for pictures by button tag, from 1
    // for Get Mail to 8 for Fresh Mail, so a picture inserted or moved here must be matched by the
    // tags there.
    for (Picture p : {Picture::GetMail, Picture::NewMessage, Picture::Reply, Picture::Forward, Picture::Delete,
                      Picture::Print, Picture::SelectAccounts, Picture::FreshMail})
        ImageList1.add(icon(p));
    // These numbers are used for the window icon (imgNormal) and for the message rows, where each
    // MessageItem stores its picture's number in eight bits. Changing the order changes what those
    // stored numbers show.
    for (Picture p : {Picture::NewMailWindow, Picture::NormalWindow, Picture::Unread, Picture::Read,
                      Picture::Flagged, Picture::AccountFolder, Picture::Folder, Picture::Trash})
        ImageList2.add(icon(p));
}

void frmMain::buildControls()
{
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    setCentralWidget(client);
    client->installEventFilter(this);

    Line1 = new QFrame(client);
    Line1->setObjectName(QStringLiteral("Line1"));
    Line1->setFrameShape(QFrame::HLine);
    Line1->setFrameShadow(QFrame::Sunken);
    Line1->setGeometry(0, 0, Twips::toPx(9210), 2);

    Toolbar1 = new QToolBar(client);
    Toolbar1->setObjectName(QStringLiteral("Toolbar1"));
    Toolbar1->setMovable(false);
    Toolbar1->setFloatable(false);
    Toolbar1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // Picture and caption must fit the toolbar's design height.
    Toolbar1->setIconSize(QSize(18, 18));
    Toolbar1->setContentsMargins(0, 0, 0, 0);
    Toolbar1->setStyleSheet(QStringLiteral("QToolBar { border: 0px; padding: 0px; spacing: 2px; }"
                                           "QToolButton { padding: 0px 3px; margin: 0px; }"));

    tvwFolders = new QTreeWidget(client);
    tvwFolders->setObjectName(QStringLiteral("tvwFolders"));
    tvwFolders->setHeaderHidden(true);
    tvwFolders->setRootIsDecorated(false);
    tvwFolders->setColumnCount(1);
    tvwFolders->setGeometry(Twips::rect(30, 720, 1575, 4455));

    lsvMailHeader = new MessageList(client, [this](int image) { return ImageList2.ListImages(image); });
    lsvMailHeader->setObjectName(QStringLiteral("lsvMailHeader"));
    lsvMailHeader->setRootIsDecorated(false);
    lsvMailHeader->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lsvMailHeader->setGeometry(Twips::rect(1650, 720, 7515, 1890));

    picSplit = new SplitBar(client);
    picSplit->setObjectName(QStringLiteral("picSplit"));
    picSplit->setGeometry(Twips::rect(1590, 720, 105, 4395));
    picSplit->installEventFilter(this);

    picSplitV = new QWidget(client);
    picSplitV->setObjectName(QStringLiteral("picSplitV"));
    picSplitV->setEnabled(false);
    picSplitV->setGeometry(Twips::rect(1680, 2550, 7515, 105));

    lblHeader = new QLabel(client);
    lblHeader->setObjectName(QStringLiteral("lblHeader"));
    lblHeader->setFrameShape(QFrame::Box);
    lblHeader->setFrameShadow(QFrame::Plain);
    lblHeader->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblHeader->setWordWrap(true);
    lblHeader->setTextFormat(Qt::PlainText);
    QFont headerFont(QStringLiteral("MS Sans Serif"));
    headerFont.setStyleHint(QFont::SansSerif);
    headerFont.setPointSizeF(8.25);
    headerFont.setBold(true);
    lblHeader->setFont(headerFont);
    lblHeader->setGeometry(Twips::rect(1680, 2640, 7515, 495));

    auto* browser = new QFrame(client);
    browser->setFrameShape(QFrame::StyledPanel);
    browser->setFrameShadow(QFrame::Sunken);
    browser->setAutoFillBackground(true);
    QPalette pal = browser->palette();
    pal.setColor(QPalette::Window, Qt::white);
    browser->setPalette(pal);
    auto* browserLayout = new QVBoxLayout(browser);
    browserLayout->setContentsMargins(1, 1, 1, 1);
    brwWebBrowser = browser;
    brwWebBrowser->setObjectName(QStringLiteral("brwWebBrowser"));
    brwWebBrowser->setGeometry(Twips::rect(1680, 3150, 6030, 2115));

    const int linkLefts[4] = {1740, 3780, 5820, 7860};
    for (int i = 0; i < 4; ++i) {
        auto* b = new QPushButton(client);
        b->setObjectName(QStringLiteral("cmdLinkButton%1").arg(i));
        b->setGeometry(Twips::rect(linkLefts[i], 5850, i == 3 ? 1305 : 2025, 420));
        b->hide();
        cmdLinkButton << b;
    }

    StatusBar1 = new QStatusBar(client);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1->setGeometry(Twips::rect(0, 6360, 9210, 315));
    for (int i = 0; i < 3; ++i) {
        auto* panel = new QLabel(StatusBar1);
        panel->setObjectName(QStringLiteral("StatusBar1Panel%1").arg(i + 1));
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        panel->setContentsMargins(4, 0, 4, 0);
        if (i == 0)
            StatusBar1->addWidget(panel, 1);
        else
            StatusBar1->addPermanentWidget(panel);
        StatusBar1Panels << panel;
    }
    new StatusBarPacer(StatusBar1);
    // The second and third panels show the date and the time of day.
    auto* clock = new QTimer(this);
    auto tick = [this] {
        const QDateTime now = QDateTime::currentDateTime();
        StatusBar1Panels[1]->setText(QLocale::system().toString(now.date(), QLocale::ShortFormat));
        StatusBar1Panels[2]->setText(QLocale::system().toString(now.time(), QLocale::ShortFormat));
    };
    connect(clock, &QTimer::timeout, this, Failure::handler(QStringLiteral("frmMain.StatusBar1_Clock"), tick));
    clock->start(15000);
    tick();

    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(60000);

    Mail1 = new MailControl(this);
    Mail1->setObjectName(QStringLiteral("Mail1"));
    connect(Mail1, &MailControl::Debug, this,
            Failure::handler(QStringLiteral("frmMain.Mail1_Debug"), [this](const QString& m) { Mail1_Debug(m); }));
    connect(Mail1, &MailControl::Progress, this,
            Failure::handler(QStringLiteral("frmMain.Mail1_Progress"),
                             [this](qint64 n, qint64 d) { Mail1_Progress(int(n), int(d)); }));

    CommonDialog1.DialogTitle = QStringLiteral("Save Attachment");

    picSplit->raise();
}

// The menu owns the action, and callers keep a plain pointer that is valid as long as the menu. An
// ampersand in the caption marks the access key. Submenus do not come through here; they are named
// where addMenu makes them.
QAction* frmMain::addItem(QMenu* menu, const char* name, const QString& caption, bool enabled)
{
    QAction* a = menu->addAction(caption);
    a->setObjectName(QString::fromLatin1(name));
    a->setEnabled(enabled);
    return a;
}

static QAction* separator(QMenu* menu, const char* name)
{
    QAction* a = menu->addSeparator();
    a->setObjectName(QString::fromLatin1(name));
    return a;
}

// Entries appear in the order they are added. The actions connected at the end are those handled
// straight by a member function of this window; the others are just created, so that the init
// calls, which run later, find them in place.
void frmMain::buildMenus()
{
    QMenuBar* bar = menuBar();
    // Items whose commands arrive with their windows are disabled until then.
    constexpr bool later = false;

    mnuFile = bar->addMenu(QStringLiteral("&File"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    mnuBook = mnuFile->addMenu(QStringLiteral("&Address Book"));
    mnuBook->setObjectName(QStringLiteral("mnuBook"));
    // A submenu is two objects, the menu and the action that shows it in its parent, so the action
    // gets a name of its own.
    mnuBook->menuAction()->setObjectName(QStringLiteral("mnuBookItem"));
    mnuFileViewBook = addItem(mnuBook, "mnuFileViewBook", QStringLiteral("&View"), later);
    mnuFileExportBook = addItem(mnuBook, "mnuFileExportBook", QStringLiteral("&Export Address Book"), later);
    mnuFileImportBook = addItem(mnuBook, "mnuFileImportBook", QStringLiteral("&Import Address Book"), later);
    mnuNewFolder = addItem(mnuFile, "mnuNewFolder", QStringLiteral("&New Folder"), later);
    mnuDeleteFolder = addItem(mnuFile, "mnuDeleteFolder", QStringLiteral("&Delete Current Folder"), later);
    mnuFileFind = mnuFile->addMenu(QStringLiteral("&Find Message..."));
    mnuFileFind->setObjectName(QStringLiteral("mnuFileFind"));
    // The position in the list matches the digit in the name: 0 searches the sender, 1 the
    // subject. Entries must keep this order.
    mnuFileSearch << addItem(mnuFileFind, "mnuFileSearch0", QStringLiteral("Search S&ender"), later)
                  << addItem(mnuFileFind, "mnuFileSearch1", QStringLiteral("Search S&ubject"), later);
    mnuFileFindNext = addItem(mnuFile, "mnuFileFindNext", QStringLiteral("Find &Next"), later);
    // A shortcut has no effect while its action is disabled, so F3 does nothing until this item is
    // enabled.
    mnuFileFindNext->setShortcut(QKeySequence(Qt::Key_F3));
    mnuPrint = addItem(mnuFile, "mnuPrint", QStringLiteral("&Print..."), later);
    mnuDivider = separator(mnuFile, "mnuDivider");
    mnuEmptyTrash = addItem(mnuFile, "mnuEmptyTrash", QStringLiteral("Empty &Trash"), later);
    mnuFileCompact = addItem(mnuFile, "mnuFileCompact", QStringLiteral("&Compact Folders"));
    mnuFileImportData = addItem(mnuFile, "mnuFileImportData", QStringLiteral("&Import Quillet Data"), later);
    mnuHyphen0 = separator(mnuFile, "mnuHyphen0");
    mnuLogOut = addItem(mnuFile, "mnuLogOut", QStringLiteral("&Log Out"));
    mnuHyphen1 = separator(mnuFile, "mnuHyphen1");
    mnuExit = addItem(mnuFile, "mnuExit", QStringLiteral("E&xit"));

    mnuView = bar->addMenu(QStringLiteral("&View"));
    mnuView->setObjectName(QStringLiteral("mnuView"));
    mnuViewHeaders = addItem(mnuView, "mnuViewHeaders", QStringLiteral("&Message Header"));

    mnuMessage = bar->addMenu(QStringLiteral("&Message"));
    mnuMessage->setObjectName(QStringLiteral("mnuMessage"));
    // A literal false, not `later`: this item starts disabled on its own account and would stay so
    // if that constant were changed.
    mnuSendNow = addItem(mnuMessage, "mnuSendNow", QStringLiteral("&Send Now"), false);
    mnuNewMessage = addItem(mnuMessage, "mnuNewMessage", QStringLiteral("&Create New"), later);
    mnuReply = addItem(mnuMessage, "mnuReply", QStringLiteral("&Reply"), later);
    mnuForward = addItem(mnuMessage, "mnuForward", QStringLiteral("&Forward"), later);
    mnuAddToBook = addItem(mnuMessage, "mnuAddToBook", QStringLiteral("&Add To Address Book"), later);
    mnuExport = mnuMessage->addMenu(QStringLiteral("Export"));
    mnuExport->setObjectName(QStringLiteral("mnuExport"));
    mnuExportType << addItem(mnuExport, "mnuExportType0", QStringLiteral("&Formated"), later)
                  << addItem(mnuExport, "mnuExportType1", QStringLiteral("&RawMail"), later);
    mnuHyphen2 = separator(mnuMessage, "mnuHyphen2");
    mnuGetMail = addItem(mnuMessage, "mnuGetMail", QStringLiteral("&Get Mail"));
    mnuGetMail->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    mnuHyphen = separator(mnuMessage, "mnuHyphen");
    mnuMove = addItem(mnuMessage, "mnuMove", QStringLiteral("&Move..."), later);
    mnuDelete = addItem(mnuMessage, "mnuDelete", QStringLiteral("Send To &Trash"), later);

    mnuOptions = bar->addMenu(QStringLiteral("&Options"));
    mnuOptions->setObjectName(QStringLiteral("mnuOptions"));
    mnuMailBoxes = addItem(mnuOptions, "mnuMailBoxes", QStringLiteral("&Accounts"));
    mnuGeneral = addItem(mnuOptions, "mnuGeneral", QStringLiteral("&General"));

    mnuHelp = bar->addMenu(QStringLiteral("&Help"));
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    mnuViewHelp = addItem(mnuHelp, "mnuViewHelp", QStringLiteral("&Help topics"));
    mnuAbout = addItem(mnuHelp, "mnuAbout", QStringLiteral("&About Quillet"));

    mnuBlank = bar->addMenu(QString());
    mnuBlank->setObjectName(QStringLiteral("mnuBlank"));
    mnuBlank->setEnabled(false);
    mnuBlank->menuAction()->setEnabled(false);
    // The bar shows a menu through its action, so the action is what has to be hidden. Hiding the
    // menu object would not remove the entry.
    mnuBlank->menuAction()->setVisible(false);

    mnuFreshMail = bar->addMenu(QStringLiteral("Fresh Mail Folders"));
    mnuFreshMail->setObjectName(QStringLiteral("mnuFreshMail"));
    // Takes the title off the bar while the menu itself can still be opened as a popup.
    mnuFreshMail->menuAction()->setVisible(false);
    mnuFolderName << addItem(mnuFreshMail, "mnuFolderName0", QStringLiteral("FolderName"));

    // Belongs to the window but not to the bar, so it appears only when opened explicitly, as does
    // mnuPopTreeParent below.
    mnuPopParent = new QMenu(this);
    mnuPopParent->setObjectName(QStringLiteral("mnuPopParent"));
    mnuPopReply = addItem(mnuPopParent, "mnuPopReply", QStringLiteral("Reply"), later);
    mnuPopForward = addItem(mnuPopParent, "mnuPopForward", QStringLiteral("Forward"), later);
    mnuPopAddToBook = addItem(mnuPopParent, "mnuPopAddToBook", QStringLiteral("Add To Address Book"), later);
    mnuPopPriority = addItem(mnuPopParent, "mnuPopPriority", QStringLiteral("Priority Flag"), later);
    mnuPopHyphen = separator(mnuPopParent, "mnuPopHyphen");
    mnuPopMove = mnuPopParent->addMenu(QStringLiteral("Move To..."));
    mnuPopMove->setObjectName(QStringLiteral("mnuPopMove"));
    // An ordinary disabled entry with dashes for its text, not a separator. It holds position 0 of
    // mnuPopFolders, so the submenu is not empty.
    mnuPopFolders << addItem(mnuPopMove, "mnuPopFolders0", QStringLiteral("--------"), later);
    mnuPopDelete = addItem(mnuPopParent, "mnuPopDelete", QStringLiteral("Send to Trash"), later);

    mnuPopTreeParent = new QMenu(this);
    mnuPopTreeParent->setObjectName(QStringLiteral("mnuPopTreeParent"));
    mnuPopTreeNewFolder = addItem(mnuPopTreeParent, "mnuPopTreeNewFolder", QStringLiteral("New Folder"), later);
    mnuPopTreeRename = addItem(mnuPopTreeParent, "mnuPopTreeRename", QStringLiteral("Rename Folder"));
    mnuPopTreeDelete = addItem(mnuPopTreeParent, "mnuPopTreeDelete", QStringLiteral("Delete Folder"), later);
    mnuPopTreeHyphen = separator(mnuPopTreeParent, "mnuPopTreeHyphen");
    mnuPopTreeEmptyTrash = addItem(mnuPopTreeParent, "mnuPopTreeEmptyTrash", QStringLiteral("Empty Trash"), later);

    // Each connection names its handler for Failure and has this window as context, so it ends
    // when the window is destroyed.
    connect(mnuExit, &QAction::triggered, this,
            Failure::handler(QStringLiteral("frmMain.mnuExit_Click"), [this] { mnuExit_Click(); }));
    connect(mnuLogOut, &QAction::triggered, this,
            Failure::handler(QStringLiteral("frmMain.mnuLogOut_Click"), [this] { mnuLogOut_Click(); }));
    connect(mnuViewHeaders, &QAction::triggered, this,
            Failure::handler(QStringLiteral("frmMain.mnuViewHeaders_Click"), [this] { mnuViewHeaders_Click(); }));
    connect(mnuViewHelp, &QAction::triggered, this,
            Failure::handler(QStringLiteral("frmMain.mnuViewHelp_Click"), [this] { mnuViewHelp_Click(); }));
    connect(mnuFileCompact, &QAction::triggered, this,
            Failure::handler(QStringLiteral("frmMain.mnuFileCompact_Click"), [this] { mnuFileCompact_Click(); }));
    connect(mnuMailBoxes, &QAction::triggered, this,
            Failure::handler(QStringLiteral("frmMain.mnuMailBoxes_Click"), [this] { mnuMailBoxes_Click(); }));
    connect(mnuGeneral, &QAction::triggered, this,
            Failure::handler(QStringLiteral("frmMain.mnuGeneral_Click"), [this] { mnuGeneral_Click(); }));
    connect(mnuAbout, &QAction::triggered, this,
            Failure::handler(QStringLiteral("frmMain.mnuAbout_Click"), [this] { mnuAbout_Click(); }));
}

// Each tag serves twice, as the picture's number in ImageList1 and as the data by which a click
// can be told apart. Tags skip the separators while positions count them: Reply has tag 3 but is
// Toolbar1Buttons[3], the fourth entry, named Toolbar1Button4.
void frmMain::buildToolbar()
{
    struct Position {
        int tag; // 0: separator
        const char* caption;
        const char* tip;
        bool enabled;
    };
    // Buttons whose commands arrive with their windows start disabled.
    const Position positions[12] = {
        {1, "Get Mail", "Get Mail", true},
        {0, nullptr, nullptr, false},
        {2, "New", "Create New Message", true},
        {3, "Reply", "Reply to selected message", false},
        {4, "Forward", "Forward selected message", false},
        {0, nullptr, nullptr, false},
        {5, "Delete", "Send selected message to Trash ", false},
        {6, "Print", "Print selected message", false},
        {0, nullptr, nullptr, false},
        {7, "Select Accounts", "Select Accounts to retrieve", true},
        {0, nullptr, nullptr, false},
        {8, "Fresh Mail", "Check Folders With Fresh Mail", false},
    };
    for (int i = 0; i < 12; ++i) {
        const Position& p = positions[i];
        QAction* a;
        if (p.tag == 0) {
            a = Toolbar1->addSeparator();
        } else {
            a = Toolbar1->addAction(ImageList1.ListImages(p.tag), QString::fromLatin1(p.caption));
            a->setToolTip(QString::fromLatin1(p.tip));
            a->setData(p.tag);
            a->setEnabled(p.enabled);
        }
        a->setObjectName(QStringLiteral("Toolbar1Button%1").arg(i + 1));
        // Separators go into the list too, so that its indexes agree with the table. Adding a row
        // shifts the index and name of each later button but not its tag.
        Toolbar1Buttons << a;
    }
    // One connection serves the whole toolbar, since the signal passes the action that was
    // triggered.
    connect(Toolbar1, &QToolBar::actionTriggered, this,
            Failure::handler(QStringLiteral("frmMain.Toolbar1_ButtonClick"), [this](QAction* a) { Toolbar1_ButtonClick(a); }));
    // Must be read after the buttons are added, as the hint depends on them. The toolbar gets the
    // larger of the design width and the hint, since buttons that do not fit would move into an
    // extension menu: if 5535 twips are 369 pixels and the hint is 420, it becomes 420 wide. The
    // height stays at the design value whatever the hint says.
    const QSize hint = Toolbar1->sizeHint();
    Toolbar1->setGeometry(Twips::toPx(150), Twips::toPx(60), std::max(Twips::toPx(5535), hint.width()),
                          Twips::toPx(630));
}
