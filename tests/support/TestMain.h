#pragma once
// Entry point for every test executable: headless, sandbox off (tests run as root),
// a fresh temporary program directory for the whole run, and App::End that
// closes every window but leaves the test process running.
#include "Modal.h"
#include "app/Globals.h"
#include "app/PlatformLinks.h"
#include "ProgramDirFixture.h"

#include <QApplication>
#include <QtTest>

#define QUILLET_TEST_MAIN(TestObject)                                   \
    int main(int argc, char** argv)                                     \
    {                                                                   \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))             \
            qputenv("QT_QPA_PLATFORM", "offscreen");                    \
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");                    \
        TestSupport::ProgramDirFixture programDir;                      \
        QCoreApplication::setAttribute(Qt::AA_Use96Dpi, true);          \
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);     \
        QApplication app(argc, argv);                                   \
        App::setEndHook([](int) {});                                    \
        App::connectPlatform();                                         \
        TestSupport::installModalGuard();                               \
        TestObject tc;                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                      \
        return QTest::qExec(&tc, argc, argv);                           \
    }
