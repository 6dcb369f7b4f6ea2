#pragma once
// Ending the helper programs that tests start to hold something from another
// process (quillet_otherinstance, quillet_storelock).
#include <QProcess>

namespace TestSupport {

// Closes its input, the helper's cue to let go and exit; kills it when it has not
// exited within graceMs.
inline void endHelperProcess(QProcess& process, int graceMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.closeWriteChannel();
    if (!process.waitForFinished(graceMs))
        process.kill();
    process.waitForFinished(5000);
}

} // namespace TestSupport
