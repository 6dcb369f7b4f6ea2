#include "platform/printer/Printer.h"

#include "base/AppError.h"
#include "base/ErrorNumbers.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPen>
#include <QPrinter>
#include <QStringList>
#include <algorithm>

namespace Printing {

static std::function<void(QPrinter&)> g_jobHook;

void setJobStartHook(std::function<void(QPrinter&)> hook) { g_jobHook = std::move(hook); }

void jobStarting(QPrinter& printer)
{
    if (g_jobHook)
        g_jobHook(printer);
}

} // namespace Printing

namespace {

[[noreturn]] void printerError()
{
    throw AppError(ErrNo::PrinterError, QStringLiteral("Printer error"));
}

// Lines of a printed text: CR LF, a lone CR or LF each end one.
QStringList printedLines(const QString& text)
{
    QString t = text;
    // CR LF must be folded first, or its CR and LF would count as two breaks. "a\r\nb\rc" gives
    // three lines, and a text ending in a break gives an empty last line.
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t.split(QLatin1Char('\n'));
}

} // namespace

PrinterObject::PrinterObject() : printer_(std::make_unique<QPrinter>(QPrinter::HighResolution)) {}

PrinterObject::~PrinterObject()
{
    // A job still open here is thrown away, not sent.
    if (painter_)
        KillDoc();
}

QPrinter& PrinterObject::device() { return *printer_; }

// A twip is 1/1440 inch: at 600 dots per inch, 720 twips become 720 * 600 / 1440 = 300 dots.
double PrinterObject::toDevice(double twips) const { return twips * printer_->resolution() / 1440.0; }
double PrinterObject::fromDevice(double px) const { return px * 1440.0 / printer_->resolution(); }

QFont PrinterObject::font() const
{
    QFont f(FontName);
    f.setStyleHint(QFont::SansSerif);
    // Qt accepts only point sizes above zero.
    f.setPointSizeF(FontSize > 0 ? FontSize : 1);
    f.setBold(FontBold);
    return f;
}

double PrinterObject::ScaleWidth() { return fromDevice(printer_->pageRect(QPrinter::DevicePixel).width()); }
double PrinterObject::ScaleHeight() { return fromDevice(printer_->pageRect(QPrinter::DevicePixel).height()); }

double PrinterObject::lineHeight() { return fromDevice(QFontMetricsF(font(), printer_.get()).height()); }

double PrinterObject::TextWidth(const QString& text)
{
    const QFontMetricsF fm(font(), printer_.get());
    double widest = 0;
    for (const QString& line : printedLines(text))
        widest = std::max(widest, fm.horizontalAdvance(line));
    return fromDevice(widest);
}

// An empty text still counts as one line, because the split gives one empty part for it.
double PrinterObject::TextHeight(const QString& text) { return lineHeight() * printedLines(text).size(); }

void PrinterObject::begin()
{
    if (painter_)
        return;
    // The hook has to run before the painter opens, since settings such as the output file cannot
    // change during a job.
    Printing::jobStarting(*printer_);
    auto painter = std::make_unique<QPainter>();
    if (!painter->begin(printer_.get()))
        printerError();
    // Stored only once the start has succeeded, so after a failure Printing() stays false and the
    // next output tries again. CurrentX and CurrentY are left alone, so a position set before the
    // first output counts.
    painter_ = std::move(painter);
    page_ = 1;
}

void PrinterObject::Print(const QString& text, bool endLine)
{
    begin();
    const QFont f = font();
    painter_->setFont(f);
    painter_->setPen(Qt::black);
    const QFontMetricsF fm(f, printer_.get());
    const double height = fromDevice(fm.height());
    const QStringList lines = printedLines(text);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // The first line starts at CurrentX, later ones at 0. "ab\ncd" without endLine leaves the
        // position one line lower, just behind "cd".
        if (i > 0) {
            CurrentX = 0;
            CurrentY += height;
        }
        if (!lines[i].isEmpty()) {
            // CurrentY is the top of the line but drawText wants the baseline, hence the ascent,
            // which is already in dots.
            painter_->drawText(QPointF(toDevice(CurrentX), toDevice(CurrentY) + fm.ascent()), lines[i]);
            CurrentX += fromDevice(fm.horizontalAdvance(lines[i]));
        }
    }
    if (endLine) {
        CurrentX = 0;
        CurrentY += height;
    }
    if (printer_->printerState() == QPrinter::Error)
        printerError();
}

void PrinterObject::Line(double x1, double y1, double x2, double y2)
{
    begin();
    QPen pen(Qt::black);
    pen.setWidthF(std::max(1, DrawWidth));
    pen.setCapStyle(Qt::FlatCap);
    painter_->setPen(pen);
    painter_->drawLine(QPointF(toDevice(x1), toDevice(y1)), QPointF(toDevice(x2), toDevice(y2)));
    CurrentX = x2;
    CurrentY = y2;
}

void PrinterObject::NewPage()
{
    begin();
    if (!printer_->newPage())
        printerError();
    ++page_;
    CurrentX = 0;
    CurrentY = 0;
}

void PrinterObject::EndDoc()
{
    CurrentX = 0;
    CurrentY = 0;
    page_ = 1;
    if (!painter_)
        return;
    // Taking the painter out of the member first ends the job for this object even if
    // printerError() throws below.
    std::unique_ptr<QPainter> painter = std::move(painter_);
    const bool ended = painter->end();
    if (!ended || printer_->printerState() == QPrinter::Error)
        printerError();
}

void PrinterObject::KillDoc()
{
    CurrentX = 0;
    CurrentY = 0;
    page_ = 1;
    if (!painter_)
        return;
    std::unique_ptr<QPainter> painter = std::move(painter_);
    // The abort must come before end(), which would otherwise finish the job and let it print.
    printer_->abort();
    painter->end();
}

// Made on first use and gone with the application object, while the print
// system is still there.
static PrinterObject* g_printer = nullptr;

PrinterObject& Printer()
{
    if (!g_printer) {
        g_printer = new PrinterObject;
        // Runs when the application object is destroyed. Clearing the pointer keeps a later call
        // from using the deleted printer.
        qAddPostRoutine([] {
            delete g_printer;
            g_printer = nullptr;
        });
    }
    return *g_printer;
}
