#pragma once
// The program's printer, used the way a page printer is driven by position and
// font: a current position (CurrentX, CurrentY) and all sizes in twips of the
// printable area, a current font (name, size in points, bold), a line width in
// printer dots, text printed at the current position with or without ending the
// line, lines, new pages, the end of a document (one print job) and its abandon.
// The job starts by itself with the first output; EndDoc sends it.
//
// Failures of the printer itself (it cannot start the job, cannot start a page or
// reports an error) throw AppError ErrNo::PrinterError (482).
//
// The print dialog sets the printer up (CommonDialog::ShowPrinter(&device())).
// Tests install a job hook that points each job at a PDF file of its own.
#include <QFont>
#include <QString>
#include <functional>
#include <memory>

class QPainter;
class QPrinter;

namespace Printing {
// Called with the printer right before each print job starts (the program's own
// printing and the browser view's page printing); tests set PDF output here.
void setJobStartHook(std::function<void(QPrinter&)> hook);
void jobStarting(QPrinter& printer);
} // namespace Printing

class PrinterObject {
public:
    PrinterObject();
    ~PrinterObject();

    QPrinter& device();

    double CurrentX = 0;
    double CurrentY = 0;
    QString FontName = QStringLiteral("Arial");
    double FontSize = 10;
    bool FontBold = false;
    int DrawWidth = 1;

    // Width and height of the printable area, in twips.
    double ScaleWidth();
    double ScaleHeight();
    // Number of the page being printed, from 1 in each job.
    int Page() const { return page_; }

    double TextWidth(const QString& text);
    double TextHeight(const QString& text);
    // Prints at the current position; CR LF (or LF) inside the text starts a new
    // line at x = 0. With endLine the position goes to the start of the next line,
    // otherwise it stays behind the text.
    void Print(const QString& text, bool endLine);
    // A straight line; the position moves to its end point.
    void Line(double x1, double y1, double x2, double y2);
    void NewPage();
    void EndDoc();
    void KillDoc();
    bool Printing() const { return painter_ != nullptr; }

private:
    void begin();
    QFont font() const;
    double toDevice(double twips) const;
    double fromDevice(double px) const;
    double lineHeight();

    std::unique_ptr<QPrinter> printer_;
    std::unique_ptr<QPainter> painter_;
    int page_ = 1;
};

// The printer of the program.
PrinterObject& Printer();
