#pragma once
// The program's registry access: five small operations over the machine-wide
// registry store (platform/registrystore.h), with the registry's value types.
#include "platform/registry/registrystore.h"

#include <QString>
#include <QVariant>
#include <cstdint>

namespace Registry {

using HKEY = RegistryStore::Key;

constexpr int32_t HKEY_LOCAL_MACHINE = int32_t(0x80000002);
constexpr int32_t REG_SZ = 1;
constexpr int32_t REG_DWORD = 4;
constexpr int32_t ERROR_SUCCESS = 0;

// Creates the key under the root with the keys above it that are missing; closes it.
void CreateRegKey(const QString& keyPath, int32_t rootKey);
// REG_SZ: value as text, stored with a terminating NUL; REG_DWORD: value as a 32-bit
// number. Any other type writes nothing and returns 0.
int32_t SetOpenKeyValue(const HKEY& key, const QString& valueName, int32_t type, const QVariant& value);
// REG_SZ: the text including its terminating NUL; REG_DWORD: the number (int).
// Any other type gives nothing and returns -1; a failed query returns its code.
int32_t GetOpenKeyValue(const HKEY& key, const QString& valueName, QVariant& value);
// Both under HKEY_LOCAL_MACHINE; a key that cannot be opened makes them do nothing.
void SetRegValue(const QString& keyPath, const QString& valueName, const QVariant& value, int32_t type);
QVariant GetRegValue(const QString& keyPath, const QString& valueName);

} // namespace Registry
