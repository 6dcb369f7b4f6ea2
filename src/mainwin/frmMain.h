#pragma once
// The main window: the frame (controls, menus, toolbar, splitter, shut-down and
// log-out) and its start-up. The folder tree and the message list live in
// frmMain_folders.cpp / frmMain_list.cpp; their members are in the block marked
// below. Every control is a public member under its design name so that other
// windows and tests reach it directly.
#include "app/Forms.h"
#include "mainwin/MessageList.h"
#include "platform/dialogs/CommonDialog.h"

#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <memory>

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QStatusBar;
class QTimer;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class MailControl;
class BrowserView;

// A list of pictures addressed by position from 1, as the windows' image lists are.
class ImageList {
public:
    void add(const QIcon& icon) { images_.append(icon); }
    int Count() const { return int(images_.size()); }
    // The picture at a position counted from 1; a null icon outside the list.
    QIcon ListImages(int index) const { return index >= 1 && index <= Count() ? images_[index - 1] : QIcon(); }

private:
    QList<QIcon> images_;
};

class frmMain : public QMainWindow, public FormBase {
    Q_OBJECT
public:
    frmMain();
    ~frmMain() override;

    // Pictures of ImageList2, by position.
    enum : int {
        imgNewMail = 1,    // window icon while new mail waits
        imgNormal = 2,     // the normal window icon
        imgUnread = 3,     // message list: unread
        imgRead = 4,       //               read
        imgFlagged = 5,    //               flagged
        imgAccountFolder = 6, // folder tree: a folder named after an account address
        imgFolder = 7,        //              any other folder
        imgTrash = 8,         //              a folder whose name contains "Trash"
    };

    // --- controls
    QToolBar* Toolbar1;
    QList<QAction*> Toolbar1Buttons; // the twelve positions, [0] is position 1; tag in data()
    QFrame* Line1;
    QTreeWidget* tvwFolders;
    QWidget* picSplit;
    MessageList* lsvMailHeader;
    QWidget* picSplitV;
    QLabel* lblHeader;
    QWidget* brwWebBrowser; // the browser view's place; the viewer puts the web view here
    QList<QPushButton*> cmdLinkButton; // 0 to 3
    QStatusBar* StatusBar1;
    QList<QLabel*> StatusBar1Panels; // the three panels, [0] carries the status texts
    QTimer* Timer2;
    MailControl* Mail1 = nullptr;
    CommonDialog CommonDialog1;
    ImageList ImageList1; // toolbar pictures, by tag
    ImageList ImageList2; // window icons, list and tree pictures (see the enum above)

    // --- menu bar
    QMenu* mnuFile;
    QMenu* mnuBook;
    QAction* mnuFileViewBook;
    QAction* mnuFileExportBook;
    QAction* mnuFileImportBook;
    QAction* mnuNewFolder;
    QAction* mnuDeleteFolder;
    QMenu* mnuFileFind;
    QList<QAction*> mnuFileSearch; // 0 sender, 1 subject
    QAction* mnuFileFindNext;
    QAction* mnuPrint;
    QAction* mnuDivider;
    QAction* mnuEmptyTrash;
    QAction* mnuFileCompact;
    QAction* mnuFileImportData;
    QAction* mnuHyphen0;
    QAction* mnuLogOut;
    QAction* mnuHyphen1;
    QAction* mnuExit;

    QMenu* mnuView;
    QAction* mnuViewHeaders;

    QMenu* mnuMessage;
    QAction* mnuSendNow;
    QAction* mnuNewMessage;
    QAction* mnuReply;
    QAction* mnuForward;
    QAction* mnuAddToBook;
    QMenu* mnuExport;
    QList<QAction*> mnuExportType; // 0 formatted, 1 raw
    QAction* mnuHyphen2;
    QAction* mnuGetMail;
    QAction* mnuHyphen;
    QAction* mnuMove;
    QAction* mnuDelete;

    QMenu* mnuOptions;
    QAction* mnuMailBoxes;
    QAction* mnuGeneral;

    QMenu* mnuHelp;
    QAction* mnuViewHelp;
    QAction* mnuAbout;

