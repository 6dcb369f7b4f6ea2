#include "ProgramDirFixture.h"

#include <QDir>
#include <QFile>

namespace TestSupport {

static ProgramDirFixture* g_current = nullptr;

ProgramDirFixture::ProgramDirFixture()
{
    g_current = this;
    renew();
}

ProgramDirFixture::~ProgramDirFixture()
{
    if (g_current == this)
        g_current = nullptr;
}

void ProgramDirFixture::renew()
{
    dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/quillet-test-XXXXXX");
    for (const char* name : {"license.txt", "ditty1.wav", "quillet.hlp"}) {
        QFile::copy(QStringLiteral(QUILLET_ASSETS_DIR "/") + name, dir_->filePath(name));
        QFile::setPermissions(dir_->filePath(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    }
    qputenv("QUILLET_HOME", dir_->path().toUtf8());
}

QString ProgramDirFixture::path() const { return dir_->path(); }
QString ProgramDirFixture::file(const QString& name) const { return dir_->filePath(name); }
ProgramDirFixture* ProgramDirFixture::current() { return g_current; }

QString freshProgramDir()
{
    g_current->renew();
    return g_current->path();
}

} // namespace TestSupport
