/*
 * Builds the compose window in code and runs its account list, address fields, attachments,
 * signature and Stop button. The constructor creates the controls and wires each signal through
 * Failure::handler, while Form_Load fills the account list and marks the message as new. That mark
 * makes the next OutgoingMessage call empty the mail control it hands out, and later calls reuse
 * that control or carry the attachments over to another one. CurrentAccount, shared with the rest
 * of the program, follows the position in the account list and decides which signature file
 * AddSigFile reads. LoadQueuedMessage looks its sender up in the account list, so it has to come
 * after Form_Load.
 */
#include "compose/frmNewMail.h"

#include "app/Failure.h"
#include "base/ProgramDir.h"
#include "app/State.h"
#include "compose/Attachments.h"
#include "compose/frmBookEdit.h"
#include "compose/frmNewAddBook.h"
#include "compose/frmSendingMail.h"
#include "mainwin/frmMain.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/mail/MailControl.h"
#include "platform/spell/SpellControl.h"
#include "platform/layout/twips.h"
#include "settings/frmAbout.h"
#include "settings/frmProgOptions.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>

using namespace Globals;

namespace {

// Sets the object name and hands the same pointer back, so a control can be created, named and
// stored in one expression. Ownership stays with the Qt parent given at creation.
template <class W> W* named(W* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

} // namespace

frmNewMail::frmNewMail()
{
    setObjectName(QStringLiteral("frmNewMail"));
    setWindowTitle(QStringLiteral("New Message"));
    // The object outlives a close of its window; unloading goes through Forms::unload, from
    // closeEvent as well as from mnuClose_Click.
    setAttribute(Qt::WA_DeleteOnClose, false);

    // Menus (no item has a shortcut key).
    mnuFile = named(menuBar()->addMenu(QStringLiteral("&File")), "mnuFile");
    mnuSendNow = named(mnuFile->addAction(QStringLiteral("Send &Now")), "mnuSendNow");
    mnuSendLater = named(mnuFile->addAction(QStringLiteral("Send &Later")), "mnuSendLater");
    mnuClose = named(mnuFile->addAction(QStringLiteral("&Close")), "mnuClose");

    mnuOptions = named(menuBar()->addMenu(QStringLiteral("&Options")), "mnuOptions");
    mnuGeneral = named(mnuOptions->addAction(QStringLiteral("&General")), "mnuGeneral");
    mnuOptSpell = named(mnuOptions->addAction(QStringLiteral("&Spell Checker")), "mnuOptSpell");
    mnuEncoding = named(mnuOptions->addMenu(QStringLiteral("Attachment &Encoding")), "mnuEncoding");
    mnuBinHex40 = named(mnuEncoding->addAction(QStringLiteral("&MAC BinHex40")), "mnuBinHex40");
    mnuUU = named(mnuEncoding->addAction(QStringLiteral("X-&UUencode")), "mnuUU");
    mnuQuotedPrintable = named(mnuEncoding->addAction(QStringLiteral("&Quoted Printable")), "mnuQuotedPrintable");
    mnuBase64 = named(mnuEncoding->addAction(QStringLiteral("&Base64 (Standard)")), "mnuBase64");
    // A QActionGroup is exclusive by default, so checking one encoding unchecks the other three.
    // Base64 is the starting choice; setChecked does not emit triggered, so setting it here runs
    // no handler.
    auto* encodings = new QActionGroup(this);
    for (QAction* a : {mnuBinHex40, mnuUU, mnuQuotedPrintable, mnuBase64}) {
        a->setCheckable(true);
        encodings->addAction(a);
    }
    mnuBase64->setChecked(true);

    mnuSpellCheck = named(menuBar()->addAction(QStringLiteral("&Spell Check")), "mnuSpellCheck");

    mnuHelp = named(menuBar()->addMenu(QStringLiteral("&Help")), "mnuHelp");
    mnuHelpTopics = named(mnuHelp->addAction(QStringLiteral("&Help Topics")), "mnuHelpTopics");
    mnuHelpAbout = named(mnuHelp->addAction(QStringLiteral("&About Quillet")), "mnuHelpAbout");

    // Toolbar, commands by tag.
    Toolbar1 = named(addToolBar(QStringLiteral("Toolbar1")), "Toolbar1");
    Toolbar1->setMovable(false);
    Toolbar1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    QStyle* st = style();
    // The tag is stored as text in the action's data, and Toolbar1_ButtonClick compares it as
    // text. A new button needs a tag of its own and a branch there.
    auto button = [this](const QIcon& icon, const char* caption, const char* tip, int tag, const char* name) {
        QAction* a = Toolbar1->addAction(icon, QString::fromLatin1(caption));
        a->setToolTip(QString::fromLatin1(tip));
        a->setData(QString::number(tag));
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    tbSend = button(st->standardIcon(QStyle::SP_ArrowRight), "Send", "Send Message Now", 1, "tbSend");
    tbAddressBook = button(st->standardIcon(QStyle::SP_FileDialogContentsView), "Address Book",
                           "Open Address Book", 2, "tbAddressBook");
    tbSpellCheck = button(st->standardIcon(QStyle::SP_DialogApplyButton), "Spell Check", "Spell Checker", 3,
                          "tbSpellCheck");
    Toolbar1->addSeparator();
    tbStop = button(st->standardIcon(QStyle::SP_BrowserStop), "Stop", "Stop Mail Transfer", 4, "tbStop");

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("ComposeArea"));
    setCentralWidget(central);

    Label1 = named(new QLabel(QStringLiteral("Select Sending Account:"), central), "Label1");
    Label1->setGeometry(Twips::rect(120, 90, 2400, 255));
    cmbAccountSelect = named(new QComboBox(central), "cmbAccountSelect");
    cmbAccountSelect->setEditable(true);
    // Typed text may differ from every account, but NoInsert keeps Enter from adding it as an
    // item. The list positions therefore stay equal to the account indexes that CurrentAccount
    // holds.
    cmbAccountSelect->setInsertPolicy(QComboBox::NoInsert);
    cmbAccountSelect->setGeometry(Twips::rect(2580, 60, 3600, 315));
    cmdSigFile = named(new QPushButton(QStringLiteral("Attach Signature"), central), "cmdSigFile");
    cmdSigFile->setGeometry(Twips::rect(6300, 60, 1695, 315));

    Frame1 = named(new QFrame(central), "Frame1");
    Frame1->setFrameShape(QFrame::StyledPanel);
    Frame1->setGeometry(Twips::rect(0, 450, 9000, 2040));

    // Positions from here on are relative to Frame1, the parent of these controls, and not to the
    // window. They are starting values: resizeEvent later sets the widths of the fields and the
    // place of "Add...".
    cmdMailTo = named(new QPushButton(QStringLiteral("Mail To:"), Frame1), "cmdMailTo");
    cmdMailTo->setGeometry(Twips::rect(120, 120, 1395, 315));
    txtSendTo = named(new QLineEdit(Frame1), "txtSendTo");
    txtSendTo->setGeometry(Twips::rect(1620, 120, 5835, 315));
    cmdAddToBook = named(new QPushButton(QStringLiteral("Add..."), Frame1), "cmdAddToBook");
    cmdAddToBook->setGeometry(Twips::rect(7560, 120, 855, 315));
    // The To box starts empty, and "Add..." is enabled only while that box holds text;
    // txtSendTo_Change keeps the two in step.
    cmdAddToBook->setEnabled(false);

    cmdCC = named(new QPushButton(QStringLiteral("CC:"), Frame1), "cmdCC");
    cmdCC->setGeometry(Twips::rect(120, 510, 1395, 315));
    txtCC = named(new QLineEdit(Frame1), "txtCC");
    txtCC->setGeometry(Twips::rect(1620, 510, 6795, 315));

    cmdBCC = named(new QPushButton(QStringLiteral("BCC:"), Frame1), "cmdBCC");
    cmdBCC->setGeometry(Twips::rect(120, 900, 1395, 315));
    txtBCC = named(new QLineEdit(Frame1), "txtBCC");
    txtBCC->setGeometry(Twips::rect(1620, 900, 6795, 315));

    Label3 = named(new QLabel(QStringLiteral("Subject:"), Frame1), "Label3");
    Label3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label3->setGeometry(Twips::rect(120, 1290, 1395, 315));
    txtSubject = named(new QLineEdit(Frame1), "txtSubject");
    txtSubject->setGeometry(Twips::rect(1620, 1290, 6795, 315));

    cmdAttachments = named(new QPushButton(QStringLiteral("Attachments:"), Frame1), "cmdAttachments");
    cmdAttachments->setGeometry(Twips::rect(120, 1680, 1395, 315));
    lblAttachments = named(new QLabel(Frame1), "lblAttachments");
    lblAttachments->setFrameShape(QFrame::Panel);
    lblAttachments->setFrameShadow(QFrame::Sunken);
    // Plain text, because file names and part names come from outside and a label would otherwise
    // guess at rich text and could render markup in them.
    lblAttachments->setTextFormat(Qt::PlainText);
    lblAttachments->setMinimumWidth(0);
    lblAttachments->setGeometry(Twips::rect(1620, 1680, 6795, 315));

    txtBody = named(new QPlainTextEdit(central), "txtBody");
    txtBody->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtBody->setTabChangesFocus(false);
    txtBody->setGeometry(Twips::rect(0, 2520, 9000, 3000));
    txtBody->installEventFilter(this);

    WSpell1 = new SpellControl(this);
    WSpell1->setObjectName(QStringLiteral("WSpell1"));

    StatusBar1 = named(statusBar(), "StatusBar1");
    StatusPanel1 = named(new QLabel(StatusBar1), "StatusPanel1");
    StatusPanel1->setTextFormat(Qt::PlainText);
    StatusBar1->addWidget(StatusPanel1, 1);

    resize(Twips::toPx(9100), Twips::toPx(7200));
    // There may be no primary screen, and then the window stays where the system puts it.
    // Otherwise half the window is subtracted from the middle of the usable area: with 1000 pixels
    // of width and a window of 600, 499 - 299 puts the left edge at 200.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // The inner handler copies f, because the connection lives on after this lambda and its
    // arguments are gone. The name passed along identifies the handler to Failure.
    auto on = [this](QAction* a, const char* name, void (frmNewMail::*f)()) {
        connect(a, &QAction::triggered, this,
                Failure::handler(QStringLiteral("frmNewMail.") + QString::fromLatin1(name), [this, f] { (this->*f)(); }));
    };
    on(mnuSendNow, "mnuSendNow_Click", &frmNewMail::mnuSendNow_Click);
    on(mnuSendLater, "mnuSendLater_Click", &frmNewMail::mnuSendLater_Click);
    on(mnuClose, "mnuClose_Click", &frmNewMail::mnuClose_Click);
    on(mnuGeneral, "mnuGeneral_Click", &frmNewMail::mnuGeneral_Click);
    on(mnuOptSpell, "mnuOptSpell_Click", &frmNewMail::mnuOptSpell_Click);
    on(mnuSpellCheck, "mnuSpellCheck_Click", &frmNewMail::mnuSpellCheck_Click);
    on(mnuHelpTopics, "mnuHelpTopics_Click", &frmNewMail::mnuHelpTopics_Click);
    on(mnuHelpAbout, "mnuHelpAbout_Click", &frmNewMail::mnuHelpAbout_Click);
    connect(encodings, &QActionGroup::triggered, this,
            Failure::handler(QStringLiteral("frmNewMail.mnuEncoding_Click"), [this](QAction* a) { mnuEncoding_Click(a); }));
    connect(Toolbar1, &QToolBar::actionTriggered, this,
            Failure::handler(QStringLiteral("frmNewMail.Toolbar1_ButtonClick"), [this](QAction* a) { Toolbar1_ButtonClick(a); }));

    // The same wiring as for the menu actions, but on the clicked signal of a push button.
    auto click = [this](QPushButton* b, const char* name, void (frmNewMail::*f)()) {
        connect(b, &QPushButton::clicked, this,
                Failure::handler(QStringLiteral("frmNewMail.") + QString::fromLatin1(name), [this, f] { (this->*f)(); }));
    };
    click(cmdAttachments, "cmdAttachments_Click", &frmNewMail::cmdAttachments_Click);
    click(cmdSigFile, "cmdSigFile_Click", &frmNewMail::cmdSigFile_Click);
    click(cmdMailTo, "cmdMailTo_Click", &frmNewMail::cmdMailTo_Click);
    click(cmdCC, "cmdCC_Click", &frmNewMail::cmdCC_Click);
    click(cmdBCC, "cmdBCC_Click", &frmNewMail::cmdBCC_Click);
    click(cmdAddToBook, "cmdAddToBook_Click", &frmNewMail::cmdAddToBook_Click);
    connect(txtSendTo, &QLineEdit::textChanged, this,
            Failure::handler(QStringLiteral("frmNewMail.txtSendTo_Change"), [this] { txtSendTo_Change(); }));
    // This signal also fires when code changes the index, not just on a user's choice, which is
    // why Form_Load blocks signals while it refills the list.
    connect(cmbAccountSelect, qOverload<int>(&QComboBox::currentIndexChanged), this,
            Failure::handler(QStringLiteral("frmNewMail.cmbAccountSelect_Click"), [this] { cmbAccountSelect_Click(); }));
}

frmNewMail::~frmNewMail() = default;

void frmNewMail::Form_Load()
{
    // Only a mark: the mail control is not touched until OutgoingMessage is next called, which
    // then empties it and resets the attachment count.
    newMessage_ = true;
    tbStop->setEnabled(false);
    // Filling an empty combo box selects its first item by itself. With signals on, that would run
    // cmbAccountSelect_Click and set CurrentAccount to 0 before the default account has been
    // looked up.
    cmbAccountSelect->blockSignals(true);
    cmbAccountSelect->clear();
    for (int i = 0; i < NumAccounts && i < AccountEmailAddress.size(); ++i)
        cmbAccountSelect->addItem(AccountEmailAddress[i]);
    // Undoes the automatic selection of the first item, so without a match for DefaultSend the box
    // stays blank and CurrentAccount keeps its earlier value.
    cmbAccountSelect->setCurrentIndex(-1);
    cmbAccountSelect->setEditText(QString());
    cmbAccountSelect->blockSignals(false);
    for (int i = 0; i < cmbAccountSelect->count(); ++i) {
        // An exact, case-sensitive comparison; of two equal addresses the first one wins.
        if (cmbAccountSelect->itemText(i) == DefaultSend) {
            cmbAccountSelect->setCurrentIndex(i);
            CurrentAccount = static_cast<int16_t>(i);
            break;
        }
    }
    // The To box is not cleared here, so the button is set from whatever text it already holds.
    cmdAddToBook->setEnabled(!txtSendTo->text().isEmpty());
}

void frmNewMail::Form_Unload(bool& cancel)
{
    // An abandoned forward must not be built into a later message, and a forwarded
    // message (sent or not) does not stay on disk.
    ForwardPending = 0;
    QFile::remove(App::programFile(QStringLiteral("fwd.mml")));
}

void frmNewMail::closeEvent(QCloseEvent* e)
{
    // The close box unloads the one instance, as "&Close" does.
    e->ignore();
    // Queued, so the unload runs from the event loop once this close event has been dealt with,
    // not in the middle of it. With this as the context object, the call is dropped if the window
    // is destroyed first.
    QMetaObject::invokeMethod(
        this, Failure::handler(QStringLiteral("frmNewMail.Form_Unload"), [this] { Forms::unload(this, vbFormControlMenu); }),
        Qt::QueuedConnection);
}

QString frmNewMail::statusText() const { return StatusPanel1->text(); }
void frmNewMail::setStatusText(const QString& text)
{
    // The label is written before the signal goes out, so a receiver that asks for statusText gets
    // the new text. The signal is sent even when the text has not changed.
    StatusPanel1->setText(text);
    emit StatusTextChanged(text);
}

void frmNewMail::setBusyPointer(bool busy)
{
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

int frmNewMail::selectedAccount() const
{
    // The box is editable, so its text can differ from the item at the current index. The index
    // counts only while both agree, which also keeps the chosen one of two equal addresses;
    // otherwise the text is searched for, and the first exact match or -1 is returned.
    const QString typed = cmbAccountSelect->currentText();
    const int i = cmbAccountSelect->currentIndex();
    if (i >= 0 && cmbAccountSelect->itemText(i) == typed)
        return i;
    return cmbAccountSelect->findText(typed, Qt::MatchExactly | Qt::MatchCaseSensitive);
}

void frmNewMail::cmbAccountSelect_Click()
{
    const int i = cmbAccountSelect->currentIndex();
    // With no item selected, the index is -1 and CurrentAccount keeps the last valid account, so
    // it can be used as an array index elsewhere.
    if (i >= 0)
        CurrentAccount = static_cast<int16_t>(i);
}

void frmNewMail::txtSendTo_Change() { cmdAddToBook->setEnabled(!txtSendTo->text().isEmpty()); }

MailControl* frmNewMail::OutgoingMessage()
{
    // Picks a control first, then moves the message into it if it is not there yet. Callers should
    // ask again for each use instead of keeping the pointer, since the answer changes when another
    // window's send starts or ends.
    frmSendingMail* sending = Forms::get<frmSendingMail>();
    MailControl* m = sending->mMail1;
    // That control is sending another message until its send ends: this one is
    // held here meanwhile.
    if (frmSendingMail::Busy() && sending->Owner != this) {
        if (!own_)
            own_ = new MailControl(this);
        m = own_;
    }
    // True for a new message, for a switch between the sending window's control and own_, and
    // after the old control was destroyed, since the QPointer control_ is then null.
    if (newMessage_ || m != control_) {
        // Attachments come from one of two places. If the old control still exists they are copied
        // from it, otherwise from what KeepAttachments saved. For example, two files saved from a
        // control that is then destroyed come back from kept_, are appended to the new control,
        // and the count is 2 again.
        QList<Compose::PartCopy> carried = kept_;
        if (!newMessage_ && control_ && control_ != m)
            carried = Compose::lastParts(control_, attachmentCount_);
        // The copies must be taken before this point. Loading an empty text replaces whatever
        // message the control held, parts included.
        m->setActionFlags(0);
        m->setMessageText(QString());
        m->setAction(mailActionGet);
        // A new message takes nothing along: carried is ignored here and kept_ is cleared below,
        // so files left from an earlier refused send do not get into it.
        if (newMessage_) {
            built_ = forwardBuilt_ = false;
            attachmentCount_ = 0;
        } else {
            // Another control: this message's attachments go back into it.
            Compose::appendParts(m, carried);
            attachmentCount_ = int(carried.size());
        }
        kept_.clear();
        newMessage_ = false;
        // Remembering the control makes the next call with the same one skip the whole block,
        // which keeps the parts added in between.
        control_ = m;
    }
    return m;
}

void frmNewMail::KeepAttachments(MailControl* m)
{
    // A control that does not hold this window's message is ignored. Attachments are the last
    // parts of the message, so the count alone tells which ones to copy.
    if (m == control_)
        kept_ = Compose::lastParts(m, attachmentCount_);
}

namespace {

// The bare address of a From text: what stands between its last "<" and ">", or
// the whole text.
QString bareAddress(const QString& from)
{
    // The last "<" is taken, so one inside the display name does no harm, and the search for ">"
    // starts behind it. "Ann <x>" gives 4 and 6, hence "x"; with either sign absent, the whole
    // trimmed text is returned.
    const qsizetype open = from.lastIndexOf(QLatin1Char('<'));
    const qsizetype close = from.indexOf(QLatin1Char('>'), open + 1);
    if (open >= 0 && close > open)
        return from.mid(open + 1, close - open - 1).trimmed();
    return from.trimmed();
}

// Works on the part that is open in the control at the time, or on the message itself if it has no
// parts. It changes the control's action flags and message text, so read anything else needed from
// that text beforehand.
QString decodedText(MailControl& m)
{
    m.setActionFlags(mailFlagDecode | mailFlagToText);
    m.setAction(mailActionDecodePart);
    return m.MessageText();
}

// The file name a part is shown by in the attachments label.
QString partName(MailControl& m)
{
    // Accepts name="..." and filename="..." at the start or after a semicolon, so a parameter
    // whose name merely ends in "name" does not match. From attachment; filename="a.txt" it takes
    // a.txt. The disposition is tried before the content parameters, and without a quoted name in
    // either the result is the type, such as image/png.
    static const QRegularExpression re(QStringLiteral("(?:^|;)\\s*(?:file)?name=\"([^\"]*)\""));
    for (const QString& described : {m.ContentDisposition(), m.ContentParameters()}) {
        const QRegularExpressionMatch match = re.match(described);
        if (match.hasMatch())
            return match.captured(1);
    }
    return m.ContentType() + QLatin1Char('/') + m.ContentSubType();
}

} // namespace

void frmNewMail::LoadQueuedMessage(const QString& fullMessage, const QByteArray& row, const QString& folder)
{
    // A local control does the parsing, so the outgoing message is not disturbed.
    MailControl q;
    q.setActionFlags(mailFlagFromText);
    q.setMessageText(fullMessage);
    q.setAction(mailActionGet);
    txtSubject->setText(q.Subject());
    txtSendTo->setText(q.To());
    txtCC->setText(q.Cc());
    txtBCC->setText(q.Bcc());
    const QString address = bareAddress(q.From());
    for (int i = 0; i < cmbAccountSelect->count(); ++i) {
        if (cmbAccountSelect->itemText(i).compare(address, Qt::CaseInsensitive) == 0) {
            cmbAccountSelect->setCurrentIndex(i);
            // Called directly because setCurrentIndex sends no signal when the index was already
            // i, and CurrentAccount must match in that case too. If no account has the address,
            // the selection stays as it was.
            cmbAccountSelect_Click();
            break;
        }
    }

    QString text;
    QStringList names;
    // Both are reset first, so a message loaded earlier leaves no base text or part number behind
    // when this one is text only.
    queuedBase_.clear();
    queuedText_ = -1;
    if (q.PartCount() == 0 && q.ContentType() == QLatin1String("text")) {
        text = decodedText(q); // nothing but its text: built afresh from the fields
    } else {
        // The full message is kept as the base, and the loop finds which part holds the editable
        // text. The other parts are just listed by name for the label.
        queuedBase_ = fullMessage;
        for (int i = 0; i < q.PartCount(); ++i) {
            q.setPartIndex(i);
            q.setAction(mailActionOpenPart);
            // Read while the part is open, so PartCount here counts the parts inside it; zero
            // means it holds content of its own.
            const bool leaf = q.PartCount() == 0;
            // The first plain text part not marked as an attachment becomes the body. With parts
            // text, text, image, queuedText_ becomes 0, and the second text and the image are
            // listed by name. The section call cuts the disposition at its first semicolon, so
            // parameters behind "attachment" do not matter.
            if (queuedText_ < 0 && leaf && q.ContentType() == QLatin1String("text") &&
                q.ContentSubType() == QLatin1String("plain") &&
                q.ContentDisposition().section(QLatin1Char(';'), 0, 0).trimmed() != QLatin1String("attachment")) {
                queuedText_ = i;
                text = decodedText(q);
            } else {
                names << partName(q);
            }
            // The loop condition reads PartCount again on every pass, so it depends on the control
            // being back at the top level here. A part with parts inside takes a second close for
            // that.
            q.setAction(mailActionClosePart);
            if (!leaf)
                q.setAction(mailActionClosePart);
        }
        if (q.PartCount() == 0)
            names << partName(q); // a single part that is not text
    }
    // SendMail ended the text with a line break of its own.
    if (text.endsWith(QLatin1String("\r\n")))
        text.chop(2);
    // The text box works with bare line feeds. "Hi\r\n\r\n" first loses its final line break and
    // then becomes "Hi\n", so a blank line the user wrote at the end survives.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    txtBody->setPlainText(text);
    // Names already in the label stay in front: "a" with new names b and c becomes "a + b + c".
    const QString shown = lblAttachments->text();
    if (!names.isEmpty())
        lblAttachments->setText((shown.isEmpty() ? QString() : shown + QStringLiteral(" + ")) +
                                names.join(QStringLiteral(" + ")));
    queuedRow_ = row;
    queuedFolder_ = folder;
}

void frmNewMail::AddSigFile()
{
    // CurrentAccount is range-checked because the signature list may be shorter than the account
    // list; an index outside it counts as no signature.
    const QString path = CurrentAccount >= 0 && CurrentAccount < AccountSigFile.size() ? AccountSigFile[CurrentAccount]
                                                                                       : QString();
    // An account without a signature path, or with one under four characters, ends here without a
    // message. A longer path that does not exist is reported below.
    if (path.size() < 4)
        return;
    if (!QFileInfo::exists(path)) {
        Dialogs::msgBox(QStringLiteral("Missing signature file ") + path + QStringLiteral("."));
        return;
    }
    // A file that cannot be opened or read is told once and leaves the text as it was.
    QFile file(path);
    QByteArray data;
    bool read = file.open(QIODevice::ReadOnly);
    if (read) {
        data = file.readAll();
        // readAll cannot report a failure through its result, since an empty array also stands for
        // an empty file, so the error state is checked afterwards.
        read = file.error() == QFileDevice::NoError;
    }
    if (!read) {
        Dialogs::msgBox(QStringLiteral("Error reading signature file."));
        return;
    }
    // One line break goes in before the signature, and each signature line then brings its own in
    // front. "Ann\nBob\n" loses its final break and is added as a break, then "\r\nAnn\r\nBob",
    // which leaves a blank line between the text and the signature. An empty file adds just the
    // first break.
    QString appended = CRLF.isEmpty() ? QStringLiteral("\r\n") : CRLF;
    if (!data.isEmpty()) {
        QString text = QString::fromUtf8(data);
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        for (const QString& line : text.split(QLatin1Char('\n')))
            appended += QStringLiteral("\r\n") + line;
    }
    file.close();
    QString body = txtBody->toPlainText() + appended;
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Replacing the whole text clears the undo history and moves the cursor to the start, hence
    // the move to the end. Each call appends the signature again, as nothing checks for one
    // already there.
    txtBody->setPlainText(body);
    txtBody->moveCursor(QTextCursor::End);
}

void frmNewMail::cmdAttachments_Click()
{
    // Cleared so that the path picked last time cannot be taken for a new choice.
    CommonDialog1.FileName.clear();
    CommonDialog1.Filter = QStringLiteral("All Files (*.*)|*");
    // Makes a cancelled dialog arrive as an error, which capture turns into false; the handler
    // then ends quietly.
    CommonDialog1.CancelError = true;
    AppError e;
    if (!Failure::capture([&] { CommonDialog1.ShowOpen(); }, &e))
        return;
    const QString path = CommonDialog1.FileName;
    if (path.isEmpty())
        return;
    const QString name = QFileInfo(path).fileName();
    // Stays false if AddAttachment fails with an error, since ignored swallows it. The label then
    // stays unchanged and lists only files that were really added.
    bool added = false;
    Failure::ignored([&] { added = MailStuff::AddAttachment(path, name); });
    if (!added)
        return;
    const QString shown = lblAttachments->text();
    // The label shows the full path, while the part itself was given just the file name.
    lblAttachments->setText(shown.isEmpty() ? path : shown + QStringLiteral(" + ") + path);
}

void frmNewMail::cmdSigFile_Click() { AddSigFile(); }

namespace {

// The address book, its double click writing into the box that target names.
void showAddressBook(const QString& target)
{
    // The target is written after the window has been shown, so it replaces whatever marker was
    // set while loading. An empty target, from the toolbar button, leaves the marker alone.
    frmNewAddBook* book = Forms::show<frmNewAddBook>();
    if (!target.isEmpty())
        book->lblCC->setText(target);
}

} // namespace

void frmNewMail::cmdMailTo_Click() { showAddressBook(QStringLiteral("TO")); }
void frmNewMail::cmdCC_Click() { showAddressBook(QStringLiteral("CC")); }
void frmNewMail::cmdBCC_Click() { showAddressBook(QStringLiteral("BCC")); }
void frmNewMail::cmdAddToBook_Click() { showNewBookEntry(txtSendTo->text()); }

void frmNewMail::Toolbar1_ButtonClick(QAction* button)
{
    const QString tag = button->data().toString();
    if (tag == QLatin1String("1")) {
        mnuSendNow_Click();
    } else if (tag == QLatin1String("2")) {
        showAddressBook(QString());
    } else if (tag == QLatin1String("3")) {
        mnuSpellCheck_Click();
    } else if (tag == QLatin1String("4")) {
        // A send of another message is not this window's to stop.
        if (waiting_)
            waiting_ = false;
        else if (!frmSendingMail::Busy() || Forms::get<frmSendingMail>()->Owner == this)
            Forms::unload<frmSendingMail>();
        // Runs for every Stop, whichever branch was taken above. The old status text is read
        // before the new one is written, so "connecting" becomes "Stopped while connecting".
        setBusyPointer(false);
        tbStop->setEnabled(false);
        setStatusText(QStringLiteral("Stopped while ") + statusText());
    }
}

// Unloads at once, with the code for a close from the program; closeEvent passes the control menu
// code instead and queues the call.
void frmNewMail::mnuClose_Click() { Forms::unload(this, vbFormCode); }
void frmNewMail::mnuGeneral_Click() { Forms::show<frmProgOptions>(); }
void frmNewMail::mnuOptSpell_Click() { WSpell1->ShowOptions(); }

void frmNewMail::mnuSpellCheck_Click()
{
    WSpell1->ShowDialog = true;
    // The checker is pointed at the text box before Start, so it works on the body and not on the
    // subject or the address fields.
    WSpell1->TextControlHWnd = txtBody;
    WSpell1->Start();
}

void frmNewMail::mnuHelpTopics_Click() { Forms::get<frmMain>()->ShowHelpTopics(); }
void frmNewMail::mnuHelpAbout_Click() { Forms::show<frmAbout>(); }
void frmNewMail::mnuEncoding_Click(QAction* item) {}

void frmNewMail::resizeEvent(QResizeEvent* e)
{
    QMainWindow::resizeEvent(e);
    QWidget* inner = centralWidget();
    if (!inner || inner->width() <= 0)
        return;
    // Only the width follows the window; the height of the frame stays as the constructor set it.
    Frame1->resize(inner->width(), Frame1->height());
    // The fields grow with the frame; "Add..." keeps to its right edge.
    const int right = inner->width() - Twips::toPx(120);
    // The button moves first because the To box takes its width from the button's new position. In
    // twips, a width of 9000 gives a right edge of 8880, the button at 8025, and a To box of 8025
    // - 105 - 1620 = 6300. The lower bound of 0 keeps a very narrow window from producing negative
    // widths.
    cmdAddToBook->move(right - cmdAddToBook->width(), cmdAddToBook->y());
    txtSendTo->resize(std::max(0, cmdAddToBook->x() - Twips::toPx(105) - txtSendTo->x()), txtSendTo->height());
    for (QWidget* field : {static_cast<QWidget*>(txtCC), static_cast<QWidget*>(txtBCC),
                           static_cast<QWidget*>(txtSubject), static_cast<QWidget*>(lblAttachments)})
        field->resize(std::max(0, right - field->x()), field->height());
    // The text box takes all the space from its fixed top edge down to the bottom, or a height of
    // 0 if the window is shorter than that.
    txtBody->setGeometry(0, txtBody->y(), inner->width(), std::max(0, inner->height() - txtBody->y()));
}

bool frmNewMail::eventFilter(QObject* watched, QEvent* event)
{
    return QMainWindow::eventFilter(watched, event);
}
