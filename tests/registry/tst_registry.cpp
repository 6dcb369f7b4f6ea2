// The registry module over its machine-wide store, and the mail-client registration.
#include "ScriptedDialogs.h"
#include "TestMain.h"
#include "base/ProgramDir.h"
#include "platform/registry/registrystore.h"
#include "registry/RegisterMailClient.h"
#include "registry/Registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

using TestSupport::ScriptedDialogs;
using namespace Registry;

namespace {

const QString kClient = QStringLiteral("Software\\Clients\\Mail\\Quillet");
const QString kMailto = kClient + QStringLiteral("\\Protocals\\Mailto");
const QString kQuestion = QStringLiteral("Would you like to make Quillet your default mail client for Internet Explorer?");
// Strings read back through GetRegValue end in this character, so expected values have it
// appended. A value that is set but empty reads as the NUL alone, whereas one that does not exist
// gives an invalid QVariant.
const QChar NUL(0);

// The entries are named after the running executable, which here is the test program, so the
// expected values are worked out from it.
QString baseName() { return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName(); }
// The program's full path between double quotes, as the command and icon entries hold it.
QString quotedProgram() { return '"' + App::programDir() + '/' + baseName() + '"'; }

QString readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Lies below the XDG_DATA_HOME that init() sets, so the user's real desktop entries are not
// touched.
QString desktopEntry() { return App::programFile("xdg-data/applications/quillet.desktop"); }

} // namespace

class TestRegistry : public QObject {
    Q_OBJECT

    QByteArray path_ = qgetenv("PATH");

    // A machine where the program never ran: the fixture's registration is gone.
    void freshMachine() { QFile::remove(RegistryStore::filePath()); }

    // An xdg-mime that records its arguments, one a line.
    void fakeXdgMime()
    {
        // Writes a small shell script and puts its folder at the front of the saved PATH. It has
        // to run before RegisterMailClient(), since the tool is looked for during that call.
        const QString bin = App::programFile("bin");
        QDir().mkpath(bin);
        QFile tool(bin + "/xdg-mime");
        QVERIFY(tool.open(QIODevice::WriteOnly));
        // Each argument goes on a line of its own, so a wrongly split or joined argument shows up.
        // The target folder must exist for the redirection to work; init() creates it.
        tool.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$XDG_CONFIG_HOME/xdg-mime-args\"\n");
        // Closing writes out the buffered script and gives up the write handle; Linux refuses to
        // execute a file that is still open for writing.
        tool.close();
        tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", bin.toUtf8() + ':' + path_);
    }

