// Sending a message with a 10 MB attachment to a local aiosmtpd: the program's way
// (the compose window's attachment, SendMail's build, the sending window's
// connect, send and disconnect through the mail control) against plain libcurl
// sending the same, already encoded bytes on a new connection. Prints the ratios:
// to the server's acceptance, and to the end with the copy stored in "Sent".
#include "BenchStats.h"
#include "MailStoreFixture.h"
#include "servers/SmtpServer.h"

#include "app/Forms.h"
#include "base/ProgramDir.h"
#include "app/State.h"
#include "compose/Attachments.h"
#include "compose/frmNewMail.h"
#include "compose/frmSendingMail.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/mail/MailControl.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int AttachmentBytes = 10 * 1024 * 1024;
// Counted rounds only; main first does one uncounted send on each side.
constexpr int Rounds = 7;

// No box may wait for a user here: each is printed and answered.
class QuietDialogs : public Dialogs::Service {
public:
    // Prints to stderr, so stdout keeps just the results. A yes/no question gets Yes, anything
    // else OK, so the run goes on without a user.
    int msgBox(const QString& text, int buttons, const QString&) override
    {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
        return buttons == Dialogs::vbYesNo ? Dialogs::vbYes : Dialogs::vbOK;
    }
    bool inputBox(const QString&, const QString&, const QString&, QString*) override { return false; }
    bool fileDialog(const Dialogs::FileRequest&, QString*) override { return false; }
    bool printDialog(QPrinter*, int*) override { return false; }
};

// Read position of one plain libcurl send. The bytes are borrowed and must outlive the transfer;
// nothing rewinds the position, so each send needs a fresh Upload.
struct Upload {
    const QByteArray* data;
    qsizetype at = 0;
};

size_t readUpload(char* p, size_t sz, size_t n, void* u)
{
    auto* up = static_cast<Upload*>(u);
    const size_t left = size_t(up->data->size() - up->at);
    // Never copies more than is left: with 100 bytes to go and room for 16384 it copies 100. The
    // next call then returns 0, which libcurl takes as the end of the message.
    const size_t take = std::min(left, sz * n);
    memcpy(p, up->data->constData() + up->at, take);
    up->at += qsizetype(take);
    return take;
}

double plainCurl(quint16 port, const QByteArray& data)
{
    // Started before the handle exists and read after its cleanup, so connecting and disconnecting
    // count, as they do on the program's side.
    QElapsedTimer t;
    t.start();
    CURL* c = curl_easy_init();
    // For SMTP, libcurl sends the URL's path as the client's name in its greeting.
    const QByteArray url = "smtp://127.0.0.1:" + QByteArray::number(port) + "/bench.example.org";
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, "<ann@example.org>");
    curl_slist* rcpt = curl_slist_append(nullptr, "<bob@example.net>");
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);
    Upload up{&data};
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &readUpload);
    curl_easy_setopt(c, CURLOPT_READDATA, &up);
    // Makes libcurl send a mail whose text comes from the read callback.
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    if (curl_easy_perform(c) != CURLE_OK)
        std::fprintf(stderr, "plain libcurl: send failed\n");
    // libcurl does not copy the recipient list, so it may be freed only after the transfer.
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(c);
    return double(t.nsecsElapsed()) / 1e9;
}

