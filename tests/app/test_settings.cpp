// "Cantrel.ini": its format, what start-up takes from it, and what a close
// writes, checked by a second start of the window reading the first's file.
#include "app/SettingsFile.h"
#include "device/SerialPort.h"
#include "schedule/ScheduleDocument.h"
#include "schedule/StringGrid.h"
#include "support/FakeComPort.h"
#include "support/FileSizeLimit.h"
#include "run/RunEngine.h"
#include "support/MainWindowFixture.h"

#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QSplitter>
#include <QTest>

#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace cantrel;
using namespace cantrel::test;

namespace {

// Reads the enabled state of the bottom panel's sixteen radio buttons, found by the object names
// Radio1 to Radio16, in that order.
QList<bool> radiosEnabled(const MainWindow& w) {
    QList<bool> out;
    for (int n = 1; n <= 16; ++n)
        out << w.bottomPanel->findChild<QRadioButton*>(QStringLiteral("Radio%1").arg(n))->isEnabled();
    return out;
}

// The list expected when exactly the first count outputs are usable; for example, 4 gives four
// true and then twelve false.
QList<bool> firstEnabled(int count) {
    QList<bool> out;
    for (int n = 1; n <= 16; ++n)
        out << (n <= count);
    return out;
}

} // namespace

class TestSettings : public QObject {
    Q_OBJECT
private slots:
    void fileFormat_data();
    void fileFormat();
    void writtenFileHasTheKeysInOrder();
    void secondStartFindsEverythingAsLeft();
    void portValues_data();
    void portValues();
    void emptyFileSelectsLpt378();
    void askedPortIsWrittenBack_data();
    void askedPortIsWrittenBack();
    void valuesThatCannotBeUsed();
    void rememberedDocumentMissing_data();
    void rememberedDocumentMissing();
    void rememberedDocumentUnreadable_data();
    void rememberedDocumentUnreadable();
    void emptyNameWritesNoLine();
    void writtenToProgramFolderAndStaysThere();
    void untitledIsRememberedWhenSavedAtTheQuestion();
    void writeFailureKeepsWindowOpen_data();
    void writeFailureKeepsWindowOpen();
    void installedCopyKeepsSettingsPerUser_data();
    void installedCopyKeepsSettingsPerUser();
};

// Each row gives raw file bytes, the key asked for, and what parse must give for it. Keys match
// whatever their case, the first line naming a key decides even when its value is empty, CR alone
// ends a line, the value keeps every '=' after the first, and "D 1" is not "D1".
void TestSettings::fileFormat_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected"); // "<absent>" for none
    QTest::newRow("capitals") << QByteArray("FORMLEFT=12\r\n") << "formLeft" << "12";
    QTest::newRow("empty value") << QByteArray("formLeft=\r\nformLeft=9\r\n") << "formLeft"
                                 << "<absent>";
    QTest::newRow("first wins") << QByteArray("D1=10\r\nD1=20\r\n") << "D1" << "10";
    QTest::newRow("no equals ignored") << QByteArray("D1\nD1=7\n") << "D1" << "7";
    QTest::newRow("CR only") << QByteArray("a=1\rb=2\r") << "b" << "2";
    QTest::newRow("value keeps =") << QByteArray("file24h=a=b.24h") << "file24h" << "a=b.24h";
    QTest::newRow("name is all before =") << QByteArray("D 1=3\r\n") << "D1" << "<absent>";
    QTest::newRow("missing") << QByteArray("M0=1\r\n") << "M1" << "<absent>";
}

void TestSettings::fileFormat() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    // value_or turns a missing value into "<absent>", so both cases compare as strings.
    QCOMPARE(SettingsFile::parse(bytes).value(key).value_or("<absent>"), expected);
}

