// "&Print..." in the real main window: the shown message printed to PDF files in
// the program's layout (header block, wrapped text, running header), one job per
// copy, and the printer's failures.
#include "TestMain.h"
#include "tst_viewer_support.h"

#include "platform/printer/Printer.h"

#include <QAction>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace ViewerSupport;
using TestSupport::ScriptedDialogs;

namespace {

// Runs a command-line tool and returns its standard output, waiting at most 30 seconds. A tool
// that does not start gives an empty string, which pageLines turns into an empty list and
// pageCount and wordHeight into -1.
QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The lines of a page's text as laid out, trailing blanks and empty lines dropped.
QStringList pageLines(const QString& pdf, int page)
{
    QStringList out;
    // The same number for -f and -l limits the output to one page, and "-" sends it to standard
    // output, where run reads it. -layout keeps columns apart with blanks, which
    // headerBlockAndText relies on to compare positions.
    const QString text = run("pdftotext", {"-layout", "-f", QString::number(page), "-l", QString::number(page), pdf, "-"});
    for (QString line : text.split('\n')) {
        // pdftotext ends a page with a form feed. Left in, it would count as one more non-empty
        // line after the page's text.
        line.remove('\f');
        while (line.endsWith(' '))
            line.chop(1);
        if (!line.isEmpty())
            out << line;
    }
    return out;
}

int pageCount(const QString& pdf)
{
    // -1 for output without a "Pages:" line cannot equal an expected count, so a missing or
    // unreadable PDF fails the comparison.
    const QRegularExpressionMatch m =
        QRegularExpression("Pages:\\s+(\\d+)").match(run("pdfinfo", {pdf}));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Height of the first word `word` on a page, in PDF points.
double wordHeight(const QString& pdf, int page, const QString& word)
{
    const QString html =
        run("pdftotext", {"-bbox", "-f", QString::number(page), "-l", QString::number(page), pdf, "-"});
    // With -bbox each word comes with its box; the two captures are the top and bottom edge, and
    // their difference is the height. The word is escaped so that punctuation in it is matched
    // literally.
    const QRegularExpression re(QStringLiteral("yMin=\"([0-9.]+)\" xMax=\"[0-9.]+\" yMax=\"([0-9.]+)\">%1<")
                                    .arg(QRegularExpression::escape(word)));
    const QRegularExpressionMatch m = re.match(html);
    return m.hasMatch() ? m.captured(2).toDouble() - m.captured(1).toDouble() : -1;
}

// A plain message whose text needs more than one page.
QString longMessage()
{
    QString body;
    // Three-digit padding makes each word the same length, and the rising numbers show whether a
    // word was lost or moved at a line or page break.
    for (int i = 1; i <= 700; ++i)
        body += QStringLiteral("word%1 ").arg(i, 3, 10, QLatin1Char('0'));
    return QStringLiteral("From: alice@example.org\r\nTo: bob@example.net\r\nSubject: Long text\r\n"
                          "Date: Thu, 23 Jul 1998 14:05:33 -0400\r\n\r\n")
           + body.trimmed() + QStringLiteral("\r\n");
}

} // namespace

// Each printing test logs in with one stored message, scripts the print dialog's answer, triggers
// the menu command and then reads back the PDF files that the job start hook directed into a
// temporary folder.
class TestPrint : public QObject {
    Q_OBJECT

    QTemporaryDir* out = nullptr;
    // Raised by the hook at each job start, so it is both the count the tests compare and the
    // number in the next file's name.
    int jobs = 0;

    // Numbers start at 1, because the hook raises the counter before it asks for the name.
    QString job(int n) const { return out->filePath(QStringLiteral("job%1.pdf").arg(n)); }

    frmMain* show(const QString& message)
    {
        makeUser({message});
        return logIn();
    }

private slots:
    void init()
    {
        TestSupport::startLoginCase();
        out = new QTemporaryDir;
        jobs = 0;
        // Turns the printer into a PDF writer as a job starts, so no real printer is needed and
        // each job gets a file of its own.
        Printing::setJobStartHook([this](QPrinter& p) {
            p.setOutputFormat(QPrinter::PdfFormat);
            p.setOutputFileName(job(++jobs));
        });
    }
    void cleanup()
    {
        // The hook captures this object and uses the folder, so it is taken out before the folder
        // is deleted.
        Printing::setJobStartHook(nullptr);
        TestSupport::endCase();
        delete out;
    }

