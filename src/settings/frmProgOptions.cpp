/*
 * Builds the two-page options window, fills it from the settings row behind ConfigRS and writes it
 * back on Save. Form_Load copies the row into the Globals values field by field, then sets the
 * controls from those values; cmdDone_Click goes the other way, from controls to Globals to row.
 * The check-interval handlers and the wave-file browser change Globals as soon as they are used,
 * and Cancel does not roll those changes back. Rows in the account list equal positions in the
 * account arrays, and the stored selection relies on that.
 */
#include "settings/frmProgOptions.h"

#include "base/AppError.h"
#include "base/ErrorNumbers.h"
#include "app/Failure.h"
#include "app/State.h"
#include "mainwin/frmMain.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/dialup/DialupControl.h"
#include "platform/layout/twips.h"
#include "retrieve/frmMailStatus.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <limits>

using namespace Globals;

namespace {

const QString kManualSelect = QStringLiteral("Manual Select");

// The interval box takes the digit keys and Backspace only; editing keys that type
// nothing (arrows, Delete, shortcuts) pass.
class DigitsOnly : public QObject {
public:
    using QObject::QObject;
    // Returning true swallows the key press, returning false hands it on to the line edit. This
    // sees keys only, so text that arrives by pasting is cleaned afterwards in
    // txtCheckInterval_Change.
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() != QEvent::KeyPress)
            return false;
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Backspace)
            return false;
        const QString t = k->text();
        if (t.isEmpty() || !t.at(0).isPrint())
            return false;
        // With Ctrl, Alt or Meta held, the key is a shortcut and must get through even when it
        // carries printable text.
        if (k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            return false;
        // One key event can carry several characters, so a single non-digit among them refuses the
        // whole event.
        for (QChar c : t)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return true;
        return false;
    }
};

// The box's number as a check interval: 0 when empty or not a number, at most 32767.
int16_t intervalOf(const QString& text)
{
    // Non-digits are dropped rather than ending the number, so "1h30" gives 130 and "-5" gives 5.
    QString digits;
    for (QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits += c;
    if (digits.isEmpty())
        return 0;
    bool ok = false;
    // Twelve digits always fit a qlonglong, so cutting the string first keeps the conversion from
    // overflowing. The cap is then applied to the wide value before the cast: "40000" becomes
    // 32767 instead of wrapping to a negative count.
    const qlonglong n = digits.left(12).toLongLong(&ok);
    if (!ok)
        return std::numeric_limits<int16_t>::max();
    return int16_t(std::min<qlonglong>(n, std::numeric_limits<int16_t>::max()));
}

// Reads one field of the current settings row and throws when it is Null. Form_Load wraps each
// call in Failure::ignored, so a Null leaves the matching variable at the value it already had
// instead of turning it into 0 or an empty string.
Db::Value configValue(const char* name)
{
    const Db::Value v = ConfigRS->field(QString::fromLatin1(name));
    if (Db::isNull(v))
        throw AppError(ErrNo::InvalidUseOfNull, QStringLiteral("Invalid use of Null"));
    return v;
}

QCheckBox* checkBox(const QString& caption, const char* name, QWidget* parent, const QRect& r)
{
    auto* c = new QCheckBox(caption, parent);
    c->setObjectName(QLatin1String(name));
    c->setGeometry(r);
    return c;
}

QLabel* label(const QString& caption, const char* name, QWidget* parent, const QRect& r)
{
    auto* l = new QLabel(caption, parent);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(r);
    return l;
}

} // namespace

