#pragma once
// Runs the standard sqlcipher shell on a file, as a user would for a backup or a
// rescue: the key is given with PRAGMA key, "quillet-db:" followed by the password.
#include <QProcess>
#include <QString>
#include <QStringList>

namespace TestSupport {

struct ShellResult {
    int exitCode = -1;
    QStringList lines; // standard output, one element a line
    QString errors;
};

inline QString sqlcipherKeyPragma(const QString& password)
{
    QString key = QStringLiteral("quillet-db:") + password;
    key.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QStringLiteral("PRAGMA key = '%1';").arg(key);
}

// `statements` are run after the key, one a line, on standard input.
inline ShellResult runSqlcipherShell(const QString& path, const QString& password, const QStringList& statements)
{
    QProcess p;
    p.start(QStringLiteral("sqlcipher"), {QStringLiteral("-batch"), path});
    ShellResult r;
    if (!p.waitForStarted(10000)) {
        r.errors = QStringLiteral("sqlcipher shell did not start: ") + p.errorString();
        return r;
    }
    p.write((sqlcipherKeyPragma(password) + QLatin1Char('\n') + statements.join(QLatin1Char('\n')) + QLatin1Char('\n'))
                .toUtf8());
    p.closeWriteChannel();
    p.waitForFinished(60000);
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    r.errors = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace TestSupport
