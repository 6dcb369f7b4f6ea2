#pragma once
// The start of every bench that drives the windows: headless, the web engine's
// sandbox off (benches run as root), a fresh program directory, and App::End
// closing windows without ending the bench.
#include "ProgramDirFixture.h"
#include "app/AppEnd.h"

#include <QApplication>

namespace Bench {

class BenchApp {
public:
    BenchApp(int& argc, char** argv) : app_(headless(argc), argv) { App::setEndHook([](int) {}); }

private:
    // Before the application exists, which reads these.
    static int& headless(int& argc)
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        return argc;
    }

    QApplication app_;
    TestSupport::ProgramDirFixture programDir_;
};

} // namespace Bench