// Sets known column widths, closes the window so it writes the file, then checks the key order,
// the CRLF ending, the count of 22 lines and the values a fresh start writes.
void TestSettings::writtenFileHasTheKeysInOrder() {
    MainWindowFixture f;
    QVERIFY(f.start());
    // Widths as the operator left them.
    const int dayWidths[] = {16, 60, 24, 128, 140};
    for (int c = 0; c < 5; ++c)
        f.form->dayGrid->setColWidth(c, dayWidths[c]);
    const int monthWidths[] = {16, 22, 128};
    for (int c = 0; c < 3; ++c)
        f.form->monthGrid->setColWidth(c, monthWidths[c]);
    QVERIFY(f.form->close());
    const QByteArray bytes = f.read("program/Cantrel.ini");
    QVERIFY(bytes.endsWith("\r\n"));
    QStringList keys;
    // The name is what comes before '=' on each line split at LF; the CR stays at the end of the
    // value.
    for (const QByteArray& line : bytes.split('\n'))
        if (!line.isEmpty())
            keys << QString::fromLatin1(line.left(line.indexOf('=')));
    QCOMPARE(keys, (QStringList{"formLeft", "formTop", "formWidth", "formHeight", "monthLeft",
                                "monthTop", "monthWidth", "monthHeight", "D0", "D1", "D2", "D3",
                                "D4", "M0", "M1", "M2", "file24h", "file31d", "LPTAddr", "Port",
                                "DeviceID", "RunAdvance"}));
    // One CRLF per key in the list above, so the file holds no blank or extra line.
    QCOMPARE(bytes.count("\r\n"), 22);
    QVERIFY(bytes.contains("\r\nD0=16\r\nD1=60\r\nD2=24\r\nD3=128\r\nD4=140\r\nM0=16\r\nM1=22\r\n"
                           "M2=128\r\nfile24h=Untitled.24h\r\nfile31d=Untitled.31d\r\n"
                           "LPTAddr=888\r\nPort=0\r\nDeviceID=0\r\nRunAdvance=0\r\n"));
    // The place a fresh window takes is written first.
    QVERIFY(bytes.startsWith("formLeft=203\r\nformTop=116\r\n"));
}

// A first window is moved, resized, split, given column widths, both documents, connection 3 with
// device ID 42 and a run advance of 77, then closed. A second start in the same fixture must show
// all of it again and ask nothing.
void TestSettings::secondStartFindsEverythingAsLeft() {
    MainWindowFixture f;
    FakeComPort com2(2);
    QSize outer;
    f.write("day.24h", "08:00:00,1,bell\r\n");
    f.write("month.31d", "1 day.24h\r\n");
    {
        QVERIFY(f.start());
        MainWindow& w = *f.form;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.move(150, 90);
        w.resize(800, 500);
        // Waits until the window system has applied the new size.
        QTRY_COMPARE(w.width(), 800);
        w.splitter->setSizes({500, 260});
        QTRY_COMPARE(w.monthGroupBox->width(), 260);
        w.dayGrid->setColWidth(3, 200);
        // Narrower than a start would make it: the file still wins.
        w.dayGrid->setColWidth(1, 40);
        w.monthGrid->setColWidth(2, 150);
        w.loadDaySchedule(f.path("day.24h"));
        w.loadMonthCalendar(f.path("month.31d"));
        w.device().deviceId = 42;
        w.device().setConnection(3);
        QCOMPARE(w.connectionPanel->text(), QStringLiteral("Connection: COM2   Device ID: 42"));
        w.runEngine()->setRunAdvance(77);
        // The frame size is recorded, since the decorated size is what the second start must give
        // back.
        outer = w.frameGeometry().size();
        QVERIFY(w.close());
    }
    // After the close the current folder is the program folder, where the file was written.
    QCOMPARE(QDir::currentPath(), f.programFolder());
    // The first window is destroyed before the second start.
    f.form.reset();
    QVERIFY(f.start());
    MainWindow& w = *f.form;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.pos(), QPoint(150, 90));
    QTRY_COMPARE(w.frameGeometry().size(), outer);
    QTRY_COMPARE(w.monthGroupBox->width(), 260);
    QCOMPARE(w.dayGrid->colWidth(3), 200);
    QCOMPARE(w.dayGrid->colWidth(1), 40);
    // The day edit grid takes its fourth column width from the day grid's value.
    QCOMPARE(w.dayEditGrid->colWidth(3), 200);
    QCOMPARE(w.monthGrid->colWidth(2), 150);
    QCOMPARE(w.dayGroupBox->title(), f.path("day.24h"));
    QCOMPARE(w.dayGrid->cell(3, 1), QStringLiteral("bell"));
    QCOMPARE(w.monthGroupBox->title(), f.path("month.31d"));
    QCOMPARE(w.monthGrid->cell(2, 1), QStringLiteral("day.24h"));
    QCOMPARE(w.device().deviceId, 42);
    QCOMPARE(w.device().connectionIndex(), 3);
    QCOMPARE(w.connectionPanel->text(), QStringLiteral("Connection: COM2   Device ID: 42"));
    QCOMPARE(w.runEngine()->runAdvance(), 77);
    QVERIFY(f.prompter.takeShown().isEmpty());
}