frmProgOptions::frmProgOptions()
{
    setObjectName(QStringLiteral("frmProgOptions"));
    setWindowTitle(QStringLiteral("Quillet Options"));
    // A fixed tool window: no minimise or maximise button, no taskbar entry.
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    setModal(false);

    // The first addTab already makes tab 0 current and emits currentChanged. TabStrip1_Click is
    // connected only at the end of the constructor, so it does not run for that change, while
    // freOptions is still empty.
    TabStrip1 = new QTabBar(this);
    TabStrip1->setObjectName(QStringLiteral("TabStrip1"));
    TabStrip1->setGeometry(Twips::rect(120, 120, 6255, 375));
    TabStrip1->addTab(QStringLiteral("Start Up"));
    TabStrip1->setTabToolTip(0, QStringLiteral("Strat Up Defaults"));
    TabStrip1->addTab(QStringLiteral("General"));
    TabStrip1->setTabToolTip(1, QStringLiteral("General Options"));
    TabStrip1->setExpanding(false);
    TabStrip1->setDrawBase(false);

    // Slot 0 holds a null pointer so that page numbers start at 1; loops over freOptions must
    // start at 1 as well.
    freOptions = {nullptr, new QGroupBox(QStringLiteral("Start Up"), this),
                  new QGroupBox(QStringLiteral("General Options"), this)};
    // Both pages occupy the same rectangle, so exactly one may be visible at a time.
    for (int i = 1; i <= 2; ++i) {
        freOptions[i]->setObjectName(QStringLiteral("freOptions%1").arg(i));
        freOptions[i]->setGeometry(Twips::rect(120, 540, 6255, 4335));
    }
    // Matches the initially current tab 0. No tab handler has run yet, so the starting visibility
    // has to be set by hand.
    freOptions[2]->hide();

    // "Start Up"
    QGroupBox* s = freOptions[1];
    lblFolders = label(QStringLiteral("Default StartUp Folder:"), "lblFolders", s, Twips::rect(240, 330, 2760, 255));
    cmbFolders = new QComboBox(s);
    cmbFolders->setObjectName(QStringLiteral("cmbFolders"));
    cmbFolders->setGeometry(Twips::rect(240, 600, 2760, 315));
    lblAccountToSend =
        label(QStringLiteral("Default Sending Account:"), "lblAccountToSend", s, Twips::rect(3240, 330, 2820, 255));
    cmbAccountToSend = new QComboBox(s);
    cmbAccountToSend->setObjectName(QStringLiteral("cmbAccountToSend"));
    cmbAccountToSend->setGeometry(Twips::rect(3240, 600, 2820, 315));
    lblAccountSelect = label(QStringLiteral("Default Mailboxes to Retreive:"), "lblAccountSelect", s,
                             Twips::rect(240, 1080, 2760, 255));
    lstAccountSelect = new QListWidget(s);
    lstAccountSelect->setObjectName(QStringLiteral("lstAccountSelect"));
    lstAccountSelect->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lstAccountSelect->setGeometry(Twips::rect(240, 1350, 2760, 2355));
    cmdSelectAll = new QPushButton(QStringLiteral("Select All"), s);
    cmdSelectAll->setObjectName(QStringLiteral("cmdSelectAll"));
    cmdSelectAll->setAutoDefault(false);
    cmdSelectAll->setGeometry(Twips::rect(240, 3810, 1335, 375));

    fraConnect = new QGroupBox(QStringLiteral("Connect Via:"), s);
    fraConnect->setObjectName(QStringLiteral("fraConnect"));
    fraConnect->setGeometry(Twips::rect(3240, 1080, 2820, 1695));
    lblRasBook = label(QStringLiteral("Dial-up Networking Account:"), "lblRasBook", fraConnect,
                       Twips::rect(120, 300, 2580, 255));
    cmbRasBook = new QComboBox(fraConnect);
    cmbRasBook->setObjectName(QStringLiteral("cmbRasBook"));
    cmbRasBook->setEditable(true); // a typed entry name is stored as typed
    cmbRasBook->setInsertPolicy(QComboBox::NoInsert);
    cmbRasBook->setGeometry(Twips::rect(120, 570, 2580, 315));
    chkNetwork = checkBox(QStringLiteral("Network (LAN)"), "chkNetwork", fraConnect, Twips::rect(120, 1080, 2580, 315));

    // "General Options"
    QGroupBox* g = freOptions[2];
    chkShowReply = checkBox(QStringLiteral("Quote Message in Reply"), "chkShowReply", g, Twips::rect(240, 360, 5160, 315));
    chkCheckStart =
        checkBox(QStringLiteral("Check for mail on start."), "chkCheckStart", g, Twips::rect(240, 720, 5160, 315));
    chkCheckInterval =
        checkBox(QStringLiteral("Check for mail every"), "chkCheckInterval", g, Twips::rect(240, 1080, 2640, 315));
    txtCheckInterval = new QLineEdit(g);
    txtCheckInterval->setObjectName(QStringLiteral("txtCheckInterval"));
    txtCheckInterval->setGeometry(Twips::rect(2880, 1080, 735, 315));
    txtCheckInterval->setEnabled(false);
    // The filter is a child of the line edit, which therefore deletes it; nothing else holds a
    // pointer to it.
    txtCheckInterval->installEventFilter(new DigitsOnly(txtCheckInterval));
    lblMinutes = label(QStringLiteral("minutes."), "lblMinutes", g, Twips::rect(3690, 1110, 1000, 255));
    chkWaveFile =
        checkBox(QStringLiteral("Play sound for new mail."), "chkWaveFile", g, Twips::rect(240, 1440, 5160, 315));
    lblWaveFile = label(QStringLiteral("Wave File Name:"), "lblWaveFile", g, Twips::rect(480, 1830, 1860, 255));
    txtWaveFile = new QLineEdit(g);
    txtWaveFile->setObjectName(QStringLiteral("txtWaveFile"));
    txtWaveFile->setGeometry(Twips::rect(2400, 1800, 2640, 315));
    cmdWaveFile = new QPushButton(QStringLiteral("Browse"), g);
    cmdWaveFile->setObjectName(QStringLiteral("cmdWaveFile"));
    cmdWaveFile->setAutoDefault(false);
    cmdWaveFile->setGeometry(Twips::rect(5115, 1770, 1020, 375));
    chkDisconnect = checkBox(QStringLiteral("Disconnect From Internet after downloading mail"), "chkDisconnect", g,
                             Twips::rect(240, 2400, 5895, 315));
    chkNoDupes = checkBox(QStringLiteral("Do not download mail already on this harddrive"), "chkNoDupes", g,
                          Twips::rect(240, 2760, 5895, 315));
    Picture1 = new QLabel(g);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setGeometry(Twips::rect(5400, 3480, 615, 615));
    Picture1->setPixmap(windowIcon().pixmap(Twips::toPx(480), Twips::toPx(480)));
    // The wave controls start disabled to agree with the unticked box; chkWaveFile_Click keeps the
    // two in step from then on.
    lblWaveFile->setEnabled(false);
    txtWaveFile->setEnabled(false);
    cmdWaveFile->setEnabled(false);

    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setAutoDefault(false);
    cmdCancel->setGeometry(Twips::rect(3900, 5010, 1170, 375));
    cmdDone = new QPushButton(QStringLiteral("Save"), this);
    cmdDone->setObjectName(QStringLiteral("cmdDone"));
    // Enter presses Save. The other push buttons have autoDefault switched off, so focus on one of
    // them does not take that role away.
    cmdDone->setDefault(true);
    cmdDone->setGeometry(Twips::rect(5205, 5010, 1170, 375));

    setFixedSize(Twips::toPx(6495), Twips::toPx(5520));

    // Routes a button's click through Failure::handler under the name "frmProgOptions.<handler>".
    // The signal is clicked, which setChecked does not emit, so code that ticks a box must call
    // the handler itself when it needs the side effects, as Form_Load does.
    const auto wire = [this](QAbstractButton* b, const char* name, void (frmProgOptions::*f)()) {
        connect(b, &QAbstractButton::clicked, this,
                Failure::handler(QStringLiteral("frmProgOptions.") + QLatin1String(name), [this, f] { (this->*f)(); }));
    };
    wire(chkCheckInterval, "chkCheckInterval_Click", &frmProgOptions::chkCheckInterval_Click);
    wire(chkNetwork, "chkNetwork_Click", &frmProgOptions::chkNetwork_Click);
    wire(chkWaveFile, "chkWaveFile_Click", &frmProgOptions::chkWaveFile_Click);
    wire(cmdWaveFile, "cmdWaveFile_Click", &frmProgOptions::cmdWaveFile_Click);
    wire(cmdSelectAll, "cmdSelectAll_Click", &frmProgOptions::cmdSelectAll_Click);
    wire(cmdDone, "cmdDone_Click", &frmProgOptions::cmdDone_Click);
    wire(cmdCancel, "cmdCancel_Click", &frmProgOptions::cmdCancel_Click);
    connect(TabStrip1, &QTabBar::currentChanged, this,
            Failure::handler(QStringLiteral("frmProgOptions.TabStrip1_Click"), [this] { TabStrip1_Click(); }));
    // Unlike clicked, textChanged also fires for setText, so this handler runs during Form_Load
    // and again when it corrects the text itself.
    connect(txtCheckInterval, &QLineEdit::textChanged, this,
            Failure::handler(QStringLiteral("frmProgOptions.txtCheckInterval_Change"),
                             [this] { txtCheckInterval_Change(); }));
}

