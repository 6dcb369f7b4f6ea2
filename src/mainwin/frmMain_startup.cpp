// The main window's start-up at each log-in, and its activation and deactivation.
#include "mainwin/frmMain.h"
#include "mainwin/MessageList.h"

#include "base/AppError.h"
#include "base/ErrorNumbers.h"
#include "app/Failure.h"
#include "app/MailStuff.h"
#include "base/ProgramDir.h"
#include "app/State.h"
#include "mainwin/frmMain_dialup.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/layout/twips.h"
#include "registry/RegisterMailClient.h"
#include "settings/frmProgOptions.h"
#include "store/AccountList.h"

#include <QDir>
#include <QTreeWidget>
#include <limits>
#include <utility>

using namespace Globals;

namespace {

// The operation names under which failures are logged: this one for configuration steps, the next
// for the other steps of the load.
const QString kConfigOperation = QStringLiteral("frmMain.form_load-config");
const QString kLoadOperation = QStringLiteral("frmMain.form_load");

// A stored value taken into a setting; Null cannot be taken, as for a typed variable.
Db::Value configField(const char* name)
{
    const Db::Value v = ConfigRS->field(QString::fromLatin1(name));
    if (Db::isNull(v))
        throw AppError(ErrNo::InvalidUseOfNull, QStringLiteral("Invalid use of Null"));
    return v;
}

int16_t configInteger(const char* name) { return int16_t(configField(name).toInt()); }
QString configText(const char* name) { return configField(name).toString(); }

// Blanks around the digits are allowed: " 12 " gives 12. "x" is a type mismatch, as is a number
// too long for an int, while 40000 overflows because the result holds 32767 at most.
int16_t toInteger(const QString& digits)
{
    bool ok = false;
    const int n = digits.trimmed().toInt(&ok);
    if (!ok)
        throw AppError(13, QStringLiteral("Type mismatch"));
    if (n < std::numeric_limits<int16_t>::min() || n > std::numeric_limits<int16_t>::max())
        throw AppError(ErrNo::Overflow, QStringLiteral("Overflow"));
    return int16_t(n);
}

} // namespace

// The options window offered by a failing configuration step. It opens at the first
// activation, once the folder tree and the account list are loaded: opened during
// the load it would list neither, and its Save would store an empty selection.
static bool g_offerOptions = false;

// A step of the configuration part of the load: a failure is reported, logged, and
// the options window is offered; the load goes on.
static void configStep(const std::function<void()>& step)
{
    // Each failing step brings its own message box, so two unreadable fields show two.
    AppError e;
    if (Failure::capture(step, &e))
        return;
    Dialogs::msgBox(QStringLiteral("There is an error in the configuration settings. Check all settings and click save."));
    MailStuff::LogError(kConfigOperation, e.description, e.number);
    g_offerOptions = true;
}

// For steps that have nothing to do with the settings: no box of its own and no offer of the
// options window.
static void loadStep(const std::function<void()>& step) { Failure::logged(kLoadOperation, step); }

