// "&Print...": the shown message on the printer in the program's own layout: the
// header fields between two rules, the text of textm.txt word-wrapped, a running
// header on every further page. Each copy is a print job of its own.
#include "mainwin/frmMain.h"
#include "mainwin/frmMain_viewer.h"

#include "base/AppError.h"
#include "base/ErrorNumbers.h"
#include "app/Failure.h"
#include "app/WaitCursor.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/mail/MailControl.h"
#include "platform/printer/Printer.h"

#include <QPrinter>

namespace {

// Viewer::mail throws when Mail1 holds no control, so this is called inside a Failure::capture
// step, which turns the throw into a message box.
MailControl& shownMessage() { return Viewer::mail(Forms::get<frmMain>()); }

void printerFailure(const AppError& e)
{
    if (e.number == ErrNo::PrinterError)
        Dialogs::msgBox(QStringLiteral("There is a problem with the printer. Check paper and make sure it is online."));
    else
        Dialogs::msgBox(QStringLiteral("There was an error while attempting to print. ") + e.description);
}

} // namespace

void frmMain::mnuPrint_Click()
{
    // Whatever is thrown in here, by the dialog too, ends the command without a message; no copy
    // is then begun.
    Failure::ignored([&] {
        PrinterObject& printer = Printer();
        CommonDialog1.CancelError = true;
        CommonDialog1.ShowPrinter(&printer.device());
        const int copies = CommonDialog1.Copies;
        // The copies are made here, one job each.
        printer.device().setCopyCount(1);
        // With 3 copies PrintMessage and EndDoc run three times, giving three jobs; a count of 0
        // prints nothing.
        for (int copy = 1; copy <= copies; ++copy) {
            MailStuff::PrintMessage(0);
            printer.EndDoc();
        }
    });
}

namespace MailStuff {

// A nonzero intNewPage starts a new page first; mnuPrint_Click passes 0 because each copy opens
// its own job. A failure is reported in here and not thrown on to the caller.
void PrintMessage(int16_t intNewPage)
{
    WaitCursor hourglass;
    AppError e;
    const bool printed = Failure::capture(
        [&] {
            PrinterObject& p = Printer();
            MailControl& m = shownMessage();
            if (intNewPage != 0)
                p.NewPage();

            p.FontName = QStringLiteral("Arial");
            p.FontBold = true;
            p.DrawWidth = 10;
            p.Line(0, p.CurrentY, p.ScaleWidth(), p.CurrentY);
            p.Print(QString(), true);

            p.FontSize = 10;
            // All five values are fetched before the first one is printed.
            const QString fields[5][2] = {{QStringLiteral("From:"), m.From()},
                                          {QStringLiteral("To:"), m.To()},
                                          {QStringLiteral("Cc:"), m.Cc()},
                                          {QStringLiteral("Subject:"), m.Subject()},
                                          {QStringLiteral("Date:"), m.Date()}};
            for (const auto& field : fields) {
                p.Print(field[0], false);
                // The values start at the width of 30 blanks in the current font, whatever the
                // width of the label, so they line up in one column.
                p.CurrentX = p.TextWidth(QString(30, QLatin1Char(' ')));
                p.Print(field[1], true);
            }

            p.Print(QString(), true);
            p.DrawWidth = 5;
            p.Line(0, p.CurrentY, p.ScaleWidth(), p.CurrentY);

            p.FontSize = 11;
            p.FontBold = false;

            // The lines become one text again. PrintWrappedText splits at blanks only, so a line
            // end stays inside the word it touches.
            QString text;
            for (const QString& line : Viewer::readLines(Viewer::tempFile(QStringLiteral("textm.txt"))))
                text += line + QStringLiteral("\r\n");
            PrintWrappedText(text);

            p.Print(QString(), true);
        },
        &e);
    if (!printed)
        printerFailure(e);
}

// Catches its own failures, so PrintWrappedText carries on with its word after the message box.
void PrintPageHeader()
{
    AppError e;
    if (Failure::capture(
            [] {
                PrinterObject& p = Printer();
                p.NewPage();
                p.FontName = QStringLiteral("Arial");
                p.FontBold = true;
                p.DrawWidth = 10;
                p.FontSize = 9.75;
                // The page number as numbers print: a blank before and behind it.
                p.Print(shownMessage().Subject() + QStringLiteral(" -- ") + QStringLiteral("Page ")
                            + QStringLiteral(" ") + QString::number(p.Page()) + QStringLiteral(" "),
                        true);
                p.Print(QString(), true);
                p.Line(0, p.CurrentY, p.ScaleWidth(), p.CurrentY);
                p.Print(QString(), true);
                // The message text that continues under the rule is not bold.
                p.FontBold = false;
            },
            &e))
        return;
    printerFailure(e);
}

// Takes the text by value because GetNextWord eats it from the front. Each pass removes at least
// one character, so the loop ends.
void PrintWrappedText(QString strText)
{
    while (!strText.isEmpty()) {
        AppError e;
        const bool ok = Failure::capture(
            [&] {
                PrinterObject& p = Printer();
                // Tested before every word: with a ScaleHeight of 15000, a word due below 14200
                // goes to a new page.
                if (p.CurrentY > p.ScaleHeight() - 800)
                    PrintPageHeader();
                const QString word = GetNextWord(strText, QStringLiteral(" "));
                // The width of eight Z's is kept free at the right; it also takes up the blank
                // printed before the word, which this sum leaves out.
                if (p.CurrentX + p.TextWidth(word) > p.ScaleWidth() - p.TextWidth(QStringLiteral("ZZZZZZZZ")))
                    p.Print(QString(), true);
                p.Print(QStringLiteral(" ") + word, false);
            },
            &e);
        // The first failing word drops the job and ends the text, so there is one message rather
        // than one for each remaining word.
        if (!ok) {
            Failure::ignored([] { Printer().KillDoc(); });
            Dialogs::msgBox(e.description);
            return;
        }
    }
}

// Cuts the first word off strSource: "big red box" returns "big" and leaves "red box". Two blanks
// in a row give an empty word.
QString GetNextWord(QString& strSource, const QString& strDelimiter)
{
    const qsizetype at = strSource.indexOf(strDelimiter);
    if (at < 0) {
        QString word = strSource;
        strSource.clear();
        return word;
    }
    QString word = strSource.left(at);
    // The + 1 drops the delimiter itself, which must therefore be one character long.
    strSource.remove(0, at + 1);
    return word;
}

} // namespace MailStuff