// Columns: the file's bytes, the connection panel's text, how many radio buttons are enabled, and
// the texts of the messages shown. Parallel-port rows enable 4 outputs and the other rows 16;
// Port=1 gives LPT278, 3 gives COM2, 6 gives COM5, -2 gives no port and -1 gives the network.
void TestSettings::portValues_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("panel");
    QTest::addColumn<int>("radios");
    QTest::addColumn<QStringList>("shown");
    // The tests have no parallel port.
    QTest::newRow("1: LPT278") << QByteArray("Port=1\r\n") << "Connection: LPT278 (no port)" << 4
                               << QStringList();
    // Port=0 shows LPT378 whatever LPTAddr holds.
    QTest::newRow("LPTAddr is not read") << QByteArray("LPTAddr=632\r\nPort=0\r\n")
                                         << "Connection: LPT378 (no port)" << 4 << QStringList();
    QTest::newRow("3: COM2") << QByteArray("Port=3\r\nDeviceID=5\r\n")
                             << "Connection: COM2   Device ID: 5" << 16 << QStringList();
    QTest::newRow("6: COM5") << QByteArray("Port=6\r\n") << "Connection: COM5   Device ID: 0"
                             << 16 << QStringList();
    QTest::newRow("-2: no such port") << QByteArray("Port=-2\r\n") << "Connection: None" << 16
                                      << QStringList{"Can't open port"};
    // The relays on the network, here with no map of them yet.
    QTest::newRow("-1: network") << QByteArray("Port=-1\r\n") << "Connection: Network" << 16
                                 << QStringList{"No outputs on the network"};
}

void TestSettings::portValues() {
    QFETCH(QByteArray, ini);
    QFETCH(QString, panel);
    QFETCH(int, radios);
    QFETCH(QStringList, shown);
    // COM2 and COM5 exist for the rows that ask for them.
    FakeComPort com2(2), com5(5);
    MainWindowFixture f;
    f.write("Cantrel.ini", ini);
    // Points the configuration folder into the test's folder for the start only, so the user's own
    // configuration plays no part, and unsets it right after.
    qputenv("XDG_CONFIG_HOME", f.path("config").toLocal8Bit());
    const bool started = f.start();
    qunsetenv("XDG_CONFIG_HOME");
    QVERIFY(started);
    QCOMPARE(f.form->connectionPanel->text(), panel);
    QCOMPARE(radiosEnabled(*f.form), firstEnabled(radios));
    QCOMPARE(f.prompter.takeTexts(), shown);
}

// An empty file gives the start's defaults: LPT378 without a port, the link waiting, 4 outputs and
// an untitled day schedule.
void TestSettings::emptyFileSelectsLpt378() {
    MainWindowFixture f;
    f.write("Cantrel.ini", "");
    QVERIFY(f.start());
    QCOMPARE(f.form->connectionPanel->text(), QStringLiteral("Connection: LPT378 (no port)"));
    QCOMPARE(f.form->linkPanel->text(), QStringLiteral("Wait"));
    QCOMPARE(radiosEnabled(*f.form), firstEnabled(4));
    QCOMPARE(f.form->dayGroupBox->title(), QStringLiteral("Untitled.24h"));
}

