#pragma once
// Installation-wide settings kept in quillet.ini in the program directory: the
// built-in database passwords and the licence acceptance. Values missing from the
// file fall back to the defaults below.
#include <QString>

namespace App::Settings {
QString LoginDBPassword();       // password of the login database
QString SingleUserDBPassword();  // password of the single-user edition's mail file
QString HomePageUrl();           // the program's web page, shown on the log-in window and the about box
QString SupportAddress();        // where the about box's support message goes
bool licenseAccepted();
void setLicenseAccepted();
} // namespace App::Settings
