#pragma once
// Entry point for every test executable: headless, sandbox off (tests run as root),
// a fresh temporary program directory for the whole run, and App::End that
// closes every window but leaves the test process running.
#include "Modal.h"
#include "app/AppEnd.h"
#include "app/PlatformLinks.h"
#include "ProgramDirFixture.h"

#include <QApplication>
#include <QtTest>

namespace TestSupport {
using ChildMain = int (*)(int, char**);
}

// As QUILLET_TEST_MAIN, but a run with the environment variable childVariable set
// is a child process that a test started: it runs childMain instead of the tests,
// in no program directory of its own.
#define QUILLET_TEST_MAIN_WITH_CHILD(TestObject, childVariable, childMain)             \
    int main(int argc, char** argv)                                                    \
    {                                                                                  \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                            \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                   \
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");                                   \
        QCoreApplication::setAttribute(Qt::AA_Use96Dpi, true);                         \
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);                    \
        if (const char* child = childVariable; child && !qEnvironmentVariableIsEmpty(child)) \
            return TestSupport::ChildMain(childMain)(argc, argv);                      \
        TestSupport::ProgramDirFixture programDir;                                     \
        QApplication app(argc, argv);                                                  \
        App::setEndHook([](int) {});                                                   \
        App::connectPlatform();                                                        \
        TestSupport::installModalGuard();                                              \
        TestObject tc;                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                     \
        return QTest::qExec(&tc, argc, argv);                                          \
    }

#define QUILLET_TEST_MAIN(TestObject) QUILLET_TEST_MAIN_WITH_CHILD(TestObject, nullptr, nullptr)