// The port asked for is written back though it did not open this time (held
// by cantrel --run, say): the next start, the window's or the run's, asks for
// it again rather than for the parallel port the window fell back on.
void TestSettings::askedPortIsWrittenBack_data() {
    QTest::addColumn<bool>("held");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no such device") << false << "no such device";
    QTest::newRow("in use") << true << "in use by another program";
}

// Port=2 asks for COM1. In the held row COM1 is opened here first, so the start finds it in use;
// in the other, CANTREL_COM1 names a path that does not exist. Either way one message names the
// port, its path and the reason, the window falls back to connection 0, and the close still writes
// Port=2.
void TestSettings::askedPortIsWrittenBack() {
    QFETCH(bool, held);
    QFETCH(QString, reason);
    MainWindowFixture f;
    FakeComPort com1(1);
    // In the held row CANTREL_COM1 keeps its current value and is written back unchanged.
    const QString path = held ? qEnvironmentVariable("CANTREL_COM1") : f.path("no-such-port");
    qputenv("CANTREL_COM1", path.toLocal8Bit());
    const std::unique_ptr<ComPort> holder = held ? openSerialComPort("COM1") : nullptr;
    f.write("Cantrel.ini", "Port=2\r\n");
    QVERIFY(f.start());
    const auto shown = f.prompter.takeShown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text, QStringLiteral("Can't open port"));
    QCOMPARE(shown[0].detail, "COM1 (" + path + "): " + reason);
    QCOMPARE(f.form->device().connectionIndex(), 0);
    QVERIFY(f.form->close());
    QVERIFY2(f.read("program/Cantrel.ini").contains("\r\nPort=2\r\n"),
             f.read("program/Cantrel.ini").constData());
}

// Each case pairs RunAdvance and DeviceID text with what the start keeps: 5000 is cut to 3599, a
// negative value or non-number gives 0, an unreadable DeviceID gives 0, and 3599 with 200 are
// taken as they are. Every case also carries an empty formLeft, a non-number formWidth and a
// height of 10, which must leave the layout's place and a 250-high frame, with no message.
void TestSettings::valuesThatCannotBeUsed() {
    const struct {
        QByteArray ini;
        int runAdvance;
        int deviceId;
    } cases[] = {{"RunAdvance=5000\r\n", 3599, 0},
                 {"RunAdvance=-3\r\n", 0, 0},
                 {"RunAdvance=12a\r\nDeviceID=x\r\n", 0, 0},
                 {"RunAdvance=3599\r\nDeviceID=200\r\n", 3599, 200}};
    for (const auto& c : cases) {
        MainWindowFixture f;
        f.write("Cantrel.ini", c.ini + "formLeft=\r\nformWidth=wide\r\nformHeight=10\r\n");
        QVERIFY(f.start());
        QCOMPARE(f.form->runEngine()->runAdvance(), c.runAdvance);
        QCOMPARE(f.form->device().deviceId, c.deviceId);
        f.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
        // The layout's place stays; the minimum size holds.
        QCOMPARE(f.form->pos(), QPoint(203, 116));
        QCOMPARE(f.form->frameGeometry().height(), 250);
        QVERIFY(f.prompter.takeShown().isEmpty());
    }

    // A place wholly off every screen comes back onto the screen.
    MainWindowFixture f;
    // A place 5000 to the left and 9000 down must end with the frame meeting the primary screen's
    // available area.
    f.write("Cantrel.ini", "formLeft=-5000\r\nformTop=9000\r\n");
    QVERIFY(f.start());
    QVERIFY(QGuiApplication::primaryScreen()->availableGeometry().intersects(
        f.form->frameGeometry()));
}

