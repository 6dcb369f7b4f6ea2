#pragma once
// How a database password keys a file, for every part of the engine.
#include <QByteArray>
#include <QString>

namespace Db::detail {

// Every password, the empty one included, becomes a non-empty passphrase:
// SQLCipher would leave a file unencrypted for an empty key.
inline QByteArray keyMaterial(const QString& password) { return QByteArrayLiteral("quillet-db:") + password.toUtf8(); }

} // namespace Db::detail
