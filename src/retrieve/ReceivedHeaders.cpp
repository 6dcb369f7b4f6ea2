// GLib names a struct member "signals": include it before any Qt header.
#include <gmime/gmime.h>

#include "retrieve/ReceivedHeaders.h"

#include "app/Failure.h"
#include "app/MailStuff.h"
#include "platform/mail/MailControl.h"
#include "platform/mail/MimeText.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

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

// "mm/dd/yy     hh:mm", written directly: listing a folder may pass many dates here.
QString storedForm(int month, int day, int year, int hour, int minute)
{
    QString s(18, u' ');
    const auto two = [&s](int at, int value) {
        s[at] = QChar(u'0' + value / 10 % 10);
        s[at + 1] = QChar(u'0' + value % 10);
    };
    two(0, month);
    s[2] = u'/';
    two(3, day);
    s[5] = u'/';
    two(6, year % 100);
    two(13, hour);
    s[15] = u':';
    two(16, minute);
    return s;
}

enum class HalfDay { None, Am, Pm };

// The AM or PM that follows the time of a 12-hour date ("7/23/98 2:05:33 PM", the
// general date form). It is looked for in the whole text: the piece is often too
// short to keep it. Only a marker right after the text's first time counts, so a
// zone such as "AMT" or "PST" is none.
HalfDay halfDayOf(const QString& date)
{
    static const QRegularExpression marker(
        QStringLiteral("^[^:]*\\d:\\d\\d(?::\\d\\d)?[ \\x{00A0}\\x{202F}]*([AaPp])\\.?[Mm]\\.? *$"));
    const QString text = date.trimmed();
    if (!text.endsWith(u'M', Qt::CaseInsensitive) && !text.endsWith(u'.'))
        return HalfDay::None;
    const QRegularExpressionMatch m = marker.match(text);
    if (!m.hasMatch())
        return HalfDay::None;
    return m.capturedView(1).compare(QLatin1String("p"), Qt::CaseInsensitive) == 0 ? HalfDay::Pm : HalfDay::Am;
}

// GMime's header date parser reads both the day-month-year form of mail headers
// and numeric month-first dates; with no zone in the piece the fields come back
// as written. It does not read AM and PM: the marker is taken off the piece and
// applied to the hour here.
bool parseDate(const QString& piece, HalfDay half, QString* stored)
{
    MimeText::ensureGMime();

    QString text = piece;
    // A weekday, a one-digit day and a one-digit hour leave the piece ending in
    // the colon before the seconds.
    if (text.endsWith(u':'))
        text.chop(1);
    if (half != HalfDay::None) {
        // What the cut left of the marker ("PM", "P" or nothing).
        static const QRegularExpression rest(
            QStringLiteral("(?<=\\d)[ \\x{00A0}\\x{202F}]*[AaPp]\\.?(?:[Mm]\\.?)? *$"));
        text.remove(rest);
    }
    const QByteArray bytes = text.toUtf8();
    GDateTime* dt = g_mime_utils_header_decode_date(bytes.constData());
    if (!dt)
        return false;
    int hour = g_date_time_get_hour(dt);
    // 12 AM is midnight, 12 PM noon; an hour that is no 12-hour one keeps its value.
    if (half != HalfDay::None && hour >= 1 && hour <= 12)
        hour = hour % 12 + (half == HalfDay::Pm ? 12 : 0);
    *stored = storedForm(g_date_time_get_month(dt), g_date_time_get_day_of_month(dt), g_date_time_get_year(dt), hour,
                         g_date_time_get_minute(dt));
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
            if (parseDate(result, halfDayOf(date), &stored))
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
