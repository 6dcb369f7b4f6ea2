#pragma once
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace TestSupport {

// A temporary program directory (QUILLET_HOME) holding copies of the program's
// data files; removed when the fixture goes. renew() starts over with a fresh one.
class ProgramDirFixture {
public:
    ProgramDirFixture();
    ~ProgramDirFixture();
    void renew();
    QString path() const;
    QString file(const QString& name) const; // path of a file inside it

    static ProgramDirFixture* current();

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

// Renews the current fixture's directory (call from init() for a fresh one per case).
QString freshProgramDir();

// The program's error log (Errlog.txt), empty when there is none.
QString errlog();

} // namespace TestSupport
