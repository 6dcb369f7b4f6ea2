// GLib names a struct member "signals": include it before any Qt header.
#include <gmime/gmime.h>

#include "retrieve/ReceivedHeaders.h"

#include "app/Failure.h"
#include "app/MailStuff.h"
#include "platform/mail/MailControl.h"

#include <QDateTime>
#include <QLocale>

#include <mutex>

namespace {

// The piece of a Date header that holds the date and time: the weekday, the
// seconds and the zone are cut off, a one-digit day gets its leading zero.
QString cutDatePiece(const QString& date)
{
    QString piece = date.size() >= 4 && date.at(3) == u',' ? date.mid(4, 18) : date.left(18);
    if (piece.endsWith(u':'))
        piece.truncate(17);
    qsizetype lead = 0;
    while (lead < piece.size() && piece.at(lead) == u' ')
        ++lead;
    piece.remove(0, lead);
    if (piece.size() >= 2 && piece.at(1) == u' ')
        piece.prepend(u'0');
    if (piece.endsWith(u':'))
        piece.chop(1);
    return piece.left(17);
}

// GMime's header date parser reads both the day-month-year form of mail headers
// and numeric month-first dates; with no zone in the piece the fields come back
// as written.
bool parseDate(const QString& piece, QString* stored)
{
    static std::once_flag init;
    std::call_once(init, [] { g_mime_init(); });

    QString text = piece;
    // A weekday, a one-digit day and a one-digit hour leave the piece ending in
    // the colon before the seconds.
    if (text.endsWith(u':'))
        text.chop(1);
    const QByteArray bytes = text.toUtf8();
    GDateTime* dt = g_mime_utils_header_decode_date(bytes.constData());
    if (!dt)
        return false;
    *stored = QString::asprintf("%02d/%02d/%02d     %02d:%02d", g_date_time_get_month(dt),
                                g_date_time_get_day_of_month(dt), g_date_time_get_year(dt) % 100,
                                g_date_time_get_hour(dt), g_date_time_get_minute(dt));
    g_date_time_unref(dt);
    return true;
}

} // namespace

QString MailStuff::FormatDate(const QString& date)
{
    QString result;
    AppError error;
    const bool ok = Failure::capture(
        [&] {
            if (date.isEmpty())
                return;
            result = cutDatePiece(date);
            QString stored;
            if (parseDate(result, &stored))
                result = stored;
        },
        &error);
    if (!ok) {
        MailStuff::LogError(QStringLiteral("FormatDate"), error.description, error.number);
        result = QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
    }
    return result;
}

QString MailStuff::GetMessageID(const MailControl& mail)
{
    QString id;
    const int count = mail.HeadersCount();
    for (int i = 0; i < count; ++i) {
        const QString line = mail.Headers(i);
        if (line.left(10).toUpper() == QLatin1String("MESSAGE-ID"))
            id = line.mid(11);
    }
    return id;
}
