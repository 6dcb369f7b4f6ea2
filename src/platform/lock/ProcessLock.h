#pragma once
// A lock on a file that one process holds at a time: taken without waiting, let go
// when the holder is destroyed or its process ends, however it ends (the system
// drops it with the process, so a killed program never leaves it taken).
// Within one process a second take of the same file is refused as well.
#include <QString>
#include <memory>

class ProcessLock {
public:
    enum class Result { Taken, Held };
    // Takes the lock on `path`, making the file (owner-only) when missing. Held:
    // another holder has it. A file that cannot be made or locked throws AppError.
    static Result tryTake(const QString& path, std::unique_ptr<ProcessLock>* lock);
    ~ProcessLock();
    QString path() const { return path_; }
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;

private:
    ProcessLock(int fd, QString path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    QString path_;
};