    void headerBlockAndText()
    {
        ScriptedDialogs dialogs;
        frmMain* w = show(sample("viewer/cc.eml"));
        QVERIFY(w);
        QVERIFY(w->mnuPrint->isEnabled());
        // The answer has to be in place before the command is triggered. The number is the count
        // of copies: eachCopyIsAJobOfItsOwn passes 3 and expects three jobs.
        dialogs.answerPrint(1);
        w->mnuPrint->trigger();
        QVERIFY(dialogs.verify());
        QCOMPARE(dialogs.messages(), QStringList());
        QCOMPARE(jobs, 1);
        QCOMPARE(pageCount(job(1)), 1);
        const QStringList lines = pageLines(job(1), 1);
        // Five header lines and one line of text.
        QCOMPARE(lines.size(), 6);
        const QStringList labels = {"From:", "To:", "Cc:", "Subject:", "Date:"};
        const QStringList values = {"Alice Example <alice@example.org>", "bob@example.net", "Carol <carol@example.com>",
                                    "With a copy", "Thu, 23 Jul 1998 14:05:33 -0400"};
        qsizetype column = -1;
        for (int i = 0; i < 5; ++i) {
            QVERIFY2(lines[i].trimmed().startsWith(labels[i]), qPrintable(lines[i]));
            QVERIFY2(lines[i].endsWith(values[i]), qPrintable(lines[i]));
            // Every value starts at the same place, well right of the longest label.
            const qsizetype at = lines[i].indexOf(values[i]);
            // At least four blanks must follow the label: with "Subject:" at position 0, its 8
            // characters and the 3 put the earliest allowed start at 12.
            QVERIFY(at > lines[i].indexOf(labels[i]) + labels[i].size() + 3);
            if (column < 0)
                column = at;
            QCOMPARE(at, column);
        }
        QCOMPARE(lines[5].trimmed(), QString("Carol reads this too."));
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    void whatIsPrinted_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("ccLine");
        QTest::addColumn<QStringList>("text");
        // The label is still printed when there is no value, so the header block keeps its five
        // lines and the text still starts at index 5.
        QTest::newRow("no CC: an empty value") << "alternative.eml" << "Cc:" << QStringList({"Plain form of the note."});
        QTest::newRow("HTML only: the header block alone") << "html-only.eml" << "Cc:" << QStringList();
        QTest::newRow("the embedded message of a forward")
            << "forward-plain.eml" << "Cc:" << QStringList({"See Alice's note below.", "Lunch on Friday?"});
    }
    void whatIsPrinted()
    {
        QFETCH(QString, message);
        QFETCH(QString, ccLine);
        QFETCH(QStringList, text);
        ScriptedDialogs dialogs;
        frmMain* w = show(sample(message));
        QVERIFY(w);
        dialogs.answerPrint(1);
        w->mnuPrint->trigger();
        QCOMPARE(jobs, 1);
        QStringList lines = pageLines(job(1), 1);
        QVERIFY(lines.size() >= 5);
        QCOMPARE(lines[2].trimmed(), ccLine);
        QStringList printed;
        for (const QString& l : lines.mid(5))
            printed << l.trimmed();
        QCOMPARE(printed, text);
    }