private slots:
    // Points the XDG folders into the fresh program directory and PATH at a folder that does not
    // exist. An xdg-mime installed on the machine is thus not found, and a test cannot change the
    // real default mail program.
    void init()
    {
        TestSupport::freshProgramDir();
        qputenv("XDG_DATA_HOME", App::programFile("xdg-data").toUtf8());
        qputenv("XDG_CONFIG_HOME", App::programFile("xdg-config").toUtf8());
        QDir().mkpath(App::programFile("xdg-config"));
        qputenv("PATH", App::programFile("no-tools").toUtf8());
    }

    // The environment belongs to the whole process, so PATH is put back after each test.
    void cleanup() { qputenv("PATH", path_); }

    void firstStartWritesTheEntriesAndAsksOnce()
    {
        ScriptedDialogs dialogs;
        freshMachine();
        // The answer is set up first because the question is asked inside RegisterMailClient(),
        // which does not return until it is answered.
        dialogs.answerNo();
        MailStuff::RegisterMailClient();
        QCOMPARE(dialogs.messages(), QStringList{kQuestion});
        QCOMPARE(dialogs.shown[0].buttons, int(Dialogs::vbYesNo));
        QCOMPARE(GetRegValue(kClient, "").toString(), "Quillet" + QString(NUL));
        QCOMPARE(GetRegValue(kClient + "\\shell\\open\\command", "").toString(), quotedProgram() + NUL);
        QCOMPARE(GetRegValue(kMailto, "").toString(), "URL:MailTo Protocol" + QString(NUL));
        // The value's name is literally "URL Pro...". It exists with empty text, hence the lone
        // NUL.
        QCOMPARE(GetRegValue(kMailto, "URL Pro...").toString(), QString(NUL));
        QCOMPARE(GetRegValue(kMailto + "\\shell\\open\\command", "").toString(), quotedProgram() + NUL);
        QCOMPARE(GetRegValue(kMailto + "\\Defaulticon", "").toString(), quotedProgram() + NUL);
        QVERIFY(!GetRegValue("Software\\Clients\\Mail", "").isValid()); // No leaves the default alone
        QVERIFY(!QFile::exists(desktopEntry()));

        // Later starts find the client key and do nothing.
        dialogs.clear();
        // No answer is set up for this call, as no question may be asked.
        MailStuff::RegisterMailClient();
        QVERIFY(dialogs.shown.isEmpty());
        QVERIFY(dialogs.verify());
    }

    void yesMakesQuilletTheDefault()
    {
        ScriptedDialogs dialogs;
        freshMachine();
        fakeXdgMime();
        dialogs.answerYes();
        MailStuff::RegisterMailClient();
        // The default client is entered by its bare name, with neither the path nor the quotes
        // that the command entries have.
        QCOMPARE(GetRegValue("Software\\Clients\\Mail", "").toString(), baseName() + NUL);
        const QString entry = readFile(desktopEntry());
        QVERIFY(entry.startsWith("[Desktop Entry]\n"));
        QVERIFY(entry.contains("\nMimeType=x-scheme-handler/mailto;\n"));
        // The desktop replaces %u with the mailto address when it starts the program; it stays
        // outside the quotes around the path.
        QVERIFY(entry.contains("\nExec=\"" + App::programDir() + '/' + baseName() + "\" m/ %u\n"));
        // Equals the call "xdg-mime default quillet.desktop x-scheme-handler/mailto".
        QCOMPARE(readFile(App::programFile("xdg-config/xdg-mime-args")),
                 QString("default\nquillet.desktop\nx-scheme-handler/mailto\n"));
    }

    // With the PATH from init() no xdg-mime can be started. The registry default and the desktop
    // entry must be written all the same.
    void yesWithoutTheDesktopTools()
    {
        ScriptedDialogs dialogs;
        freshMachine();
        dialogs.answerYes();
        MailStuff::RegisterMailClient();
        QVERIFY(dialogs.verify());
        QCOMPARE(GetRegValue("Software\\Clients\\Mail", "").toString(), baseName() + NUL);
        QVERIFY(readFile(desktopEntry()).contains("MimeType=x-scheme-handler/mailto;"));
    }

    void execLineQuotesThePath_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/opt/quillet" << "Exec=\"/opt/quillet/quillet\" m/ %u";
        QTest::newRow("blank") << "/opt/my mail" << "Exec=\"/opt/my mail/quillet\" m/ %u";
        // Two layers of escaping add up. Quoting the argument puts a backslash before the quote
        // and the dollar sign, and the desktop file's string rules then double that backslash, so
        // a"b becomes a\\"b in the file.
        QTest::newRow("quote and dollar") << "/opt/a\"b$c" << "Exec=\"/opt/a\\\\\"b\\\\$c/quillet\" m/ %u";
        // One backslash becomes two by quoting and four by the string rules. A percent sign is
        // doubled because a single one would start a field code such as %u.
        QTest::newRow("backslash and percent") << "/opt/a\\b%c" << "Exec=\"/opt/a\\\\\\\\b%%c/quillet\" m/ %u";
    }
    void execLineQuotesThePath()
    {
        QFETCH(QString, folder);
        QFETCH(QString, exec);
        QVERIFY(MailStuff::RegisterDesktopMailHandler(folder + "/quillet"));
        const QStringList lines = readFile(desktopEntry()).split('\n');
        // Comparing the whole filtered list also proves that the file has exactly one Exec line.
        QCOMPARE(lines.filter(QRegularExpression("^Exec=")), QStringList{exec});
    }

    void pathWithALineBreakIsNotWritten()
    {
        // Written as it stands, this path would end its line early and begin a second Exec line.
        // The call must return false and leave no file at all.
        QVERIFY(!MailStuff::RegisterDesktopMailHandler("/opt/x\nExec=evil/quillet"));
        QVERIFY(!QFile::exists(desktopEntry()));
    }

    void emptyDefaultCountsAsRegistered()
    {
        ScriptedDialogs dialogs;
        freshMachine();
        // The key has to be created first, since SetRegValue does not create one that is missing.
        CreateRegKey(kClient, HKEY_LOCAL_MACHINE);
        SetRegValue(kClient, "", QString(), REG_SZ);
        QCOMPARE(GetRegValue(kClient, "").toString(), QString(NUL));
        // The client's default value is present though empty, and being present is what counts: no
        // question is asked and the mailto entries are not filled in.
        MailStuff::RegisterMailClient();
        QVERIFY(dialogs.shown.isEmpty());
        QVERIFY(!GetRegValue(kMailto, "").isValid());
    }

    void unwritableMachineFolderUsesTheProgramDirectory()
    {
        ScriptedDialogs dialogs;
        // A plain file stands where a parent folder would be needed. Creating a folder below it
        // fails for every user, whereas removed permissions would not stop root.
        QFile blocker(App::programFile("not-a-folder"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, App::programFile("not-a-folder/etc"));
        QCOMPARE(RegistryStore::filePath(), App::programFile("registry.ini"));
        dialogs.answerNo();
        MailStuff::RegisterMailClient();
        QCOMPARE(dialogs.messages(), QStringList{kQuestion});
        QVERIFY(readFile(App::programFile("registry.ini")).contains("Quillet"));
        dialogs.clear();
        // The second start finds the entries in the fallback file, so the question is not
        // repeated.
        MailStuff::RegisterMailClient();
        QVERIFY(dialogs.shown.isEmpty());
    }

    void valueTypes()
    {
        CreateRegKey("Software\\Quillet Test", HKEY_LOCAL_MACHINE);
        SetRegValue("Software\\Quillet Test", "Count", 42, REG_DWORD);
        // Key and value names are matched without regard to case, and the number comes back as a
        // number, not as text.
        QCOMPARE(GetRegValue("software\\QUILLET TEST", "count"), QVariant(42));
        SetRegValue("Software\\Quillet Test", "Negative", -7, REG_DWORD);
        QCOMPARE(GetRegValue("Software\\Quillet Test", "Negative"), QVariant(-7));

        HKEY key;
        QCOMPARE(RegistryStore::openKey("Software\\Quillet Test", &key), ERROR_SUCCESS);
        // The result is 0 although this type is not stored, so only reading the value back shows
        // that nothing was written.
        QCOMPARE(SetOpenKeyValue(key, "Other", 3, QByteArray("\x01\x02")), 0);
        QVariant v;
        QCOMPARE(GetOpenKeyValue(key, "Other", v), RegistryStore::ErrorFileNotFound); // nothing was written
        // Goes to the store directly, past the module that does not write this type. Reading it
        // then gives -1, which differs from the result for a missing value, and leaves the variant
        // invalid.
        RegistryStore::setValue(key, "Binary", 3, QByteArray("\x01\x02", 2));
        QCOMPARE(GetOpenKeyValue(key, "Binary", v), -1);
        QVERIFY(!v.isValid());
        QVERIFY(!GetRegValue("Software\\Quillet Test", "Binary").isValid());
    }

    void missingKeysAndOddNames()
    {
        QVERIFY(!GetRegValue("Software\\Nowhere", "").isValid());
        SetRegValue("Software\\Nowhere", "", "x", REG_SZ); // cannot be opened: nothing written
        HKEY key;
        QCOMPARE(RegistryStore::openKey("Software\\Nowhere", &key), RegistryStore::ErrorFileNotFound);

        // A value name stays one value, whatever it contains.
        CreateRegKey("Software\\Odd", HKEY_LOCAL_MACHINE);
        // The name holds characters that separate keys or have a meaning in an INI file. It must
        // come back whole, and no key "a" may appear below "Software\Odd".
        SetRegValue("Software\\Odd", "a/b\\c=d[e]", "kept", REG_SZ);
        QCOMPARE(GetRegValue("Software\\Odd", "a/b\\c=d[e]").toString(), "kept" + QString(NUL));
        QVERIFY(!GetRegValue("Software\\Odd\\a", "b").isValid());
        QCOMPARE(RegistryStore::openKey("Software\\Odd\\a", &key), RegistryStore::ErrorFileNotFound);
        // The doubled backslash leaves an empty part in the path, which is refused as a bad name.
        QCOMPARE(RegistryStore::createKey("Software\\\\Empty part", &key), RegistryStore::ErrorBadPathName);
    }
};

QUILLET_TEST_MAIN(TestRegistry)
#include "tst_registry.moc"
