/*
 * Reads and writes quillet.ini through a QSettings object made for each call; no value is kept in
 * a variable here.
 */
#include "app/Settings.h"

#include "base/ProgramDir.h"

#include <QSettings>

namespace App::Settings {

// The fallback stands in for a missing key only; a key present with an empty value yields an empty
// string.
static QString value(const char* key, const char* fallback)
{
    QSettings s(programFile("quillet.ini"), QSettings::IniFormat);
    return s.value(key, QString::fromUtf8(fallback)).toString();
}

QString LoginDBPassword() { return value("Databases/LoginDBPassword", "HollTe##"); }
QString SingleUserDBPassword() { return value("Databases/SingleUserDBPassword", "wrenSo%%"); }
QString HomePageUrl() { return value("Program/HomePage", "https://quillet.example.org/"); }
QString SupportAddress() { return value("Program/SupportAddress", "support@quillet.example.org"); }

bool licenseAccepted()
{
    QSettings s(programFile("quillet.ini"), QSettings::IniFormat);
    return s.value("License/Accepted", false).toBool();
}

void setLicenseAccepted()
{
    QSettings s(programFile("quillet.ini"), QSettings::IniFormat);
    s.setValue("License/Accepted", true);
    // Writes the file now, before the function returns.
    s.sync();
}

} // namespace App::Settings
