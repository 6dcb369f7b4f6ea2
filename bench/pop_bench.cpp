// Fetching 1,000 messages of 20 KB from a local Dovecot: the program's way (the
// mail control, or the transport under it, on its worker thread, one signal per
// message) against a plain libcurl loop on one connection. Every side checks the
// bytes it received against what the server holds; the control side also writes
// each message out as text, as storing it does. Prints the least, median and most
// time of each side, and the ratios of the medians.
#include "BenchStats.h"
#include "platform/mail/MailControl.h"
#include "platform/mail/MailTransport.h"
#include "servers/DovecotServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int Messages = 1000;
constexpr int MessageBytes = 20 * 1024;
constexpr int Rounds = 15;

QByteArray message(int i)
{
    QByteArray m = "From: Bench <bench@example.org>\r\nTo: user@example.org\r\nSubject: Message "
                   + QByteArray::number(i) + "\r\nMessage-ID: <" + QByteArray::number(i)
                   + "@bench.example.org>\r\n\r\n";
    while (m.size() < MessageBytes)
        m += "The quick brown fox jumps over the lazy dog, line after line of it.\r\n";
    return m;
}

size_t sink(char* p, size_t sz, size_t n, void* buf)
{
    static_cast<QByteArray*>(buf)->append(p, qsizetype(sz * n));
    return sz * n;
}

// The reference: one easy handle, LIST, then RETR n reusing the connection.
// Counts the received messages that differ from the ones the server holds.
int g_mismatches = 0;
void check(const QByteArray& received, int i)
{
    if (received != message(i))
        ++g_mismatches;
}

double plainCurl(quint16 port, qint64* bytes)
{
    QElapsedTimer t;
    t.start();
    CURL* c = curl_easy_init();
    QByteArray buf;
    const QByteArray base = "pop3://127.0.0.1:" + QByteArray::number(port) + "/";
    curl_easy_setopt(c, CURLOPT_USERNAME, "bench");
    curl_easy_setopt(c, CURLOPT_PASSWORD, "pw");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &sink);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &buf);
    curl_easy_setopt(c, CURLOPT_URL, base.constData());
    curl_easy_perform(c);
    *bytes = 0;
    for (int n = 1; n <= Messages; ++n) {
        buf.clear();
        const QByteArray url = base + QByteArray::number(n);
        curl_easy_setopt(c, CURLOPT_URL, url.constData());
        if (curl_easy_perform(c) != CURLE_OK)
            std::fprintf(stderr, "plain libcurl: RETR %d failed\n", n);
        check(buf, n);
        *bytes += buf.size();
    }
    curl_easy_cleanup(c);
    return double(t.nsecsElapsed()) / 1e9;
}

double throughTransport(quint16 port, qint64* bytes)
{
    QElapsedTimer t;
    t.start();
    MailTransport tr;
    tr.setDebugEnabled(false);
    QEventLoop loop;
    int next = 0;
    *bytes = 0;
    QObject::connect(&tr, &MailTransport::done, [&](const MailTransport::Result& r) {
        if (next > 0) {
            check(r.message, next);
            *bytes += r.message.size();
        }
        if (++next <= Messages)
            tr.popFetch(next, false);
        else
            loop.quit();
    });
    QObject::connect(&tr, &MailTransport::error, [&](int code, const QString& msg) {
        std::fprintf(stderr, "transport: %d %s\n", code, qPrintable(msg));
        loop.quit();
    });
    tr.popConnect("127.0.0.1", port, "bench", "pw");
    loop.exec();
    tr.popDisconnect();
    return double(t.nsecsElapsed()) / 1e9;
}

double throughControl(quint16 port, qint64* bytes)
{
    QElapsedTimer t;
    t.start();
    MailControl mc;
    mc.setProtocol(mailProtocolPop3);
    mc.setPop3Port(port);
    mc.setHost("127.0.0.1");
    mc.setUserName("bench");
    mc.setPassword("pw");
    QEventLoop loop;
    int next = 0;
    *bytes = 0;
    QObject::connect(&mc, &MailControl::Done, [&] {
        if (next > 0) {
            mc.setActionFlags(mailFlagToText);
            mc.setAction(mailActionPut);
            const QByteArray received = MailControl::MessageBytes(mc.MessageText());
            check(received, next);
            *bytes += received.size();
        }
        if (++next <= Messages) {
            mc.setMessageNumber(QString::number(next));
            mc.setActionFlags(mailFlagFromServer);
            mc.setAction(mailActionGet);
        } else {
            loop.quit();
        }
    });
    QObject::connect(&mc, &MailControl::AsyncError, [&](int code, const QString& msg) {
        std::fprintf(stderr, "control: %d %s\n", code, qPrintable(msg));
        loop.quit();
    });
    mc.setAction(mailActionConnect);
    loop.exec();
    return double(t.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    TestSupport::DovecotServer pop;
    pop.addUser("bench", "pw");
    for (int i = 1; i <= Messages; ++i)
        pop.addMessage("bench", message(i));
    if (!pop.start()) {
        std::fprintf(stderr, "dovecot: %s\n", qPrintable(pop.errorText()));
        return 1;
    }
    qint64 plainBytes = 0, transportBytes = 0, controlBytes = 0;
    plainCurl(pop.port(), &plainBytes); // warm the server's caches
    // Rounds interleaved, so that a busy machine weighs on all three alike; the median of each.
    std::vector<double> plain, transport, control;
    for (int i = 0; i < Rounds; ++i) {
        plain.push_back(plainCurl(pop.port(), &plainBytes));
        transport.push_back(throughTransport(pop.port(), &transportBytes));
        control.push_back(throughControl(pop.port(), &controlBytes));
    }
    const double p = median(plain), t = median(transport), c = median(control);
    const auto row = [](const char* name, const std::vector<double>& v, qint64 bytes) {
        std::printf("  %-18s : min %.3f  median %.3f  max %.3f s (%lld bytes)", name,
                    *std::min_element(v.begin(), v.end()), median(v), *std::max_element(v.begin(), v.end()),
                    (long long)bytes);
    };
    std::printf("POP3 fetch of %d x %d KB from local Dovecot (%d rounds)\n", Messages, MessageBytes / 1024, Rounds);
    row("plain libcurl loop", plain, plainBytes);
    std::printf("\n");
    row("MailTransport", transport, transportBytes);
    std::printf("  ratio %.2f\n", t / p);
    row("MailControl + text", control, controlBytes);
    std::printf("  ratio %.2f\n", c / p);
    // Each round's sides ran back to back: their ratios are steadier than the medians'
    // on a machine whose speed drifts.
    std::vector<double> pairedT, pairedC;
    for (int i = 0; i < Rounds; ++i) {
        pairedT.push_back(transport[i] / plain[i]);
        pairedC.push_back(control[i] / plain[i]);
    }
    std::printf("  ratio per round, median (min-max): transport %.2f (%.2f-%.2f), control %.2f (%.2f-%.2f)\n",
                median(pairedT), *std::min_element(pairedT.begin(), pairedT.end()),
                *std::max_element(pairedT.begin(), pairedT.end()), median(pairedC),
                *std::min_element(pairedC.begin(), pairedC.end()), *std::max_element(pairedC.begin(), pairedC.end()));
    std::printf("  messages whose bytes differed: %d\n", g_mismatches);
    std::printf("pop ratio (control / plain libcurl): %.2f (goal <= 1.3)\n", c / p);
    if (g_mismatches != 0)
        return 1;
    return 0;
}