// Rows: both remembered files deleted, or folders standing where the files were.
void TestSettings::rememberedDocumentMissing_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("folders");
    QTest::newRow("deleted since") << QByteArray("file24h=gone.24h\r\nfile31d=gone.31d\r\n")
                                   << QStringList();
    QTest::newRow("now a folder") << QByteArray("file24h=week.24h\r\nfile31d=year.31d\r\n")
                                  << QStringList{"week.24h", "year.31d"};
}

// A remembered document that is not there as a file: the new document stays
// and start-up goes on without a word.
void TestSettings::rememberedDocumentMissing() {
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, folders);
    MainWindowFixture f;
    for (const QString& folder : folders)
        QVERIFY(QDir(f.dir.path()).mkdir(folder));
    // DeviceID is added so the test also shows that the rest of the file is still read.
    f.write("Cantrel.ini", ini + "DeviceID=3\r\n");
    QVERIFY(f.start());
    QCOMPARE(f.form->dayGroupBox->title(), QStringLiteral("Untitled.24h"));
    QCOMPARE(f.form->monthGroupBox->title(), QStringLiteral("Untitled.31d"));
    QCOMPARE(f.form->device().deviceId, 3);
    QVERIFY(f.prompter.takeShown().isEmpty());
}

// Columns: the key that names the document, its file name, its content, whether it is locked, and
// the kind and text of the single message expected. A calendar day that is not a number gives an
// error with the conversion text.
void TestSettings::rememberedDocumentUnreadable_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("held");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("day schedule held") << "file24h" << "held.24h" << QByteArray("10:00:00,1\r\n")
                                       << true << "message" << "Can't load .24h file";
    QTest::newRow("calendar held") << "file31d" << "held.31d" << QByteArray("1 day.24h\r\n")
                                   << true << "message" << "Can't load .31d file!";
    QTest::newRow("calendar day not a number")
        << "file31d" << "bad.31d" << QByteArray("x day.24h\r\n") << false << "error"
        << "'x' is not a valid integer value";
}

// A remembered document that is there but cannot be loaded (held open by
// another program, or not what it should be) ends start-up with its message,
// and nothing is written.
void TestSettings::rememberedDocumentUnreadable() {
    QFETCH(QString, key);
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, held);
    QFETCH(QString, kind);
    QFETCH(QString, text);
    MainWindowFixture f;
    f.write(name, bytes);
    f.write("Cantrel.ini", (key + "=" + name + "\r\n").toLatin1());
    // The file is opened before the start. Held rows take an exclusive flock on it so the start's
    // load fails, and the descriptor is closed after the start either way.
    const int fd = ::open(QFile::encodeName(f.path(name)).constData(), O_RDWR);
    QVERIFY(fd >= 0);
    if (held)
        QVERIFY(::flock(fd, LOCK_EX) == 0);
    const bool started = f.start();
    ::close(fd);
    QVERIFY(!started);
    const auto shown = f.prompter.takeShown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].kind, kind);
    QCOMPARE(shown[0].caption, QStringLiteral("Cantrel"));
    QCOMPARE(shown[0].text, text);
    // No program/Cantrel.ini shows that nothing was written.
    QVERIFY(!QFile::exists(f.path("program/Cantrel.ini")));
}

// A document whose name was emptied by its question (answered No, then the
// close cancelled at the other question) has no line in the next file
// written, and the start after reads it as a new document.
void TestSettings::emptyNameWritesNoLine() {
    // The first close answers No, then Cancel, so the close fails and leaves the day schedule's
    // name empty. The second close takes one more No and writes a file without file24h, 21 lines
    // instead of 22. The next start then shows Untitled.24h with no message.
    MainWindowFixture f;
    QVERIFY(f.start());
    f.form->daySchedule().setModified(true);
    f.form->monthCalendar().setModified(true);
    f.prompter.answers = {Answer::No, Answer::Cancel};
    QVERIFY(!f.form->close());
    QCOMPARE(f.form->dayGroupBox->title(), QString());
    f.prompter.answers = {Answer::No};
    QVERIFY(f.form->close());
    const QByteArray bytes = f.read("program/Cantrel.ini");
    QVERIFY2(bytes.contains("\r\nM2=128\r\nfile31d=Untitled.31d\r\nLPTAddr=888\r\n"), bytes);
    QVERIFY(!bytes.contains("file24h"));
    QCOMPARE(bytes.count("\r\n"), 21);

    f.prompter.takeShown();
    f.form.reset();
    QVERIFY(f.start());
    QCOMPARE(f.form->dayGroupBox->title(), QStringLiteral("Untitled.24h"));
    QVERIFY(f.prompter.takeShown().isEmpty());
}