    // Menus whose titles the menu bar hides.
    QMenu* mnuBlank;
    QMenu* mnuFreshMail;             // "Fresh Mail Folders"; shown by the end of a retrieval run
    QList<QAction*> mnuFolderName;   // its items; [0] "FolderName" from the start
    QMenu* mnuPopParent;             // message pop-up
    QAction* mnuPopReply;
    QAction* mnuPopForward;
    QAction* mnuPopAddToBook;
    QAction* mnuPopPriority;
    QAction* mnuPopHyphen;
    QMenu* mnuPopMove;               // "Move To..."
    QList<QAction*> mnuPopFolders;   // its folder items; [0] "--------" from the start
    QAction* mnuPopDelete;
    QMenu* mnuPopTreeParent;         // folder pop-up
    QAction* mnuPopTreeNewFolder;
    QAction* mnuPopTreeRename;
    QAction* mnuPopTreeDelete;
    QAction* mnuPopTreeHyphen;
    QAction* mnuPopTreeEmptyTrash;

    // --- window-level values
    int16_t ActivatedOnce = 0;
    // The recipient given on the command line after "m/ ", kept for the compose window.
    QString CommandLineRecipient;

    // The program's command line (without the program's name); tests may replace it.
    static QString Command();

    // The help file's contents in the program's help window (also the compose window's).
    void ShowHelpTopics();
    static void setCommand(const QString& commandLine);

    // --- start-up and activation
    void Form_Load() override;
    void Form_Activate() override;
    void Form_Deactivate() override;

    // --- frame
    void Form_Resize();
    void Form_QueryUnload(bool& cancel, int unloadMode) override;
    void Form_Unload(bool& cancel) override;
    void Form_Terminate();
    void Toolbar1_ButtonClick(QAction* button);
    void MovePicSplit(float offset);
    void picSplit_KeyDown(int keyCode, Qt::KeyboardModifiers shift);
    void picSplit_MouseMove(Qt::MouseButtons button, Qt::KeyboardModifiers shift, float x, float y);
    void mnuExit_Click();
    void mnuLogOut_Click();
    void mnuAbout_Click();
    void mnuFileViewBook_Click();
    void mnuGeneral_Click();
    void mnuMailBoxes_Click();
    void mnuViewHeaders_Click();
    void mnuViewHelp_Click();
    void mnuFileCompact_Click();
    void mnuGetMail_Click();
    void Mail1_Debug(const QString& message);
    void Mail1_Progress(int numerator, int denominator);

    // Commands that later work builds (folder commands, moving, retrieval, compose,
    // printing); the menu items and buttons stay disabled until they exist.
    void RetrieveMail();
    void MoveMessage(const QString& strDestination);
    void mnuDelete_Click();
    void mnuEmptyTrash_Click();
    void mnuNewFolder_Click();
    void mnuDeleteFolder_Click();
    void mnuNewMessage_Click();
    void mnuReply_Click();
    void mnuForward_Click();
    void PrintBrowser();
    void Timer2_Timer();

    // =====================================================================
    // Folder tree and message list
    // (frmMain_folders.cpp, frmMain_list.cpp). The frame calls:
    //   initFolderTreeAndList()  once from the constructor, after every control
    //                            above exists (columns, sorting, event wiring);
    //   LoadFolderCombo(), ExtractTVWKey(), tvwFolders_Click() from Form_Load;
    //   LoadDB2Header("") is not called by the frame; the compaction lists the
    //   selected folder again through MailStuff::ShowSelectedFolder().
    // Tree nodes are QTreeWidgetItems, list items MessageItems; pictures come from
    // ImageList2.ListImages(n) with the numbers of the enum above.
    void initFolderTreeAndList();
    void LoadFolderCombo();
    int16_t ExtractTVWKey(QTreeWidgetItem* nodeItem);
    void tvwFolders_Click();
    void LoadDB2Header(const QString& strFolderName);
    void LSVCLick();
    void lsvMailHeader_Click();
    void DisplayMessageText();
    QString ClickedItemText;
    // The stored text of the message shown last (Mail1 may since hold a message
    // embedded in it, loaded by the viewer's walk).
    QString ShownMessage;

