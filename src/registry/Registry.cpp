/*
 * Stores and reads typed values in the registry store, turning QVariants into bytes and back. The
 * functions that take a path open the key, call their open-key counterpart and close the key
 * again.
 */
#include "registry/Registry.h"

#include <QtEndian>

namespace Registry {

void CreateRegKey(const QString& keyPath, int32_t rootKey)
{
    if (rootKey != HKEY_LOCAL_MACHINE)
        return; // the store holds the machine-wide keys only
    HKEY key;
    RegistryStore::createKey(keyPath, &key);
    RegistryStore::closeKey(key);
}

int32_t SetOpenKeyValue(const HKEY& key, const QString& valueName, int32_t type, const QVariant& value)
{
    switch (type) {
    case REG_SZ:
        return RegistryStore::setValue(key, valueName, REG_SZ, value.toString().toUtf8() + '\0');
    case REG_DWORD: {
        QByteArray data(4, '\0');
        // Little-endian whatever the machine: 258 is stored as 02 01 00 00. Text that is no number
        // becomes 0, and 4294967295 reads back as -1 because the reader takes the bytes as signed.
        qToLittleEndian<quint32>(quint32(value.toLongLong()), data.data());
        return RegistryStore::setValue(key, valueName, REG_DWORD, data);
    }
    default:
        return 0;
    }
}

int32_t GetOpenKeyValue(const HKEY& key, const QString& valueName, QVariant& value)
{
    uint32_t type = 0;
    QByteArray data;
    const int32_t result = RegistryStore::queryValue(key, valueName, &type, &data);
    // value is left untouched on this and the other failures, so GetRegValue returns an invalid
    // QVariant.
    if (result != ERROR_SUCCESS)
        return result;
    switch (type) {
    case REG_SZ:
        // The text comes back with its terminating NUL, so an empty string value is never empty.
        value = QString::fromUtf8(data.constData(), data.size());
        return result;
    case REG_DWORD:
        // The conversion reads four bytes, so shorter data is refused first.
        if (data.size() < 4)
            return -1;
        value = int(qFromLittleEndian<qint32>(data.constData()));
        return result;
    default:
        return -1;
    }
}

void SetRegValue(const QString& keyPath, const QString& valueName, const QVariant& value, int32_t type)
{
    HKEY key;
    // Opens but does not create: CreateRegKey must have made the key. The write's result is
    // dropped.
    if (RegistryStore::openKey(keyPath, &key) == ERROR_SUCCESS)
        SetOpenKeyValue(key, valueName, type, value);
    RegistryStore::closeKey(key);
}

QVariant GetRegValue(const QString& keyPath, const QString& valueName)
{
    HKEY key;
    QVariant value;
    if (RegistryStore::openKey(keyPath, &key) == ERROR_SUCCESS)
        GetOpenKeyValue(key, valueName, value);
    RegistryStore::closeKey(key);
    return value;
}

} // namespace Registry