void TestSettings::writtenToProgramFolderAndStaysThere() {
    MainWindowFixture f;
    // The file in the current folder asks for Port=1 and device 9.
    f.write("Cantrel.ini", "DeviceID=9\r\nPort=1\r\n");
    QVERIFY(f.start());
    f.form->monthCalendar().setModified(true);
    f.prompter.answers = {Answer::Cancel};
    QVERIFY(!f.form->close());
    // Read from where it was started, written to the program's folder.
    QCOMPARE(f.read("Cantrel.ini"), QByteArray("DeviceID=9\r\nPort=1\r\n"));
    // Port=1 is written with LPTAddr=632, where a fresh start writes 888 with Port=0.
    QVERIFY(f.read("program/Cantrel.ini").contains("\r\nLPTAddr=632\r\nPort=1\r\nDeviceID=9\r\n"));
    // The cancelled close leaves the rewritten file, and dialogs now open
    // in the program's folder.
    f.trigger("Load24h1");
    // The open dialog of the Load24h1 action starts in the program folder.
    QCOMPARE(f.prompter.openRequests.last().directory, f.programFolder());
}

void TestSettings::untitledIsRememberedWhenSavedAtTheQuestion() {
    // A new day schedule saved under a name at the close question is still
    // remembered as untitled: the settings were written before the question.
    MainWindowFixture f;
    QVERIFY(f.start());
    f.form->daySchedule().setModified(true);
    f.prompter.answers = {Answer::Yes};
    f.prompter.saveAnswers = {f.path("saved.24h")};
    QVERIFY(f.form->close());
    QVERIFY(f.read("program/Cantrel.ini").contains("\r\nfile24h=Untitled.24h\r\n"));
    // The new schedule was saved at the question as one empty row of four fields.
    QCOMPARE(f.read("saved.24h"), QByteArray(",,,\r\n"));
}

// Rows: a folder in the file's place, or a size limit; %1 in text is filled with the program
// folder.
void TestSettings::writeFailureKeepsWindowOpen_data() {
    QTest::addColumn<bool>("diskFull");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("detail");
    QTest::newRow("a folder in its place") << false << "Cannot create file \"%1/Cantrel.ini\""
                                           << "a folder, not a file";
    QTest::newRow("disk full") << true << "Cannot write file \"%1/Cantrel.ini\""
                               << "File too large";
}

// The close is refused and says why in the general error display; the old
// file stays as it was.
void TestSettings::writeFailureKeepsWindowOpen() {
    // A folder named Cantrel.ini keeps the file from being created. For the full disk an old file
    // is written first and a FileSizeLimit of 8 is in force only during the close, so the new file
    // cannot be written and the old bytes stay.
    QFETCH(bool, diskFull);
    QFETCH(QString, text);
    QFETCH(QString, detail);
    MainWindowFixture f;
    QVERIFY(f.start());
    if (diskFull)
        f.write("program/Cantrel.ini", "DeviceID=4\r\n");
    else
        QDir(f.programFolder()).mkdir("Cantrel.ini");
    std::optional<FileSizeLimit> full;
    if (diskFull)
        full.emplace(8);
    const bool closed = f.form->close();
    // Lifted before the checks, so the reads that follow run without it.
    full.reset();
    QVERIFY(!closed);
    const auto shown = f.prompter.takeShown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].kind, QStringLiteral("error"));
    QCOMPARE(shown[0].caption, QStringLiteral("Cantrel"));
    QCOMPARE(shown[0].text, text.arg(f.programFolder()));
    QCOMPARE(shown[0].detail, detail);
    if (diskFull)
        QCOMPARE(f.read("program/Cantrel.ini"), QByteArray("DeviceID=4\r\n"));
}

