#pragma once
// The machine-wide registry store: keys holding typed values, as the program's
// registry entries need them. It lives in registry.ini in the system-wide
// configuration folder (/etc/xdg/Quillet), or in the program directory when that
// folder cannot be written. Key paths use "\" between keys and are compared
// without regard to case; an empty value name is the key's default value.
// Results are the Windows error codes, so callers read like their registry calls.
#include <QByteArray>
#include <QString>
#include <cstdint>

namespace RegistryStore {

constexpr int32_t ErrorSuccess = 0;
constexpr int32_t ErrorFileNotFound = 2;   // no such key or value
constexpr int32_t ErrorAccessDenied = 5;   // the store cannot be written
constexpr int32_t ErrorInvalidHandle = 6;  // a key that is not open
constexpr int32_t ErrorBadPathName = 161;  // an empty key name or an empty part of one

// An open key. A default-constructed Key is not open.
struct Key {
    QString path; // normalised: lower case, parts joined with "\"
    bool open = false;
};

// Creates the key with the keys above it that are missing, and opens it.
int32_t createKey(const QString& path, Key* out);
// Opens an existing key.
int32_t openKey(const QString& path, Key* out);
void closeKey(Key& key);

// A value as the registry holds it: its type and its bytes.
int32_t setValue(const Key& key, const QString& name, uint32_t type, const QByteArray& data);
int32_t queryValue(const Key& key, const QString& name, uint32_t* type, QByteArray* data);

// The file in use now (decided afresh at each call).
QString filePath();

} // namespace RegistryStore