// One message through the compose and sending windows; *accepted is the time at
// which the server took it.
double throughProgram(quint16 port, const QString& file, double* accepted)
{
    QElapsedTimer t;
    t.start();
    frmNewMail* c = Forms::get<frmNewMail>();
    // Set on every run, because the wait below ends only once the sending window is unloaded.
    Forms::get<frmSendingMail>()->mMail1->setSmtpPort(port);
    *accepted = 0;
    // The status text marks the acceptance, while the copy for "Sent" still counts towards the
    // returned time. Without that text *accepted stays 0.
    QObject::connect(c, &frmNewMail::StatusTextChanged, c, [&](const QString& s) {
        if (s == QLatin1String("Message Sent"))
            *accepted = double(t.nsecsElapsed()) / 1e9;
    });
    MailStuff::AddAttachment(file, QStringLiteral("data.bin"));
    const double attached = double(t.nsecsElapsed()) / 1e9;
    c->txtSendTo->setText(QStringLiteral("bob@example.net"));
    c->txtSubject->setText(QStringLiteral("Ten megabytes"));
    c->txtBody->setPlainText(QStringLiteral("The file is attached."));
    c->mnuSendNow_Click();
    // The printed build time, started minus attached, covers filling in the fields as well as the
    // click.
    const double started = double(t.nsecsElapsed()) / 1e9;
    if (qEnvironmentVariableIsSet("SEND_BENCH_PHASES"))
        std::fprintf(stderr, "attach %.3f  build %.3f\n", attached, started - attached);
    // The click returns before the send is over, and the rest runs from events handled here. Both
    // conditions must hold: mail state idle and the sending window gone.
    while (Globals::MailState != Globals::mailStateIdle || Forms::isLoaded<frmSendingMail>())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // Pending deletions run inside the timed span, so their cost falls on this run and not on the
    // next.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return double(t.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    // Qt reads the platform name when QApplication is constructed, so it must be set before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("QUILLET_HOME", home.path().toLocal8Bit());
    QApplication app(argc, argv);
    QuietDialogs dialogs;
    Dialogs::setService(&dialogs);

    TestSupport::SmtpServer smtp;
    if (!smtp.start()) {
        std::fprintf(stderr, "aiosmtpd did not start: %s\n", qPrintable(smtp.errorText()));
        return 1;
    }
    const QString store = App::programFile(QStringLiteral("bench.qdt"));
    TestSupport::makeMailDatabase(store, QStringLiteral("pw"));
    // The state is filled in directly, with no log-in window. The one account sits at index 0 of
    // each list, index 1 stays blank, and DefaultSend equals that account's address.
    Globals::UserMailDB = Db::Database::open(store, QStringLiteral("pw"), false);
    Globals::EmailRS = Globals::UserMailDB->openTable(QStringLiteral("Email"));
    Globals::CRLF = QStringLiteral("\r\n");
    Globals::AccountRealName = {QStringLiteral("Ann Example"), QString()};
    Globals::AccountUserName = {QStringLiteral("ann"), QString()};
    Globals::AccountPassword = {QString(), QString()};
    Globals::AccountSMTPServer = {QStringLiteral("127.0.0.1"), QString()};
    Globals::AccountEmailAddress = {QStringLiteral("ann@example.org"), QString()};
    Globals::AccountSigFile = {QString(), QString()};
    Globals::NumAccounts = 1;
    Globals::DefaultSend = QStringLiteral("ann@example.org");
    Globals::Network = 1;

    const QString file = App::programFile(QStringLiteral("data.bin"));
    {
        QByteArray bytes(AttachmentBytes, '\0');
        // A fixed seed gives the same file on every run. The arithmetic wraps at 32 bits, and the
        // top byte is taken because the low bits of such a generator repeat after short periods.
        // The first step gives x = 3554416254, so the first byte is 211.
        quint32 x = 12345;
        for (int i = 0; i < bytes.size(); ++i) {
            x = x * 1103515245u + 12345u;
            bytes[i] = char(x >> 24);
        }
        // The block's end closes the file, so all bytes are written out before the first send
        // attaches it.
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }

    // A first send gives the encoded bytes the reference sends.
    double accepted = 0;
    throughProgram(smtp.port(), file, &accepted);
    const QList<TestSupport::SmtpServer::Received> got = smtp.received();
    if (got.isEmpty()) {
        std::fprintf(stderr, "the first send did not arrive\n");
        return 1;
    }
    // The server's received data is the reference payload, so the libcurl side pays for no
    // encoding.
    const QByteArray encoded = got.last().data;
    plainCurl(smtp.port(), encoded);

    std::vector<double> program, toAcceptance, curl;
    // The two sides take turns, so a slow spell of the machine weighs on both.
    for (int r = 0; r < Rounds; ++r) {
        program.push_back(throughProgram(smtp.port(), file, &accepted));
        toAcceptance.push_back(accepted);
        curl.push_back(plainCurl(smtp.port(), encoded));
    }
    std::vector<double> ratioAccepted, ratioEnd;
    // Ratios are taken within a round and summarised afterwards: 0.30 s against 0.25 s gives 1.20
    // for that round. The printed median is thus a median of ratios, not a ratio of medians.
    for (size_t i = 0; i < curl.size(); ++i) {
        ratioAccepted.push_back(toAcceptance[i] / curl[i]);
        ratioEnd.push_back(program[i] / curl[i]);
    }
    const auto row = [](const char* what, const std::vector<double>& v, const char* unit) {
        const Spread s = spread(v);
        std::printf("  %-40s %7.3f / %7.3f / %7.3f%s\n", what, s.min, s.median, s.max, unit);
    };
    std::printf("message of %.1f MB with a %d MB attachment, %d rounds (min / median / max)\n",
                encoded.size() / 1048576.0, AttachmentBytes / 1048576, Rounds);
    row("plain libcurl, encoded bytes", curl, " s");
    row("program, to the server's acceptance", toAcceptance, " s");
    row("program, with the copy in Sent", program, " s");
    row("ratio to libcurl, to the acceptance", ratioAccepted, "");
    row("ratio to libcurl, to the end (goal <= 1.5)", ratioEnd, "");
    // The windows go first, while the database is still open; then the recordset is released
    // before the database it was opened from.
    Forms::destroyAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // pages before their profiles
    Globals::EmailRS.reset();
    Globals::UserMailDB.reset();
    // The goal is only printed; a ratio above it does not change the exit code.
    return 0;
}
