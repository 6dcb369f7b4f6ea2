/*
 * Runs a real Dovecot out of one temporary directory. The constructor lays out the directories, an
 * empty password file and, for TLS, the certificate; start() then picks a port, writes the
 * configuration, hands the mail tree to the mail user and launches the daemon. Users and messages
 * are written straight to the password file and the Maildirs, and counting, reading and removing
 * work on those same files, so none of them needs a connection. As root the mail belongs to
 * nobody; otherwise everything runs as the current user.
 */
#include "servers/DovecotServer.h"

#include "servers/ServerSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace TestSupport {

namespace {
bool asRoot() { return ::geteuid() == 0; }

// Must name the same account that chownToMailUser() gives the files to, or Dovecot cannot read
// them. Without root no other account can be taken on, so it is the current one.
QString mailUser()
{
    if (asRoot())
        return QStringLiteral("nobody");
    const passwd* pw = ::getpwuid(::geteuid());
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
}
QString mailGroup()
{
    if (asRoot())
        return QStringLiteral("nogroup");
    const group* gr = ::getgrgid(::getegid());
    return gr ? QString::fromLocal8Bit(gr->gr_name) : QString();
}
} // namespace

DovecotServer::DovecotServer(Tls tls) : tls_(tls), dir_(QDir::tempPath() + "/quillet-dovecot-XXXXXX")
{
    // Dovecot serves mail as an unprivileged user, who must reach the homes.
    QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                           | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    QDir(dir_.path()).mkpath("base");
    QDir(dir_.path()).mkpath("state");
    QDir(dir_.path()).mkpath("home");
    // Opening for writing creates the file, so the path named by passdb and userdb exists even
    // before the first addUser().
    QFile(dir_.filePath("passwd")).open(QIODevice::WriteOnly);
    if (tls_ != Tls::Off)
        cert_ = std::make_unique<TestCertificate>(dir_.path());
}

// Stopping here, before the members are destroyed, means the daemon is down when dir_ removes its
// files.
DovecotServer::~DovecotServer() { stop(); }

QString DovecotServer::home(const QString& user) const { return dir_.filePath("home/" + user); }

QString DovecotServer::caFile() const { return cert_ ? cert_->caFile() : QString(); }

// A colon in the name or password would shift the fields of the line.
void DovecotServer::addUser(const QString& name, const QString& password)
{
    QFile f(dir_.filePath("passwd"));
    f.open(QIODevice::Append);
    // The fields after the password stay empty, so the user id, group and home come from mail_uid,
    // mail_gid and default_fields: "ann" with "pw" gives "ann:{PLAIN}pw::::".
    f.write((name + ":{PLAIN}" + password + "::::\n").toUtf8());
    f.close();
    for (const char* sub : {"tmp", "new", "cur"})
        QDir().mkpath(home(name) + "/Maildir/" + sub);
    fixOwnership();
}

// The user must have been added first, since addUser() creates tmp/ and new/. seq_ keeps names
// distinct within one server: with process id 4711 the first is 1700000000.M0P4711.quillet, the
// second 1700000001.M1P4711.quillet.
void DovecotServer::addMessage(const QString& user, const QByteArray& message)
{
    // Delivered as Maildir wants it: written whole in tmp/, then renamed into new/.
    const QString name = QStringLiteral("%1.M%2P%3.quillet").arg(1700000000 + seq_).arg(seq_).arg(::getpid());
    ++seq_;
    const QString tmp = home(user) + "/Maildir/tmp/" + name;
    QFile f(tmp);
    f.open(QIODevice::WriteOnly);
    f.write(message);
    f.close();
    const QString delivered = home(user) + "/Maildir/new/" + name;
    QFile::rename(tmp, delivered);
    chownToMailUser(delivered);
}

// Counts cur/ as well as new/, because a Maildir server moves messages there once it has seen
// them; tmp/ is not yet delivered mail. A user without a Maildir gives 0.
int DovecotServer::messageCount(const QString& user) const
{
    int n = 0;
    for (const char* sub : {"new", "cur"})
        n += int(QDir(home(user) + "/Maildir/" + sub).entryList(QDir::Files).size());
    return n;
}

QList<QByteArray> DovecotServer::messages(const QString& user) const
{
    QList<QByteArray> out;
    for (const char* sub : {"new", "cur"}) {
        const QDir d(home(user) + "/Maildir/" + sub);
        for (const QString& name : d.entryList(QDir::Files)) {
            QFile f(d.filePath(name));
            if (f.open(QIODevice::ReadOnly))
                out << f.readAll();
        }
    }
    return out;
}

// Matches bytes exactly, case included, anywhere in the raw message, headers too; an empty text
// matches every message. Only files really removed are counted.
int DovecotServer::removeMessages(const QString& user, const QByteArray& text)
{
    int n = 0;
    for (const char* sub : {"new", "cur"}) {
        const QDir d(home(user) + "/Maildir/" + sub);
        for (const QString& name : d.entryList(QDir::Files)) {
            QFile f(d.filePath(name));
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text)) {
                f.close();
                n += QFile::remove(d.filePath(name)) ? 1 : 0;
            }
        }
    }
    return n;
}

