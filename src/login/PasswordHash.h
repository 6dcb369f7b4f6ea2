#pragma once
// Log-in passwords are stored as Argon2id hash strings. A stored value that is not
// such a string is a password an older login database kept as typed.
#include <QString>

namespace PasswordHash {
QString hash(const QString& password);
bool isHash(const QString& stored);
bool matches(const QString& stored, const QString& typed);
} // namespace PasswordHash