void frmProgOptions::Form_Load()
{
    // Every step is tried; a failing step is skipped without a message.
    bool haveRow = false;
    // Reset first, so that a missing row or an unreadable field does not bring back values from an
    // earlier load. Row 0 means that the first folder is preselected when LastFolder cannot be
    // read.
    keptLastFolderRow_ = 0;
    keptSelected_.clear();
    keptDisconnect_ = 0;
    Failure::ignored([&] {
        haveRow = ConfigRS && ConfigRS->RecordCount() > 0;
        if (haveRow)
            ConfigRS->MoveFirst();
    });
    if (haveRow) {
        // Each field has its own guard, so one Null or missing field costs only that setting and
        // the rest are still read.
        Failure::ignored([&] { QuoteReply = int16_t(configValue("QuoteReply").toInt()); });
        Failure::ignored([&] { DefaultSend = configValue("DefaultSend").toString(); });
        Failure::ignored([&] { CheckInterval = int16_t(configValue("CheckInterval").toInt()); });
        Failure::ignored([&] { PlayWave = int16_t(configValue("PlayWave").toInt()); });
        Failure::ignored([&] { WavePath = configValue("WavePath").toString(); });
        Failure::ignored([&] { BrowserPath = configValue("BrowserPath").toString(); });
        Failure::ignored([&] { CheckOnStart = int16_t(configValue("CheckOnStart").toInt()); });
        Failure::ignored([&] { Network = int16_t(configValue("Network").toInt()); });
        Failure::ignored([&] { Dialup = configValue("Dialup").toString(); });
        Failure::ignored([&] { NoDuplicates = int16_t(configValue("NoDuplicates").toInt()); });
        // LastFolder is stored one higher than the row: 3 stands for row 2, and 0 gives -1,
        // meaning no folder is selected. cmdDone_Click adds the 1 back.
        Failure::ignored([&] { keptLastFolderRow_ = configValue("LastFolder").toInt() - 1; });
        Failure::ignored([&] { keptSelected_ = configValue("Selected").toString(); });
        Failure::ignored([&] { keptDisconnect_ = configValue("Disconnect").toInt(); });
    }

    Failure::ignored([&] { chkShowReply->setChecked(QuoteReply != 0); });
    Failure::ignored([&] { chkNoDupes->setChecked(NoDuplicates != 0); });
    Failure::ignored([&] { chkDisconnect->setChecked(keptDisconnect_ != 0); });

    Failure::ignored([&] {
        // Copied because setText runs txtCheckInterval_Change, which rewrites CheckInterval. The
        // text must also be in place before chkCheckInterval_Click is called, since that handler
        // takes the interval from the box and would otherwise set it to 0.
        const int16_t interval = CheckInterval;
        txtCheckInterval->setText(QString::number(interval));
        if (interval > 0) {
            chkCheckInterval->setChecked(true);
            chkCheckInterval_Click();
        }
    });
    Failure::ignored([&] {
        chkWaveFile->setChecked(PlayWave == 1);
        // Called even when the box is unticked, so that the path controls are switched off as well
        // as on.
        chkWaveFile_Click();
        txtWaveFile->setText(WavePath);
    });
    Failure::ignored([&] { chkCheckStart->setChecked(CheckOnStart == 1); });

    // Emptied before filling, so that loading the same window again does not list entries twice.
    Failure::ignored([&] {
        cmbFolders->clear();
        cmbAccountToSend->clear();
        lstAccountSelect->clear();
    });
    Failure::ignored([&] {
        if (!Forms::isLoaded<frmMain>())
            return;
        QTreeWidget* tree = Forms::get<frmMain>()->tvwFolders;
        QStringList texts;
        // The iterator visits nested folders too, each parent before its children. LastFolder
        // stores only the row in this flat list, so it points at a folder by its place in the tree
        // and not by name.
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            texts << (*it)->text(0);
        cmbFolders->addItems(texts);
    });
    Failure::ignored([&] {
        QStringList addresses;
        // Adding one row per account, in array order, makes row i stand for account i. Sorting or
        // filtering this list would break the positions kept in Selected and SelectedAccounts.
        for (int i = 0; i < NumAccounts; ++i)
            addresses << AccountEmailAddress.value(i);
        lstAccountSelect->addItems(addresses);
        cmbAccountToSend->addItems(addresses);
    });

    // The stored row may lie beyond the present folder list, for instance after folders were
    // removed or when the main window is not loaded; then nothing is selected.
    Failure::ignored([&] {
        cmbFolders->setCurrentIndex(
            keptLastFolderRow_ >= 0 && keptLastFolderRow_ < cmbFolders->count() ? keptLastFolderRow_ : -1);
    });
    // findText returns -1 for an address that is no longer listed, which leaves the box without a
    // selection.
    Failure::ignored([&] { cmbAccountToSend->setCurrentIndex(cmbAccountToSend->findText(DefaultSend, Qt::MatchExactly | Qt::MatchCaseSensitive)); });
    Failure::ignored([&] {
        // Selected is a run of positions, each led by the letter r. "r0r2" splits into an empty
        // piece, which is skipped, then "0" and "2". With only two accounts left, row 0 is
        // selected and 2 is dropped by the range test.
        for (const QString& piece : keptSelected_.split(QLatin1Char('r'), Qt::SkipEmptyParts)) {
            bool ok = false;
            const int position = piece.toInt(&ok);
            if (ok && position >= 0 && position < NumAccounts && position < lstAccountSelect->count())
                lstAccountSelect->item(position)->setSelected(true);
        }
    });

    Failure::ignored([&] {
        cmbRasBook->clear();
        // The inner guard keeps a failure to list the dial-up entries from skipping the rest of
        // the block, so the manual entry is still added and the box still gets its selection.
        Failure::ignored([&] {
            DialupControl* ras = Forms::get<frmMailStatus>()->mRAS1;
            const int n = ras->EntryCount();
            for (int i = 0; i < n; ++i)
                cmbRasBook->addItem(ras->Entries(i));
        });
        cmbRasBook->addItem(kManualSelect);
        // An empty Dialup stands for manual selection and is not looked up; it gives row -1 and a
        // blank edit field.
        const int row = Dialup.isEmpty() ? -1 : cmbRasBook->findText(Dialup, Qt::MatchExactly | Qt::MatchCaseSensitive);
        cmbRasBook->setCurrentIndex(row);
        if (row < 0)
            cmbRasBook->setEditText(QString());
    });
    Failure::ignored([&] {
        chkNetwork->setChecked(Network != 0);
        chkNetwork_Click();
    });
}