    // Item data of tree nodes: the key ("t3") and the picture's number in
    // ImageList2. A list item's key ("R 0") is made from its row's position.
    enum : int { KeyRole = Qt::UserRole + 1, ImageRole = Qt::UserRole + 2 };
    static QString Key(const QTreeWidgetItem* item);
    static int Image(const QTreeWidgetItem* item);
    void setImage(QTreeWidgetItem* item, int image);
    static QString Key(const MessageItem* item);
    static int Image(const MessageItem* item);
    void setImage(MessageItem* item, int image);
    // The folder name of a node: its text before the last "(" less the two blanks.
    static QString FolderName(const QTreeWidgetItem* node);
    // Moves EmailRS to the row of a list item (the position in its key).
    void ReachItemRow(const MessageItem* item);

    // The list's sort settings: column from 0 (sender, subject, date) and
    // direction (0 ascending, 1 descending).
    int16_t SortKey = 0;
    int16_t SortOrder = 0;
    void sortList();

    void tvwFolders_MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void mnuFolderName_Click(int index);
    void mnuPopTreeNewFolder_Click();
    void mnuPopTreeDelete_Click();
    void mnuPopTreeEmptyTrash_Click();
    void lsvMailHeader_ColumnClick(int columnIndex); // the header's position from 1
    void lsvMailHeader_ItemClick(MessageItem* item);
    void lsvMailHeader_KeyUp(int keyCode, Qt::KeyboardModifiers shift);
    void lsvMailHeader_MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    // Left null: the browser view shows the message (the viewer still asks for it).
    class QPlainTextEdit* txtMessageView = nullptr;
    // =====================================================================

    // =====================================================================
    // Message viewer, attachment buttons, browser view and printing
    // (frmMain_viewer.cpp, frmMain_attachments.cpp, frmMain_browser.cpp,
    // frmMain_print.cpp). initViewer() runs once from the constructor, after
    // initFolderTreeAndList(): it puts the web view into brwWebBrowser's place
    // and wires the attachment buttons and the print commands.
    void initViewer();
    BrowserView* brwWebBrowserView = nullptr; // the web view inside brwWebBrowser

    // The walk over the parts of Mail1 and the work files in temp/.
    void CheckParts(int16_t& intPart);
    void CheckCC();
    void SaveAsHTML();
    void DecodeHTMLToFile();
    void DisplayGraphic(QString& strFilename);
    void WriteHTMLHead();
    void WriteHTMLTail();
    bool BodyIsHtml = false;
    bool HtmlPreferred = false;
    bool EmbeddedShown = false;
    int16_t ImageCount = 0;

    // Attachment buttons: LinkPage is the page of captions on buttons 0 to 2.
    void ShowAttachment(int16_t& intPart);
    void cmdLinkButton_Click(int Index);
    void saveOpenPart(MailControl& m, const QString& caption);
    int16_t LinkPage = 0;

    // Browser view: once the user has put the focus into the view, its
    // navigations go to the desktop instead.
    bool UserNavigating = false;
    void brwWebBrowser_GotFocus();
    void brwWebBrowser_BeforeNavigate2(QObject* pDisp, const QString& URL, int Flags, const QString& TargetFrameName,
                                       const QByteArray& PostData, const QString& Headers, bool& Cancel);

    // "&Print...": the shown message in the program's own layout.
    void mnuPrint_Click();
    // =====================================================================

    // =====================================================================
    // Folder commands, moving and flagging messages, search
    // (frmMain_foldercmds.cpp, frmMain_move.cpp, frmMain_search.cpp).
    // initFolderCommands() runs once from the constructor, after the menus, the
    // toolbar and initFolderTreeAndList(): it enables and wires these commands'
    // menu items (the toolbar's "Delete" goes through Toolbar1_ButtonClick).
    // MoveMessage, mnuDelete_Click, mnuNewFolder_Click, mnuDeleteFolder_Click and
    // mnuEmptyTrash_Click are declared with the frame's commands above.
    void initFolderCommands();
    void mnupopfolders_Click(int Index);
    void mnuMove_Click();
    void mnuPopMove_Click();
    void mnuPopDelete_Click();
    void mnuPopPriority_Click();
    void mnuFileSearch_Click(int Index); // 0 sender, 1 subject
    void mnuFileFindNext_Click();
    QString SearchText;
    int16_t SearchField = 0; // 0 sender column, 1 subject column
    int16_t FoundIndex = 0;  // list position of the last hit from 1, 0 when none
    // Runs many writes to the mail database as one commit. What was written before
    // a failure is kept, as it would be without the grouping; the failure goes on.
    static void GroupedWrites(const std::function<void()>& writes);
    // =====================================================================

