#include "platform/registry/registrystore.h"

#include "base/ProgramDir.h"

#include <QFileInfo>
#include <QSettings>
#include <QUrl>
#include <memory>

namespace RegistryStore {

namespace {

// Group names hold the key path with each part percent-encoded, so no key or value
// name can reach outside its own entry.
constexpr char kExists[] = "~";   // marks a key that exists, with or without values
constexpr char kDefault[] = "@";  // the default value

QString normalise(const QString& path, bool* ok)
{
    QStringList parts = path.split(QLatin1Char('\\'));
    *ok = !path.isEmpty();
    for (QString& p : parts) {
        if (p.isEmpty())
            *ok = false;
        p = p.toLower();
    }
    return parts.join(QLatin1Char('\\'));
}

QString encode(const QString& part) { return QString::fromLatin1(QUrl::toPercentEncoding(part, QByteArray(), "~@.")); }

QString group(const QString& normalisedPath)
{
    QStringList parts;
    for (const QString& p : normalisedPath.split(QLatin1Char('\\')))
        parts << encode(p);
    return parts.join(QLatin1Char('/'));
}

QString valueEntry(const QString& name) { return name.isEmpty() ? QString::fromLatin1(kDefault) : encode(name.toLower()); }

std::unique_ptr<QSettings> store()
{
    return std::make_unique<QSettings>(filePath(), QSettings::IniFormat);
}

// REG_SZ is kept readable when it can be; everything else as type and bytes.
QString serialise(uint32_t type, const QByteArray& data)
{
    if (type == 1 && data.endsWith('\0') && data.indexOf('\0') == data.size() - 1)
        return QStringLiteral("sz:") + QString::fromUtf8(data.left(data.size() - 1));
    return QStringLiteral("hex(%1):").arg(type) + QString::fromLatin1(data.toHex());
}

bool deserialise(const QString& stored, uint32_t* type, QByteArray* data)
{
    if (stored.startsWith(QLatin1String("sz:"))) {
        *type = 1;
        *data = stored.mid(3).toUtf8() + '\0';
        return true;
    }
    if (!stored.startsWith(QLatin1String("hex(")))
        return false;
    const qsizetype close = stored.indexOf(QLatin1String("):"));
    if (close < 0)
        return false;
    bool ok = false;
    *type = stored.mid(4, close - 4).toUInt(&ok);
    *data = QByteArray::fromHex(stored.mid(close + 2).toLatin1());
    return ok;
}

bool keyExists(QSettings& s, const QString& normalisedPath)
{
    return s.contains(group(normalisedPath) + QLatin1Char('/') + QString::fromLatin1(kExists));
}

} // namespace

QString filePath()
{
    const QString system =
        QSettings(QSettings::IniFormat, QSettings::SystemScope, QStringLiteral("Quillet"), QStringLiteral("registry"))
            .fileName();
    if (QSettings(system, QSettings::IniFormat).isWritable())
        return system;
    return App::programFile(QStringLiteral("registry.ini"));
}

int32_t createKey(const QString& path, Key* out)
{
    *out = Key();
    bool ok = false;
    const QString key = normalise(path, &ok);
    if (!ok)
        return ErrorBadPathName;
    auto s = store();
    if (!s->isWritable())
        return ErrorAccessDenied;
    const QStringList parts = key.split(QLatin1Char('\\'));
    for (qsizetype i = 1; i <= parts.size(); ++i) {
        const QString sub = parts.mid(0, i).join(QLatin1Char('\\'));
        if (!keyExists(*s, sub))
            s->setValue(group(sub) + QLatin1Char('/') + QString::fromLatin1(kExists), true);
    }
    s->sync();
    if (s->status() != QSettings::NoError)
        return ErrorAccessDenied;
    *out = Key{key, true};
    return ErrorSuccess;
}

int32_t openKey(const QString& path, Key* out)
{
    *out = Key();
    bool ok = false;
    const QString key = normalise(path, &ok);
    if (!ok)
        return ErrorBadPathName;
    auto s = store();
    if (!keyExists(*s, key))
        return ErrorFileNotFound;
    *out = Key{key, true};
    return ErrorSuccess;
}

void closeKey(Key& key) { key = Key(); }

int32_t setValue(const Key& key, const QString& name, uint32_t type, const QByteArray& data)
{
    if (!key.open)
        return ErrorInvalidHandle;
    auto s = store();
    if (!s->isWritable())
        return ErrorAccessDenied;
    if (!keyExists(*s, key.path))
        return ErrorFileNotFound; // deleted since it was opened
    s->setValue(group(key.path) + QLatin1Char('/') + valueEntry(name), serialise(type, data));
    s->sync();
    return s->status() == QSettings::NoError ? ErrorSuccess : ErrorAccessDenied;
}

int32_t queryValue(const Key& key, const QString& name, uint32_t* type, QByteArray* data)
{
    if (!key.open)
        return ErrorInvalidHandle;
    auto s = store();
    const QString entry = group(key.path) + QLatin1Char('/') + valueEntry(name);
    if (!keyExists(*s, key.path) || !s->contains(entry))
        return ErrorFileNotFound;
    if (!deserialise(s->value(entry).toString(), type, data))
        return ErrorFileNotFound;
    return ErrorSuccess;
}

} // namespace RegistryStore
