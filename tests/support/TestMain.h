#pragma once
// Entry point for every test executable: headless, sandbox off (tests run as root),
// and a fresh temporary program directory for the whole run.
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
        QApplication app(argc, argv);                                   \
        app.setAttribute(Qt::AA_Use96Dpi, true);                        \
        TestObject tc;                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                      \
        return QTest::qExec(&tc, argc, argv);                           \
    }