// Does nothing without root, when the files already belong to the account Dovecot runs as, or when
// either name is unknown to the system. lchown() changes a symbolic link itself, not its target.
void DovecotServer::chownToMailUser(const QString& path)
{
    if (!asRoot())
        return;
    const passwd* pw = ::getpwnam("nobody");
    const group* gr = ::getgrnam("nogroup");
    if (pw && gr)
        [[maybe_unused]] int rc = ::lchown(path.toLocal8Bit().constData(), pw->pw_uid, gr->gr_gid);
}

void DovecotServer::fixOwnership()
{
    // As root, Dovecot reads the mail as nobody: a tree it cannot read gives an empty LIST.
    const QString root = dir_.filePath("home");
    // The iterator yields only what lies below the root, so the root needs its own call.
    chownToMailUser(root);
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        chownToMailUser(it.next());
}

// Needs port_ to be set already; start() rewrites the whole file for each attempt because the port
// changes.
void DovecotServer::writeConfig()
{
    const QString d = dir_.path();
    QString c;
    c += "base_dir = " + d + "/base\n";
    c += "state_dir = " + d + "/state\n";
    c += "log_path = " + d + "/dovecot.log\n";
    c += "protocols = pop3\n";
    c += "listen = 127.0.0.1\n";
    if (cert_) {
        c += "ssl = yes\n";
        // The "<" makes Dovecot read the value from the named file.
        c += "ssl_cert = <" + cert_->certFile() + "\n";
        c += "ssl_key = <" + cert_->keyFile() + "\n";
    } else {
        c += "ssl = no\n";
    }
    c += "disable_plaintext_auth = no\n";
    // Failed log-ins are answered at once, so tests with a wrong password do not wait.
    c += "auth_failure_delay = 0\n";
    c += "mail_uid = " + mailUser() + "\n";
    c += "mail_gid = " + mailGroup() + "\n";
    // Dovecot cannot switch to its usual internal accounts without root, so these are set to the
    // current one.
    if (!asRoot()) {
        c += "default_internal_user = " + mailUser() + "\n";
        c += "default_login_user = " + mailUser() + "\n";
        c += "default_internal_group = " + mailGroup() + "\n";
    }
    // Lets mail users with low ids log in, which Dovecot's default minimum would refuse.
    c += "first_valid_uid = 0\n";
    c += "mail_location = maildir:~/Maildir\n";
    c += "passdb {\n  driver = passwd-file\n  args = " + d + "/passwd\n}\n";
    c += "userdb {\n  driver = passwd-file\n  args = " + d + "/passwd\n";
    // %u is the log-in name, so this must agree with home(): "ann" lives in home/ann.
    c += "  default_fields = home=" + d + "/home/%u\n}\n";
    // The chroot is emptied because entering one takes root.
    c += "service pop3-login {\n  chroot =\n";
    const bool implicit = tls_ == Tls::Implicit;
    // Port 0 turns a listener off, so just one is open. With port_ 40001, Implicit gives pop3 0
    // and pop3s 40001; Off and StartTls give the reverse.
    c += "  inet_listener pop3 {\n    port = " + QString::number(implicit ? 0 : port_) + "\n  }\n";
    c += "  inet_listener pop3s {\n    port = " + QString::number(implicit ? port_ : 0) + "\n    ssl = yes\n  }\n}\n";
    c += "service anvil {\n  chroot =\n}\n";
    QFile f(d + "/dovecot.conf");
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(c.toUtf8());
}

bool DovecotServer::start()
{
    if (cert_ && !cert_->ok()) {
        error_ = "openssl could not make the test certificate";
        return false;
    }
    // freeLoopbackPort() does not reserve its port, so another process may take it before Dovecot
    // binds; each attempt asks for a new one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = freeLoopbackPort();
        writeConfig();
        fixOwnership();
        proc_.setProcessChannelMode(QProcess::MergedChannels);
        // -F keeps the master in the foreground, so proc_ is the master itself and stop() can
        // signal it.
        proc_.start(QStringLiteral("dovecot"), {"-F", "-c", dir_.filePath("dovecot.conf")});
        if (!proc_.waitForStarted(5000)) {
            error_ = "dovecot did not start: " + proc_.errorString();
            return false;
        }
        // An open port alone could belong to another process, so Dovecot must also still be
        // running.
        if (waitForPort(port_, true, 5000) && proc_.state() == QProcess::Running)
            return true;
        error_ = QString::fromLocal8Bit(proc_.readAll());
        QFile log(dir_.filePath("dovecot.log"));
        if (log.open(QIODevice::ReadOnly))
            error_ += QString::fromLocal8Bit(log.readAll());
        stop();
    }
    return false;
}

bool DovecotServer::isRunning() const { return proc_.state() == QProcess::Running; }

void DovecotServer::stop()
{
    if (proc_.state() == QProcess::NotRunning)
        return;
    // Never SIGKILL: the master must take its children down with it.
    proc_.terminate();
    proc_.waitForFinished(10000);
    // The port is waited for too, so that a client connecting after stop() is refused.
    waitForPort(port_, false, 5000);
}

} // namespace TestSupport
