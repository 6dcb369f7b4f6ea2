/*
 * Hashes log-in passwords with libsodium's Argon2id and checks typed passwords against stored
 * values. hash and matches call init before any other libsodium function, and isHash decides how
 * matches compares.
 */
#include "login/PasswordHash.h"

#include "base/AppError.h"
#include "base/ErrorNumbers.h"

#include <sodium.h>

namespace PasswordHash {

static void init()
{
    // A local static is initialised once, so later calls only read the result; sodium_init returns
    // 1 when it already ran, which passes too.
    static const bool ok = sodium_init() >= 0;
    if (!ok)
        throw AppError(ErrNo::Internal, QStringLiteral("The password library could not be started."));
}

QString hash(const QString& password)
{
    init();
    const QByteArray pw = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    // The string carries its own random salt, so hashing one password twice gives two different
    // strings.
    if (crypto_pwhash_str_alg(out, pw.constData(), pw.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw AppError(ErrNo::Internal, QStringLiteral("Out of memory while protecting the password."));
    return QString::fromLatin1(out);
}

bool isHash(const QString& stored)
{
    return stored.startsWith(QLatin1String("$argon2id$")) && stored.size() < crypto_pwhash_STRBYTES;
}

bool matches(const QString& stored, const QString& typed)
{
    if (!isHash(stored))
        return stored == typed;
    init();
    const QByteArray s = stored.toLatin1();
    const QByteArray pw = typed.toUtf8();
    return crypto_pwhash_str_verify(s.constData(), pw.constData(), pw.size()) == 0;
}

} // namespace PasswordHash
