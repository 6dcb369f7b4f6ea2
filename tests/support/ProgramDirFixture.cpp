#include "ProgramDirFixture.h"

#include "base/ProgramDir.h"
#include "registry/Registry.h"

#include <QDir>
#include <QFile>
#include <QSettings>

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
    // The machine-wide registry store lives in the temporary folder as well, on a
    // machine where Quillet is already registered as a mail client, so that no
    // test writes to /etc or meets the first-start question unless it asks for it.
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, dir_->filePath("system-config"));
    Registry::CreateRegKey("Software\\Clients\\Mail\\Quillet", Registry::HKEY_LOCAL_MACHINE);
    Registry::SetRegValue("Software\\Clients\\Mail\\Quillet", QString(), "Quillet", Registry::REG_SZ);
}

QString ProgramDirFixture::path() const { return dir_->path(); }
QString ProgramDirFixture::file(const QString& name) const { return dir_->filePath(name); }
ProgramDirFixture* ProgramDirFixture::current() { return g_current; }

QString freshProgramDir()
{
    g_current->renew();
    return g_current->path();
}

QString errlog()
{
    QFile f(App::programFile("Errlog.txt"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace TestSupport