    // =====================================================================
    // Retrieval runs (frmMain_getmail.cpp). initRetrieval() runs once from the
    // constructor, after the menus and the toolbar: it wires "&Get Mail", the
    // toolbar's Get Mail, Select Accounts and Fresh Mail buttons and Timer2.
    // mnuGetMail_Click, RetrieveMail and Timer2_Timer are declared above.
    void initRetrieval();
    // Ticks of Timer2 since the last periodic check.
    int16_t CheckTickCount = 0;
    // The steps every start of a run shares: the status window shown (owned by this
    // window) or left as it is, its summary list and the per-account flags cleared,
    // NewMailArrived cleared or kept, then the first account.
    void StartRetrievalRun(bool showStatus, bool clearNewMail);
    void SelectAccounts_Click(); // toolbar "Select Accounts"
    void FreshMail_Click();      // toolbar "Fresh Mail"
    // =====================================================================

    // =====================================================================
    // Starting a message (frmMain_compose.cpp). initCompose() runs once from the
    // constructor, after the menus and the toolbar: it wires "&Create New" (the
    // toolbar's "New" goes through Toolbar1_ButtonClick). mnuNewMessage_Click is
    // declared above. OpenCommandLineMessage opens the compose window for the
    // recipient given after "m/ ": an address, or a mailto: link whose subject
    // fills the subject.
    void initCompose();
    void OpenCommandLineMessage(const QString& recipient);
    // =====================================================================

    // =====================================================================
    // Hand-offs of the shown message to the compose window and the address book,
    // and the address-book exchange (frmMain_reply.cpp, frmMain_book.cpp).
    // initHandOffs() runs once from the constructor, after the menus and the
    // toolbar: it enables and wires these commands' menu items and buttons.
    // mnuReply_Click, mnuForward_Click and mnuFileViewBook_Click are declared above.
    void initHandOffs();
    // The message the user chose, loaded from its stored text into a control of its
    // own (the viewer's walk may leave Mail1 holding a message embedded in it);
    // null when no message is shown.
    std::unique_ptr<MailControl> LoadShownMessage();
    // The quoted form of a reply's text, headed by the shown message's sender.
    QString MarkQuotedText(const QString& strText);
    void mnuSendNow_Click();
    void mnuPopReply_Click();
    void mnuPopForward_Click();
    void mnuAddToBook_Click();
    void mnuPopAddToBook_Click();
    void mnuFileExportBook_Click();
    void mnuFileImportBook_Click();
    // Selects the listed folder's account in the compose window when one bears its name.
    void PreselectAccount();
    // =====================================================================

    // =====================================================================
    // Data exchange (frmMain_export.cpp, frmMain_import.cpp). initExchange() runs
    // once from the constructor, after the menus: it enables and wires the export
    // items and "&Import Quillet Data", and passes the mouse releases on the
    // window's own surface (centralWidget() where no control covers) to Form_MouseUp.
    void initExchange();
    void mnuExportType_Click(int Index); // 0 formatted, 1 raw
    // The export's proposal from a subject: without the enclosing characters of a
    // "[...]" subject, without colons, at most 40 characters.
    static QString ExportProposedName(const QString& subject);
    // Shift alone with the right button: a message from a text file into the listed folder.
    void Form_MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void mnuFileImportData_Click();
    // =====================================================================

protected:
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void buildControls();
    void buildMenus();
    void buildToolbar();
    void buildImages();
    void layoutBottomBar();
    QAction* addItem(QMenu* menu, const char* name, const QString& caption, bool enabled = true);

    bool unloaded_ = false;
    bool shownOnce_ = false;
};

namespace MailStuff {
// Folder tree and message list (frmMain_folders.cpp).
void ShowSelectedFolder();
void LoadFolderMenus(int16_t& restart);
// Items of the "Move To..." submenu beyond item 0; outlives the window.
extern int16_t FolderMenuCount;
} // namespace MailStuff

namespace MailStuff {
// Printing of the shown message (frmMain_print.cpp).
void PrintMessage(int16_t intNewPage);
void PrintPageHeader();
void PrintWrappedText(QString strText);
QString GetNextWord(QString& strSource, const QString& strDelimiter);
} // namespace MailStuff
