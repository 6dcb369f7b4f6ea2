/*
 * Plays a wave file with QSoundEffect while a local event loop keeps the caller waiting. The
 * length is worked out from the file's header first, because it sets the time limit of the wait.
 * One single-shot timer bounds both waits, the one for loading and the one for playing, so a
 * device that never reports back cannot hold the caller forever.
 */
#include "platform/sound/Sound.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>

namespace Sound {

namespace {

// The length of a PCM wave file from its header (0 when it cannot be read).
qint64 waveLengthMs(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // The chunks are searched in these first bytes only; if "data" starts beyond them, the length
    // is 0 and the file is not played.
    const QByteArray head = f.read(4096);
    if (head.size() < 44 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE")
        return 0;
    quint32 byteRate = 0;
    qint64 dataSize = 0;
    auto u32 = [&](int at) {
        // Wave headers store numbers with the lowest byte first.
        return quint32(uchar(head[at])) | quint32(uchar(head[at + 1])) << 8 | quint32(uchar(head[at + 2])) << 16 |
               quint32(uchar(head[at + 3])) << 24;
    };
    for (int at = 12; at + 8 <= head.size();) {
        const QByteArray id = head.mid(at, 4);
        const quint32 size = u32(at + 4);
        // The byte rate stands 8 bytes into the chunk's body, which itself starts 8 bytes after
        // the chunk's name.
        if (id == "fmt " && at + 20 <= head.size())
            byteRate = u32(at + 16);
        if (id == "data") {
            // The size in the header may exceed what the file holds, so it is cut to the bytes
            // that follow.
            dataSize = std::min<qint64>(size, f.size() - at - 8);
            break;
        }
        at += 8 + int(size + (size & 1));
    }
    // 352800 bytes at 176400 bytes per second give 2000 ms. A missing or zero byte rate gives 0
    // instead of a division by zero.
    return byteRate ? dataSize * 1000 / byteRate : 0;
}

} // namespace

void playWaveSync(const QString& path)
{
    // Without an output the effect reports Ready and "plays" forever.
    if (QMediaDevices::audioOutputs().isEmpty() || !QFile::exists(path))
        return;
    const qint64 lengthMs = waveLengthMs(path);
    if (lengthMs <= 0)
        return;

    QSoundEffect effect;
    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);

    effect.setSource(QUrl::fromLocalFile(path));
    if (effect.status() != QSoundEffect::Ready) {
        // Leaves the wait on an error as well as on Ready; the status is tested again after the
        // loop.
        QObject::connect(&effect, &QSoundEffect::statusChanged, &loop, [&] {
            if (effect.status() != QSoundEffect::Loading)
                loop.quit();
        });
        bound.start(5000);
        // User input is held back so that no click or key starts another action while the caller
        // is still inside this function.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        // Otherwise a status change during playback would end the second wait too.
        QObject::disconnect(&effect, &QSoundEffect::statusChanged, &loop, nullptr);
        if (effect.status() != QSoundEffect::Ready)
            return;
    }

    QObject::connect(&effect, &QSoundEffect::playingChanged, &loop, [&] {
        if (!effect.isPlaying())
            loop.quit();
    });
    effect.play();
    // Never longer than the sound itself, with a little room for the device to start.
    bound.start(int(std::min<qint64>(lengthMs + 1000, 60000)));
    // Ends when playing stops or the timer fires: a 3 second sound gets 4 seconds, and one longer
    // than a minute is cut off at 60 seconds.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    effect.stop();
}

} // namespace Sound
