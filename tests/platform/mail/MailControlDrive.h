/*
 * Drives a MailControl as its callers do: the flags and other members are set first, because
 * setting the action carries out the operation at once. Results are read back from members of the
 * same control, so a helper's flags stay set for the next call. The walk opens each part, goes
 * down into a multipart one and closes it again, which turns the structure of a message into one
 * string that tests can compare.
 */
#pragma once
// Driving the mail control as its callers do: load, write, walk the parts.
#include "platform/mail/MailControl.h"

#include <QFile>
#include <QString>
#include <QStringList>

inline QString dataPath(const QString& name) { return QStringLiteral(QUILLET_TEST_DATA "/mail/") + name; }

// A file that cannot be opened gives the same empty result as an empty file.
inline QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

inline void loadFile(MailControl& m, const QString& name)
{
    m.setActionFlags(mailFlagFromFile);
    m.setSourceFile(dataPath(name));
    m.setAction(mailActionGet);
}

inline void loadText(MailControl& m, const QString& text)
{
    m.setActionFlags(mailFlagFromText);
    m.setMessageText(text);
    m.setAction(mailActionGet);
}

inline QString putText(MailControl& m)
{
    m.setActionFlags(mailFlagToText);
    m.setAction(mailActionPut);
    return m.MessageText();
}

inline void openPart(MailControl& m, int index)
{
    m.setPartIndex(index);
    m.setAction(mailActionOpenPart);
}

inline void closePart(MailControl& m) { m.setAction(mailActionClosePart); }

inline QString typeOf(const MailControl& m) { return m.ContentType() + QLatin1Char('/') + m.ContentSubType(); }

// The current level as the viewer's walk sees it: each part's type, a multipart
// part followed by its own parts in brackets.
inline QString walkLevel(MailControl& m)
{
    QStringList parts;
    const int n = m.PartCount();
    for (int i = 0; i < n; ++i) {
        openPart(m, i);
        QString t = typeOf(m);
        // An opened multipart part is now the current level, so the recursion counts and opens its
        // parts, not those of the level above.
        if (m.ContentType() == QLatin1String("multipart"))
            t += QLatin1Char('[') + walkLevel(m) + QLatin1Char(']');
        else if (m.PartCount() != 0)
            t += QStringLiteral("!open leaf has parts");
        // One close for each open, at every depth; otherwise the next index would be taken on the
        // wrong level.
        closePart(m);
        parts += t;
    }
    return parts.join(QLatin1Char(','));
}

inline QString walkMessage(MailControl& m)
{
    const QString t = typeOf(m);
    return m.PartCount() > 0 ? t + QLatin1Char('[') + walkLevel(m) + QLatin1Char(']') : t;
}
