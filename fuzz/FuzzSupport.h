#pragma once
// What every fuzz target shares: a Qt core application and a program directory
// of its own (the error log of the date reader goes there), made on first use.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace FuzzSupport {

inline void setUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = { name, nullptr };
    static QCoreApplication app(argc, argv);
    const QString home = QDir::tempPath() + QStringLiteral("/quillet-fuzz-%1").arg(QCoreApplication::applicationPid());
    QDir().mkpath(home + QStringLiteral("/temp"));
    qputenv("QUILLET_HOME", home.toLocal8Bit());
}

inline QString workFile(const char* name)
{
    return QString::fromLocal8Bit(qgetenv("QUILLET_HOME")) + QStringLiteral("/temp/") + QString::fromLatin1(name);
}

// A broken promise of the code under test: libFuzzer keeps the input that led here.
[[noreturn]] inline void broken(const char* what)
{
    fprintf(stderr, "broken: %s\n", what);
    abort();
}

} // namespace FuzzSupport