void frmProgOptions::TabStrip1_Click()
{
    // Tab indexes start at 0 and pages at 1, so tab 1 shows freOptions[2] and hides freOptions[1].
    const int selected = TabStrip1->currentIndex() + 1;
    for (int i = 1; i < freOptions.size(); ++i)
        freOptions[i]->setVisible(i == selected);
}

// A CheckInterval of 0 means the periodic check is off. Unticking disables the box but leaves its
// text, so ticking again picks the same number up. The timer belongs to the main window and is
// left alone when that is not loaded; it is started with the period it already has, and the
// minutes go only into CheckInterval.
void frmProgOptions::chkCheckInterval_Click()
{
    QTimer* timer = Forms::isLoaded<frmMain>() ? Forms::get<frmMain>()->Timer2 : nullptr;
    if (chkCheckInterval->isChecked()) {
        txtCheckInterval->setEnabled(true);
        CheckInterval = intervalOf(txtCheckInterval->text());
        if (timer)
            timer->start();
    } else {
        txtCheckInterval->setEnabled(false);
        CheckInterval = 0;
        if (timer)
            timer->stop();
    }
}

void frmProgOptions::txtCheckInterval_Change()
{
    const QString text = txtCheckInterval->text();
    CheckInterval = intervalOf(text);
    // Pasted text keeps only its digits, and the box never shows more than a
    // 16-bit count of minutes.
    QString shown;
    for (QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            shown += c;
    if (CheckInterval == std::numeric_limits<int16_t>::max())
        shown = QString::number(CheckInterval);
    // setText re-enters this handler, and the comparison ends that after one extra pass. Pasting
    // "1h30" sets 130 and rewrites the box; the second pass finds "130" unchanged and stops.
    // "99999" is rewritten to "32767" in the same way.
    if (shown != text)
        txtCheckInterval->setText(shown);
}

void frmProgOptions::chkNetwork_Click() { cmbRasBook->setEnabled(!chkNetwork->isChecked()); }

void frmProgOptions::chkWaveFile_Click()
{
    const bool on = chkWaveFile->isChecked();
    lblWaveFile->setEnabled(on);
    txtWaveFile->setEnabled(on);
    cmdWaveFile->setEnabled(on);
}

void frmProgOptions::cmdWaveFile_Click()
{
    // Cancelling the dialog, or any failure in it, ends the command without a message.
    Failure::ignored([&] {
        CommonDialog1.FileName = WavePath;
        // With this set, cancelling leaves the block through an error. Otherwise the code below
        // would go on with the old path that was put into FileName above.
        CommonDialog1.CancelError = true;
        CommonDialog1.Flags = CommonDialog::cdlOFNHideReadOnly;
        CommonDialog1.Filter = QStringLiteral("Wave Files (*.wav)|*.wav");
        CommonDialog1.ShowOpen();
        const QString chosen = CommonDialog1.FileName;
        // Only the last three characters are compared, ignoring case: "DING.WAV" is accepted,
        // "ding.mp3" is refused and leaves WavePath as it was.
        if (chosen.right(3).toLower() != QLatin1String("wav")) {
            Dialogs::msgBox(QStringLiteral("Must be a .wav file."));
            return;
        }
        WavePath = chosen;
        txtWaveFile->setText(chosen);
    });
}

void frmProgOptions::cmdSelectAll_Click()
{
    // The list is filled only on loading while NumAccounts is shared, so both limits are checked
    // before item(i) is dereferenced.
    for (int i = 0; i < NumAccounts && i < lstAccountSelect->count(); ++i)
        lstAccountSelect->item(i)->setSelected(true);
}

void frmProgOptions::cmdDone_Click()
{
    // 1. The default-mailbox list, anew.
    QString selected;
    const int rows = lstAccountSelect->count();
    // Sized for the case that every row is selected, plus one, and filled with zeros. With three
    // rows of which 0 and 2 are selected it becomes 0, 2, 0, 0, MailBoxTotal is 2 and the stored
    // text is "r0r2". Since 0 is also a valid position, only the first MailBoxTotal entries count.
    SelectedAccounts = QList<int16_t>(rows + 1, 0);
    int16_t total = 0;
    for (int i = 0; i < rows; ++i) {
        if (!lstAccountSelect->item(i)->isSelected())
            continue;
        SelectedAccounts[total++] = int16_t(i);
        selected += QLatin1Char('r') + QString::number(i);
    }
    MailBoxTotal = total;

    // 2. The process-wide values.
    NoDuplicates = chkNoDupes->isChecked() ? 1 : 0;
    PlayWave = chkWaveFile->isChecked() ? 1 : 0;
    CheckOnStart = chkCheckStart->isChecked() ? 1 : 0;
    Network = chkNetwork->isChecked() ? 1 : 0;
    QuoteReply = chkShowReply->isChecked() ? 1 : 0;
    WavePath = txtWaveFile->text();
    DefaultSend = cmbAccountToSend->currentIndex() >= 0 ? cmbAccountToSend->currentText() : QString();
    // The manual entry is a display text and is stored as an empty string, the same as a blank
    // box; Form_Load relies on empty meaning no dial-up entry.
    Dialup = cmbRasBook->currentText() == kManualSelect ? QString() : cmbRasBook->currentText();

    // 3. The settings row, in this field order.
    if (ConfigRS->RecordCount() == 0) {
        // The first save creates the settings row. Later ones edit the first row, which is also
        // the one Form_Load reads.
        ConfigRS->AddNew();
    } else {
        ConfigRS->MoveFirst();
        ConfigRS->Edit();
    }
    ConfigRS->setField(QStringLiteral("LastFolder"), cmbFolders->currentIndex() + 1);
    ConfigRS->setField(QStringLiteral("QuoteReply"), int(QuoteReply));
    ConfigRS->setField(QStringLiteral("DefaultSend"), DefaultSend);
    ConfigRS->setField(QStringLiteral("MailBoxTotal"), int(MailBoxTotal));
    ConfigRS->setField(QStringLiteral("Selected"), selected);
    // Not read from the controls here: the check box and text box handlers have kept CheckInterval
    // current, with 0 for an unticked box.
    ConfigRS->setField(QStringLiteral("CheckInterval"), int(CheckInterval));
    ConfigRS->setField(QStringLiteral("PlayWave"), int(PlayWave));
    ConfigRS->setField(QStringLiteral("WavePath"), txtWaveFile->text());
    // No control in this window shows BrowserPath; the value held in memory is written back.
    ConfigRS->setField(QStringLiteral("BrowserPath"), BrowserPath);
    ConfigRS->setField(QStringLiteral("CheckOnStart"), int(CheckOnStart));
    ConfigRS->setField(QStringLiteral("Network"), int(Network));
    ConfigRS->setField(QStringLiteral("Dialup"), Dialup);
    // Taken straight from the check box, because this window keeps no process-wide copy of the
    // setting.
    ConfigRS->setField(QStringLiteral("Disconnect"), chkDisconnect->isChecked() ? 1 : 0);
    ConfigRS->setField(QStringLiteral("NoDuplicates"), chkNoDupes->isChecked() ? 1 : 0);
    ConfigRS->Update();

    // 4.
    Forms::unload(this);
}

void frmProgOptions::cmdCancel_Click() { Forms::unload(this); }

void frmProgOptions::reject()
{
    // Esc and the close box close it as "Cancel" does, so the next opening reloads it.
    if (Forms::isLoaded<frmProgOptions>() && Forms::get<frmProgOptions>() == this) {
        // Goes through Forms::unload instead of only hiding the dialog. An instance that Forms
        // does not hold as the loaded one falls through to the plain QDialog behaviour below.
        Failure::unhandled(QStringLiteral("frmProgOptions.cmdCancel_Click"), [this] { cmdCancel_Click(); });
        return;
    }
    QDialog::reject();
}