// The order matters: defaults first, then the stored settings over them, then the folder tree, and
// last what needs a selected folder or the final settings. Each piece is its own step, so that one
// failure does not take the others with it.
void frmMain::Form_Load()
{
    // The flag is static and outlives a log-in; an offer left from an earlier load must not show
    // up in this one.
    g_offerOptions = false;
    loadStep([&] {
        lsvMailHeader->setSelectionBehavior(QAbstractItemView::SelectRows);
        lsvMailHeader->setAllColumnsShowFocus(true);
    });
    loadStep([&] { CRLF = QStringLiteral("\r\n"); });
    loadStep([&] { setWindowState(windowState() | Qt::WindowMaximized); });
    loadStep([&] { setWindowTitle(QString::fromLatin1(App::ProgramTitle)); });
    loadStep([&] {
        // Zero makes the next Form_Activate run its first-time part again, once for each load.
        ActivatedOnce = 0;
        CurrentFolderNode = 1;
    });
    loadStep([&] {
        // From here on, relative paths are resolved against the program directory.
        if (!QDir::setCurrent(App::programDir()))
            throw AppError(76, QStringLiteral("Path not found"));
    });
    loadStep([&] {
        // The total is cleared before the settings are read, so a failed read leaves 0 and not the
        // value of an earlier log-in.
        CurrentAccount = 0;
        MailBoxTotal = 0;
    });
    loadStep([&] { MailStuff::RegisterMailClient(); });
    loadStep([&] { SigDir = App::programDir() + QLatin1Char('/'); });

    QString selected;
    // Stays false when there is no record set or no row in it; the settings then keep their values
    // and no default mailbox is read.
    bool haveRow = false;
    configStep([&] {
        if (!ConfigRS)
            throw AppError(ErrNo::DbClosed, QStringLiteral("Object variable or With block variable not set"));
        haveRow = ConfigRS->RecordCount() > 0;
        if (haveRow)
            ConfigRS->MoveFirst();
    });
    if (haveRow) {
        // One step per field: a Null throws before the assignment, so that setting keeps its old
        // value and the fields after it are still read.
        configStep([&] { CurrentFolderNode = configInteger("LastFolder"); });
        configStep([&] { QuoteReply = configInteger("QuoteReply"); });
        configStep([&] { DefaultSend = configText("DefaultSend"); });
        configStep([&] { MailBoxTotal = configInteger("MailBoxTotal"); });
        configStep([&] { selected = configText("Selected"); });
        configStep([&] { CheckInterval = configInteger("CheckInterval"); });
        configStep([&] { PlayWave = configInteger("PlayWave"); });
        configStep([&] { WavePath = configText("WavePath"); });
        configStep([&] { BrowserPath = configText("BrowserPath"); });
        configStep([&] { CheckOnStart = configInteger("CheckOnStart"); });
        configStep([&] { Network = configInteger("Network"); });
        configStep([&] { Dialup = configText("Dialup"); });
        configStep([&] { NoDuplicates = configInteger("NoDuplicates"); });
        // A stored 0 is replaced by 1 and written back, so the next load reads a usable folder.
        if (CurrentFolderNode == 0) {
            configStep([&] { CurrentFolderNode = 1; });
            configStep([&] {
                ConfigRS->Edit();
                ConfigRS->setField(QStringLiteral("LastFolder"), 1);
                ConfigRS->Update();
            });
        }
    }

    // The default mailboxes: "r" opens each entry, the digits up to the next "r" are
    // an account position.
    configStep([&] {
        // A negative total gives no slots to make: the list stays as it was.
        if (MailBoxTotal < 0)
            throw AppError(9, QStringLiteral("Subscript out of range"));
        // One slot more than the total, all 0 at first: a total of 3 gives slots 0 to 3.
        SelectedAccounts = QList<int16_t>(int(MailBoxTotal) + 1, 0);
    });
    {
        // "r2r5" splits into an empty text, "2" and "5", so slot 0 gets 2 and slot 1 gets 5. The
        // loop starts at 1 because whatever stands before the first "r" is not an entry.
        const QStringList entries = selected.split(QLatin1Char('r'));
        int slot = 0;
        for (qsizetype i = 1; i < entries.size(); ++i) {
            const QString entry = entries[i];
            if (entry.isEmpty())
                continue;
            // The slot advances only when an entry is stored. In "r2rxr5" the "x" is reported and
            // 5 still lands in slot 1. An entry beyond the last slot is reported too.
            configStep([&] {
                const int16_t position = toInteger(entry);
                if (slot >= SelectedAccounts.size())
                    throw AppError(9, QStringLiteral("Subscript out of range"));
                SelectedAccounts[slot++] = position;
            });
        }
    }

    loadStep([&] {
        if (WavePath.isEmpty())
            WavePath = QStringLiteral("ditty1.wav");
    });
    configStep([&] { LoadFolderCombo(); });
    loadStep([&] {
        if (CurrentFolderNode == 0)
            CurrentFolderNode = 1;
    });
    loadStep([&] {
        // The start folder is looked up by its key, not its position, and among the top-level
        // items only. When no key matches, the first folder is taken; an empty tree is an error.
        QTreeWidgetItem* start = nullptr;
        for (int i = 0; i < tvwFolders->topLevelItemCount() && !start; ++i)
            if (ExtractTVWKey(tvwFolders->topLevelItem(i)) == CurrentFolderNode)
                start = tvwFolders->topLevelItem(i);
        if (!start)
            start = tvwFolders->topLevelItem(0);
        if (!start)
            throw AppError(35600, QStringLiteral("Index out of bounds"));
        tvwFolders->setCurrentItem(start);
    });
    // Comes after setCurrentItem, so the click handler runs with the start folder as the current
    // item.
    loadStep([&] { tvwFolders_Click(); });
    {
        // Asking the status window's dial-up control loads that window; it stays for the log-in.
        bool available = false;
        // If the question itself fails, available stays false as well, and Network becomes 1
        // whatever the settings said.
        loadStep([&] { available = DialupStandIn::statusWindowRAS().RasAvailable(); });
        if (!available)
            Network = 1;
    }
    loadStep([&] {
        // The prefix is three characters including the blank, and mid(3) takes all that follows:
        // "m/ someone" gives "someone". Any other command line is ignored.
        const QString command = Command();
        if (command.startsWith(QLatin1String("m/ "))) {
            CommandLineRecipient = command.mid(3);
            OpenCommandLineMessage(CommandLineRecipient);
        }
    });
    loadStep([&] {
        // Reckoned in twips: a width of 9000 with a tree of 2000 leaves 6850. A window narrower
        // than that gives 0, not a negative width.
        const int W = Twips::fromPx(centralWidget()->width());
        const int width = W - Twips::fromPx(tvwFolders->width()) - 150;
        brwWebBrowser->resize(std::max(0, Twips::toPx(width)), brwWebBrowser->height());
    });
    loadStep([&] {
        // The question comes from 100 messages on; below that the && never reaches the box.
        const int count = UserMailDB->countWhere(QStringLiteral("Email"), QStringLiteral("Folder"), QStringLiteral("Trash"));
        if (count > 99 &&
            Dialogs::msgBox(QStringLiteral("The Trash Folder has gotten quite large. Would you like to empty it now?"),
                            Dialogs::vbYesNo, QStringLiteral("Trash Warning")) == Dialogs::vbYes)
            mnuEmptyTrash_Click();
    });
}

void frmMain::Form_Activate()
{
    Failure::unhandled(QStringLiteral("frmMain.Form_Activate"), [&] {
        MailStuff::ReadMailConfig();
        // Gets ActivatedOnce before it is set below: 0 at the first activation after a load, 1
        // later.
        MailStuff::LoadFolderMenus(ActivatedOnce);
        if (ActivatedOnce == 0) {
            // The flag is cleared before the window opens, so a further activation in the meantime
            // does not offer it twice.
            if (std::exchange(g_offerOptions, false))
                Failure::logged(kLoadOperation, [] { Forms::show<frmProgOptions>(); });
            if (CheckOnStart == 1)
                mnuGetMail_Click();
            // Set last: if a step above throws, the next activation runs this part again.
            ActivatedOnce = 1;
        }
    });
}

void frmMain::Form_Deactivate()
{
    Failure::unhandled(QStringLiteral("frmMain.Form_Deactivate"), [&] {
        // Takes the folder from the tree, so CurrentFolderNode matches the selection when the
        // window is left.
        CurrentFolderNode = ExtractTVWKey(tvwFolders->currentItem());
    });
}