// An installed copy (a marker file beside the program) reads the current
// folder's file first, else the user's configuration folder's, and writes
// there; a copy without the marker never looks at the configuration folder.
void TestSettings::installedCopyKeepsSettingsPerUser_data() {
    // Columns: whether the marker file is there, whether XDG_CONFIG_HOME is set, the contents of
    // the file in the current folder and of the one in the configuration folder, and the device ID
    // the start must read.
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("xdgSet");
    QTest::addColumn<QByteArray>("inCurrent");
    QTest::addColumn<QByteArray>("inConfig");
    QTest::addColumn<int>("deviceIdRead");
    QTest::newRow("first start") << true << true << QByteArray() << QByteArray() << 0;
    QTest::newRow("the user's file") << true << true << QByteArray() << QByteArray("DeviceID=5") << 5;
    QTest::newRow("current folder first")
        << true << true << QByteArray("DeviceID=7") << QByteArray("DeviceID=5") << 7;
    QTest::newRow("~/.config without XDG_CONFIG_HOME")
        << true << false << QByteArray() << QByteArray("DeviceID=5") << 5;
    QTest::newRow("not installed") << false << true << QByteArray() << QByteArray("DeviceID=5") << 0;
}

// HOME and XDG_CONFIG_HOME are pointed into the test's folder, and the configuration folder is
// made under one or the other. The start must read the row's device ID. The ID is then set to 11,
// and the close must write it to the configuration folder when installed, else to the program
// folder, which then becomes the current folder.
void TestSettings::installedCopyKeepsSettingsPerUser() {
    QFETCH(bool, installed);
    QFETCH(bool, xdgSet);
    QFETCH(QByteArray, inCurrent);
    QFETCH(QByteArray, inConfig);
    QFETCH(int, deviceIdRead);

    MainWindowFixture f;
    const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", f.path("home").toLocal8Bit());
    if (xdgSet)
        qputenv("XDG_CONFIG_HOME", f.path("xdg").toLocal8Bit());
    else
        qunsetenv("XDG_CONFIG_HOME");
    // Without XDG_CONFIG_HOME the configuration folder is .config/cantrel under HOME.
    const QString configFolder = f.path(xdgSet ? "xdg/cantrel" : "home/.config/cantrel");
    QVERIFY(QDir().mkpath(configFolder));
    if (installed)
        f.write("program/Cantrel.ini.location", "settings: $XDG_CONFIG_HOME/cantrel\n");
    if (!inCurrent.isEmpty())
        f.write("Cantrel.ini", inCurrent);
    if (!inConfig.isEmpty())
        f.write(configFolder.mid(f.dir.path().size() + 1) + "/Cantrel.ini", inConfig);

    QVERIFY(f.start());
    QCOMPARE(f.form->device().deviceId, deviceIdRead);
    f.form->device().deviceId = 11;
    QVERIFY(f.form->close());

    const QString written = installed ? configFolder : f.programFolder();
    QFile file(written + "/Cantrel.ini");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("\r\nDeviceID=11\r\n"));
    QCOMPARE(QFile::exists(f.path("program/Cantrel.ini")), !installed);
    QCOMPARE(QDir::currentPath(), written);
    // The current folder's file is only ever read.
    QCOMPARE(f.read("Cantrel.ini"), inCurrent.isEmpty() ? QByteArray("<missing>") : inCurrent);

    // Puts back the environment the test found, unsetting XDG_CONFIG_HOME if it was not set
    // before.
    qputenv("HOME", oldHome);
    if (oldConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);
}

// QTEST_MAIN creates the full application these shown windows need.
QTEST_MAIN(TestSettings)
#include "test_settings.moc"