    void longTextRunsOntoAPageWithTheRunningHeader()
    {
        ScriptedDialogs dialogs;
        frmMain* w = show(longMessage());
        QVERIFY(w);
        dialogs.answerPrint(1);
        w->mnuPrint->trigger();
        QCOMPARE(dialogs.messages(), QStringList());
        QCOMPARE(pageCount(job(1)), 2);
        const QStringList first = pageLines(job(1), 1);
        const QStringList second = pageLines(job(1), 2);
        QVERIFY(first[0].trimmed().startsWith("From:"));
        QVERIFY(!first.join('\n').contains("-- Page"));
        QVERIFY2(QRegularExpression("^Long text -- Page +2$").match(second[0].trimmed()).hasMatch(),
                 qPrintable(second[0]));
        // The words run on in order, wrapped within the page.
        QVERIFY(first[5].trimmed().startsWith("word001 word002"));
        QVERIFY(first.size() > 20);
        QVERIFY(second.last().trimmed().endsWith("word700"));
        // Leaves out the header block of page 1 and the running header of page 2, then joins the
        // wrapped lines with single blanks, so a line break between two words does not matter.
        const QString all = (first.mid(5) + second.mid(1)).join(' ').simplified();
        QVERIFY(all.contains("word349 word350 word351"));
        // The second page's text is smaller: 9.75 points against 11.
        const double big = wordHeight(job(1), 1, "word001");
        // Where the page breaks depends on the layout, so the word to measure is taken from the
        // second page's first text line.
        const double small = wordHeight(job(1), 2, second[1].trimmed().section(' ', 0, 0));
        // 11 / 9.75 is about 1.13; the bounds leave room for rounding. The checks above zero come
        // first because wordHeight gives -1 for a word not found.
        QVERIFY2(big > 0 && small > 0 && big / small > 1.06 && big / small < 1.2,
                 qPrintable(QString("%1 %2").arg(big).arg(small)));
    }

    void eachCopyIsAJobOfItsOwn()
    {
        ScriptedDialogs dialogs;
        frmMain* w = show(sample("plain.eml"));
        QVERIFY(w);
        dialogs.answerPrint(3);
        w->mnuPrint->trigger();
        QCOMPARE(jobs, 3);
        for (int n = 1; n <= 3; ++n) {
            QCOMPARE(pageCount(job(n)), 1);
            const QStringList lines = pageLines(job(n), 1);
            QVERIFY2(lines.size() > 5 && lines[0].trimmed().startsWith("From:") && lines[3].contains("Lunch on Friday"),
                     qPrintable(lines.join('\n')));
        }
    }

    void cancelledPrintDialog()
    {
        ScriptedDialogs dialogs;
        frmMain* w = show(sample("plain.eml"));
        QVERIFY(w);
        dialogs.cancelPrint();
        w->mnuPrint->trigger();
        QVERIFY(dialogs.verify());
        QCOMPARE(jobs, 0);
        QCOMPARE(dialogs.messages(), QStringList());
    }

    void printerThatCannotPrint()
    {
        ScriptedDialogs dialogs;
        frmMain* w = show(sample("plain.eml"));
        QVERIFY(w);
        // Replaces the hook set in init. The target folder does not exist, so the PDF file cannot
        // be created and the job fails at its start.
        Printing::setJobStartHook([this](QPrinter& p) {
            ++jobs;
            p.setOutputFormat(QPrinter::PdfFormat);
            p.setOutputFileName(out->filePath("no-such-folder/job.pdf"));
        });
        dialogs.answerPrint(2);
        w->mnuPrint->trigger();
        // Two copies were asked for, and the message is expected once for each, so the first
        // failure does not end the run.
        QCOMPARE(dialogs.messages(),
                 QStringList(2, "There is a problem with the printer. Check paper and make sure it is online."));
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QVERIFY(!QFile::exists(out->filePath("no-such-folder/job.pdf")));
    }

    void getNextWord_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("rest");
        // The call returns the text before the first delimiter and takes that text and the
        // delimiter out of the source: "one" is returned and "two three" stays.
        QTest::newRow("first word") << "one two three" << "one" << "two three";
        QTest::newRow("two blanks give an empty word") << " two" << "" << "two";
        QTest::newRow("line break stays in the word") << "end.\r\nNext line" << "end.\r\nNext" << "line";
        QTest::newRow("no delimiter: all of it") << "last" << "last" << "";
        QTest::newRow("empty") << "" << "" << "";
    }
    void getNextWord()
    {
        QFETCH(QString, source);
        QFETCH(QString, word);
        QFETCH(QString, rest);
        QCOMPARE(MailStuff::GetNextWord(source, " "), word);
        // Compared after the call, since GetNextWord shortens the string it is given.
        QCOMPARE(source, rest);
    }
};

QUILLET_TEST_MAIN(TestPrint)
#include "tst_print.moc"
