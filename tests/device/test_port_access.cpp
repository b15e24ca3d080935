/*
 * Tests port access: the parallel-port library through its trace file, serial ports through
 * pseudo-terminals, and DeviceLink as it switches between them. initTestCase points each COMn name
 * and parallel device at a pseudo-terminal, a symlink, a missing path or a trace file by
 * environment variables, before any link is built. For each test, init builds a fresh DeviceLink
 * whose opener wraps every serial port in a JournalPort, so that open, configure, timeouts and
 * close land in one shared Journal in call order. Refusals are injected through the same Journal,
 * and a RecordingView collects what the link tells its panel.
 */
#include "DeviceTestSupport.h"
#include "device/DeviceLink.h"
#include "device/PortHolder.h"
#include "device/PortLibrary.h"
#include "device/SerialPort.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <asm/termbits.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>

using namespace cantrel;
using cantrel::test::RecordingView;
using cantrel::test::failureLineOf;
using cantrel::test::failureOf;
using cantrel::test::serialOf;

namespace {

// The slave side of a pseudo-terminal stands in for a serial port.
class PseudoTerminal {
  public:
    // The master stays open for the object's lifetime, so the slave path remains usable. If
    // posix_openpt, grantpt or unlockpt fails, path_ stays empty, and initTestCase checks for
    // that.
    PseudoTerminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
            path_ = QString::fromLocal8Bit(ptsname(master_));
        }
    }
    // Closing the master ends the pseudo-terminal, so a PseudoTerminal must outlive any port
    // opened on its path.
    ~PseudoTerminal() { close(master_); }
    QString path() const { return path_; }
    int master() const { return master_; }

  private:
    // Stays -1 when posix_openpt fails.
    int master_ = -1;
    QString path_;
};

// What the ports did, in order, and which steps they are to refuse.
struct Journal {
    // Entries such as "open COM1" or "close COM2", appended as the calls happen.
    QStringList steps;
    // Port names whose configure or setTimeouts returns false without reaching the real port.
    QSet<QString> refuseConfig;
    QSet<QString> refuseTimeouts;
};

// Passes everything to a real port and notes each step, so the order of opening,
// configuring and closing can be read back.
class JournalPort : public ComPort {
  public:
    // Owns the wrapped port. The journal is held by reference, so it must outlive every
    // JournalPort.
    JournalPort(std::unique_ptr<ComPort> inner, QString name, Journal& journal)
        : inner_(std::move(inner)), name_(std::move(name)), journal_(journal) {}
    // The body runs before inner_ is destroyed, so "close" is noted just before the real port is
    // released.
    ~JournalPort() override { journal_.steps << "close " + name_; }

    // The step is noted before the refusal check, so a refused call still shows in the journal.
    // The && short-circuit keeps a refused name from reaching the real port.
    bool configure(qint32 baudRate) override {
        journal_.steps << "configure " + name_;
        return !journal_.refuseConfig.contains(name_) && inner_->configure(baudRate);
    }
    // Same order as configure: note first, then refuse or pass on.
    bool setTimeouts(const ComTimeouts& timeouts) override {
        journal_.steps << "timeouts " + name_;
        return !journal_.refuseTimeouts.contains(name_) && inner_->setTimeouts(timeouts);
    }
    // Purging, writing and reading pass straight through and are not journaled.
    void purgeInput() override { inner_->purgeInput(); }
    qint64 write(const QByteArray& bytes) override { return inner_->write(bytes); }
    qint64 read(char* buffer, qint64 maxSize) override { return inner_->read(buffer, maxSize); }

  private:
    std::unique_ptr<ComPort> inner_;
    QString name_;
    Journal& journal_;
};

} // namespace

// Qt runs the slots in declaration order, with init and cleanup around each one. The fixtures
// below are shared across all tests and rebuilt or reset in init.
class TestPortAccess : public QObject {
    Q_OBJECT

    QString bin_ = qEnvironmentVariable("CANTREL_TEST_BIN");
    // Holds the trace file and the symlink alias; both go away with the test object.
    QTemporaryDir dir_;
    // Pty A serves COM1 and COM6, and through the symlink COM4; B serves COM2 and C serves COM5.
    PseudoTerminal ptyA_, ptyB_, ptyC_;
    Journal journal_;
    RecordingView view_;
    // Recreated by init for every test and dropped by cleanup.
    std::unique_ptr<DeviceLink> link_;

    QString tracePath() const { return dir_.filePath("ports.trace"); }

    // "0378 FB" per write, time stamps cut off.
    QStringList traceWrites() const {
        // section(' ', 2) keeps everything from the third space-separated field on. So "2024-01-01
        // 10:00:00.123 0378 FB" becomes "0378 FB", without the date and time fields.
        QStringList writes;
        for (const QString& line : traceLines()) {
            writes << line.section(' ', 2);
        }
        return writes;
    }
    // A missing trace file gives an empty list, so tests that expect no writes compare against an
    // empty list.
    QStringList traceLines() const {
        QFile file(tracePath());
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromLatin1(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    // A trace line starts with a 23-character stamp in this format; a line that does not parse
    // gives an invalid QDateTime.
    static QDateTime stampOf(const QString& line) {
        return QDateTime::fromString(line.left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    }

    // The lambda captures this, so the opener must not outlive the test object. "open" is noted
    // before the attempt, so failed opens also appear, as in the "open COM3" row. On failure,
    // openSerialComPort has already filled why, and null is passed on unwrapped.
    ComPortOpener journalOpener() {
        return [this](const QString& name, QString* why) -> std::unique_ptr<ComPort> {
            journal_.steps << "open " + name;
            std::unique_ptr<ComPort> port = openSerialComPort(name, why);
            if (!port) {
                return nullptr;
            }
            return std::make_unique<JournalPort>(std::move(port), name, journal_);
        };
    }

  private slots:
    // Runs once, before the first init, so every DeviceLink is built with these variables in
    // place. COM3 names a missing file, COM4 a symlink to pty A, and COM6 pty A itself. Opening
    // COM3, COM4 or COM6 therefore fails while COM1 is open.
    void initTestCase() {
        QVERIFY(!bin_.isEmpty());
        QVERIFY(dir_.isValid());
        QVERIFY(!ptyA_.path().isEmpty() && !ptyB_.path().isEmpty() && !ptyC_.path().isEmpty());
        // Never touch a real parallel port from a test.
        qputenv("CANTREL_PARPORT_378", "/nonexistent/parport");
        qputenv("CANTREL_PARPORT_278", "/nonexistent/parport1");
        // Parallel writes go to the trace file by default; single tests unset this and restore it
        // with a scope guard.
        qputenv("CANTREL_PORT_TRACE", tracePath().toLocal8Bit());
        QVERIFY(QFile::link(ptyA_.path(), dir_.filePath("alias-of-a")));
        qputenv("CANTREL_COM1", ptyA_.path().toLocal8Bit());
        qputenv("CANTREL_COM2", ptyB_.path().toLocal8Bit());
        qputenv("CANTREL_COM3", dir_.filePath("no-such-port").toLocal8Bit());
        qputenv("CANTREL_COM4", dir_.filePath("alias-of-a").toLocal8Bit());
        qputenv("CANTREL_COM5", ptyC_.path().toLocal8Bit());
        qputenv("CANTREL_COM6", ptyA_.path().toLocal8Bit());
    }

    // The trace is removed first, so each test reads only its own writes. The view is watching the
    // new link before any test step runs.
    void init() {
        QFile::remove(tracePath());
        journal_ = Journal();
        view_ = RecordingView();
        link_ = std::make_unique<DeviceLink>(QStringList{bin_ + "/inpout32"}, journalOpener());
        view_.watch(*link_);
    }
    // Drops the link before the next init builds a new one.
    void cleanup() { link_.reset(); }

    // out32 takes the address and value directly, without a DeviceLink, to check the trace format
    // line by line.
    void traceLine() {
        PortLibrary library({bin_ + "/inpout32"});
        library.load();
        // 0x1FE is traced as FE: only the low byte reaches the register.
        library.out32(0x378, 0x1FE);
        library.out32(0x278, 0xAB);
        const QStringList lines = traceLines();
        QCOMPARE(lines.size(), 2);
        const QRegularExpression format(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} 0378 FE$"));
        QVERIFY2(format.match(lines[0]).hasMatch(), qPrintable(lines[0]));
        QVERIFY(lines[1].endsWith(" 0278 AB"));
        // The stamp is local time within five seconds of now.
        QVERIFY(qAbs(stampOf(lines[0]).secsTo(QDateTime::currentDateTime())) < 5);
        // Without a port the data register reads back what was written.
        QCOMPARE(library.inp32(0x378), quint8(0xFE));
        library.unload();
    }

    // The failure texts are compared verbatim, including the trailing newline and the spelling of
    // each function name.
    void loadFailure_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("text");
        QTest::newRow("missing") << "missing/inpout32"
                                 << "Load inpout32 Library Failed. Reinstall application\n";
        QTest::newRow("without Inp32")
            << "testlibs/no_inp32/inpout32"
            << "GetProcAddress for Inp32 Failed. Reinstall application\n";
        QTest::newRow("without Out32")
            << "testlibs/no_out32/inpout32"
            << "GetProcAddress for Oup32 Failed. Reinstall application\n";
    }
    // failureOf returns the text of the failure raised inside the call. A failed load writes
    // nothing to the trace, unlike the idle byte a successful load writes. Unload is still called
    // after the failure.
    void loadFailure() {
        QFETCH(QString, file);
        QFETCH(QString, text);
        DeviceLink link({bin_ + "/" + file});
        QCOMPARE(failureOf([&] { link.loadPortLibrary(); }), text);
        QCOMPARE(traceWrites(), QStringList());
        link.unloadPortLibrary();
    }

    // Whether writes to an address reach anything, and why not. No test has a
    // parallel port, so a port is reached here through the trace only.
    void portProblem_data() {
        QTest::addColumn<QString>("library");
        QTest::addColumn<int>("address");
        QTest::addColumn<QString>("trace"); // "", "writable" or "unwritable"
        QTest::addColumn<QString>("problem");
        // Shared by the 0x378 rows and the 0x37A row, because the control register maps to the
        // same device as the data register.
        const QString absent378 = "/nonexistent/parport: No such file or directory";
        QTest::newRow("LPT378 without a trace") << "inpout32" << 0x378 << "" << absent378;
        QTest::newRow("LPT278 without a trace")
            << "inpout32" << 0x278 << "" << "/nonexistent/parport1: No such file or directory";
        QTest::newRow("LPT378's control register") << "inpout32" << 0x37A << "" << absent378;
        QTest::newRow("LPT378 with a trace") << "inpout32" << 0x378 << "writable" << "";
        QTest::newRow("a trace that cannot be written")
            << "inpout32" << 0x378 << "unwritable" << absent378;
        // 0x300 has no known port without a trace, but with a trace any address is reachable.
        QTest::newRow("no port at the address")
            << "inpout32" << 0x300 << "" << "no parallel port is known at this address";
        QTest::newRow("the trace takes any address") << "inpout32" << 0x300 << "writable" << "";
        // A library lacking PortProblem reports no problem at all.
        QTest::newRow("a library without PortProblem")
            << "testlibs/no_port_problem/inpout32" << 0x378 << "" << "";
    }
    // The guard restores the trace variable after every row, even when a QCOMPARE returns early.
    // An empty trace column unsets it, "unwritable" points into a folder that does not exist, and
    // "writable" keeps the initTestCase value. The library is built and loaded only after the
    // variable is set.
    void portProblem() {
        QFETCH(QString, library);
        QFETCH(int, address);
        QFETCH(QString, trace);
        QFETCH(QString, problem);
        const auto restore = qScopeGuard([this] {
            qputenv("CANTREL_PORT_TRACE", tracePath().toLocal8Bit());
        });
        if (trace.isEmpty()) {
            qunsetenv("CANTREL_PORT_TRACE");
        } else if (trace == "unwritable") {
            qputenv("CANTREL_PORT_TRACE", dir_.filePath("no-such-folder/ports.trace").toLocal8Bit());
        }
        PortLibrary ports({bin_ + "/" + library});
        ports.load();
        QCOMPARE(ports.problem(quint16(address)), problem);
        ports.unload();
    }

    // A parallel port in force that writes do not reach: the panel says so, a
    // pulse fails with the port and why (output 0 fires nothing and does not
    // fail), and the panel follows the port as it comes and goes.
    void parallelPortAbsent_data() {
        QTest::addColumn<int>("connection");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QStringList>("writes");
        // Connection 0 is LPT378 and 1 is LPT278. A pulse on output 3 writes FB and then the idle
        // FF.
        QTest::newRow("LPT378") << 0 << "LPT378" << "/nonexistent/parport"
                                << QStringList{"0378 FB", "0378 FF"};
        QTest::newRow("LPT278") << 1 << "LPT278" << "/nonexistent/parport1"
                                << QStringList{"0278 FB", "0278 FF"};
    }
    // Follows one port from absent, to present, to absent again, checking the panel events at each
    // step.
    void parallelPortAbsent() {
        QFETCH(int, connection);
        QFETCH(QString, name);
        QFETCH(QString, device);
        QFETCH(QStringList, writes);
        const auto restore = qScopeGuard([this] {
            qputenv("CANTREL_PORT_TRACE", tracePath().toLocal8Bit());
        });
        // Without a trace, the writes reach nothing, so the port counts as absent.
        qunsetenv("CANTREL_PORT_TRACE");
        link_->loadPortLibrary();
        // Choosing the port reports "(no port)" and the reason together with the usual LPT events:
        // link Wait, then enable 4.
        link_->setConnection(connection);
        const QString detail = name + " (" + device + "): No such file or directory";
        QCOMPARE(view_.take(), QStringList({"connection Connection: " + name + " (no port)",
                                            "lost " + detail, "link Wait", "enable 4"}));
        QCOMPARE(failureLineOf([&] { link_->pulseOutput(3); }),
                 "Can't write to port: " + detail);
        QCOMPARE(view_.take(), QStringList{"lost Can't write to port: " + detail});
        // With the port absent, output 0 and output 256 raise no failure, unlike output 3.
        QCOMPARE(failureOf([&] { link_->pulseOutput(0); }), QString());
        QCOMPARE(failureOf([&] { link_->pulseOutput(256); }), QString());
        // Nothing has changed since the last report, so testLink emits nothing.
        link_->testLink();
        QCOMPARE(view_.take(), QStringList());

        // With the trace back, testLink finds the port, drops "(no port)", and the pulse's writes
        // reach the trace.
        qputenv("CANTREL_PORT_TRACE", tracePath().toLocal8Bit());
        link_->testLink();
        QCOMPARE(view_.take(), QStringList{"connection Connection: " + name});
        link_->pulseOutput(3);
        QCOMPARE(traceWrites(), writes);

        // Unsetting again makes testLink report the port as lost once more.
        qunsetenv("CANTREL_PORT_TRACE");
        link_->testLink();
        QCOMPARE(view_.take(),
                 QStringList({"connection Connection: " + name + " (no port)", "lost " + detail}));
        link_->unloadPortLibrary();
    }

    // Loading alone writes the idle byte FF to the default address, 0x378.
    void loadWritesIdleByte() {
        link_->loadPortLibrary();
        QCOMPARE(traceWrites(), QStringList{"0378 FF"});
        link_->unloadPortLibrary();
    }

    // Each row's first write is FF with one bit cleared, and the second write restores FF. Output
    // 3 clears bit 2 (0xFF & ~0x04 = 0xFB), and output 1 on LPT278 clears bit 0 (0xFE).
    void parallelPulse_data() {
        QTest::addColumn<int>("connection");
        QTest::addColumn<int>("output");
        QTest::addColumn<QStringList>("writes");
        QTest::newRow("3") << 0 << 3 << QStringList{"0378 FB", "0378 FF"};
        // 35 and 259 behave as 3, while 12 leaves the byte at FF.
        QTest::newRow("12 moves no line") << 0 << 12 << QStringList{"0378 FF", "0378 FF"};
        QTest::newRow("35 as 3") << 0 << 35 << QStringList{"0378 FB", "0378 FF"};
        QTest::newRow("259 as 3") << 0 << 259 << QStringList{"0378 FB", "0378 FF"};
        QTest::newRow("0 fires nothing") << 0 << 0 << QStringList();
        QTest::newRow("1 on LPT278") << 1 << 1 << QStringList{"0278 FE", "0278 FF"};
    }
    // The trace is removed after load and setConnection, so only the pulse's own writes remain to
    // compare.
    void parallelPulse() {
        QFETCH(int, connection);
        QFETCH(int, output);
        QFETCH(QStringList, writes);
        link_->loadPortLibrary();
        link_->setConnection(connection);
        QFile::remove(tracePath());

        QElapsedTimer clock;
        clock.start();
        link_->pulseOutput(output);
        const qint64 elapsed = clock.elapsed();

        QCOMPARE(traceWrites(), writes);
        // Output 0 writes nothing and must return quickly. Otherwise the pulse width is measured
        // between the two trace stamps: at least 99 ms, allowing for millisecond rounding, and
        // under one second.
        if (writes.isEmpty()) {
            QVERIFY2(elapsed < 50, "output 0 must not wait");
        } else {
            const QStringList lines = traceLines();
            const qint64 pulse = stampOf(lines[0]).msecsTo(stampOf(lines[1]));
            QVERIFY2(pulse >= 99 && pulse < 1000, qPrintable(QString::number(pulse)));
        }
        link_->unloadPortLibrary();
    }

    // Connection 2 opens COM1, which is pty A. A pseudo-terminal's master reports the line
    // settings that were set on the slave, so they are read back through the master.
    void lineSettings() {
        link_->setConnection(2);
        termios2 line{};
        // TCGETS2 is used because a non-standard speed such as 28800 is only held exactly in
        // termios2.
        QCOMPARE(ioctl(ptyA_.master(), TCGETS2, &line), 0);
        QCOMPARE(line.c_ospeed, 28800u);
        QCOMPARE(line.c_ispeed, 28800u);
        QCOMPARE(line.c_cflag & CSIZE, tcflag_t(CS8));
        // The expected line is 8 data bits, no parity, one stop bit, and no hardware or software
        // flow control.
        QCOMPARE(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
        QCOMPARE(line.c_iflag & (IXON | IXOFF), tcflag_t(0));
    }

    // The same port again is set up again, not reopened; another opens and
    // is set up before the old one closes; a parallel port closes it.
    void serialPortSequence() {
        link_->setConnection(2);
        const ComPort* first = serialOf(*link_).port();
        QVERIFY(first);
        // Connection index n names COM(n-1), so index 2 gives comNumber 1.
        QCOMPARE(link_->comNumber, 1u);

        // Choosing the same port again keeps the same port object. The journal shows configure and
        // timeouts repeated without another open.
        link_->setConnection(2);
        QCOMPARE(serialOf(*link_).port(), first);

        // COM2 is opened and set up before COM1 closes, as the expected journal order shows.
        link_->setConnection(3);
        QCOMPARE(link_->comNumber, 2u);
        QVERIFY2(openSerialComPort("COM1"), "the old port must be free again");

        // A parallel connection closes the serial port but leaves comNumber at 2.
        link_->setConnection(0);
        QVERIFY(!link_->serialOpen());
        QCOMPARE(link_->comNumber, 2u);
        QVERIFY(openSerialComPort("COM2"));

        const QStringList expected{
            "open COM1", "configure COM1", "timeouts COM1", "configure COM1", "timeouts COM1",
            "open COM2", "configure COM2", "timeouts COM2", "close COM1",     "close COM2"};
        QCOMPARE(journal_.steps, expected);
    }

    void serialFailureKeepsPort_data() {
        QTest::addColumn<int>("comNumber");
        QTest::addColumn<QString>("refuse");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("steps");
        // Rows give a COM number that maps to connection index number+1, the step to refuse, the
        // message text and the journal steps expected.
        QTest::newRow("no such device") << 3 << ""
                                        << "Can't open port" << QStringList{"open COM3"};
        // -3 becomes the name "COM-3".
        QTest::newRow("negative number") << -3 << ""
                                         << "Can't open port" << QStringList{"open COM-3"};
        // COM6 and COM4 (through its symlink) reach pty A, which is already open as COM1, so
        // holding the port blocks both names.
        QTest::newRow("open under the same name") << 6 << ""
                                                  << "Can't open port" << QStringList{"open COM6"};
        QTest::newRow("open under another name") << 4 << ""
                                                 << "Can't open port" << QStringList{"open COM4"};
        // When configure or setTimeouts is refused on a new port, that port is closed again.
        QTest::newRow("config refused")
            << 2 << "config"
            << "Can't setup com config" << QStringList{"open COM2", "configure COM2", "close COM2"};
        QTest::newRow("timeouts refused")
            << 2 << "timeouts"
            << "Can't setup timeouts"
            << QStringList{"open COM2", "configure COM2", "timeouts COM2", "close COM2"};
        // Refusing config on the already open COM1 touches only that port: there is no open or
        // close, and the port is kept.
        QTest::newRow("config refused on the open port")
            << 1 << "config"
            << "Can't setup com config" << QStringList{"configure COM1"};
    }
    // Each row starts with COM1 open, the journal and view cleared and the refusals set. After the
    // failure the link must still hold the same COM1 object and comNumber 1, and a fresh open of
    // COM1 must fail. Exactly one message is expected, either bare or followed by ": reason".
    void serialFailureKeepsPort() {
        QFETCH(int, comNumber);
        QFETCH(QString, refuse);
        QFETCH(QString, text);
        QFETCH(QStringList, steps);
        link_->setConnection(2);
        const ComPort* first = serialOf(*link_).port();
        journal_.steps.clear();
        view_.take();
        const QString name = QStringLiteral("COM%1").arg(comNumber);
        if (refuse == "config") {
            journal_.refuseConfig << name;
        } else if (refuse == "timeouts") {
            journal_.refuseTimeouts << name;
        }

        link_->setConnection(comNumber + 1);
        const QStringList said = view_.take();
        QCOMPARE(said.size(), 1);
        QVERIFY2(said[0] == "message " + text || said[0].startsWith("message " + text + ": "),
                 qPrintable(said[0]));
        QCOMPARE(journal_.steps, steps);
        QCOMPARE(serialOf(*link_).port(), first);
        QCOMPARE(link_->comNumber, 1u);
        QVERIFY2(!openSerialComPort("COM1"), "COM1 must still be held");
    }

    void setConnection_data() {
        QTest::addColumn<QList<int>>("before");
        QTest::addColumn<int>("index");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<int>("connectionIndex");
        QTest::addColumn<uint>("comNumber");
        QTest::addColumn<uint>("lptAddr");
        // "Device ID: 5" comes from the deviceId set at the start of the test; "enable 16" follows
        // every serial connection.
        const QStringList com2{"connection Connection: COM2   Device ID: 5", "enable 16"};
        // 888 is 0x378 and 632 is 0x278. Switching to LPT378 leaves comNumber at 2.
        QTest::newRow("LPT378 closes COM2")
            << QList<int>{3} << 0
            << QStringList{"connection Connection: LPT378", "link Wait", "enable 4"} << 0 << 2u
            << 888u;
        QTest::newRow("LPT278") << QList<int>{} << 1
                                << QStringList{"connection Connection: LPT278", "link Wait",
                                               "enable 4"}
                                << 1 << 0u << 632u;
        // Choosing COM2 after LPT278 leaves parallelAddress at 632.
        QTest::newRow("COM2 keeps the address") << QList<int>{1} << 3 << com2 << 3 << 2u << 632u;
        QTest::newRow("COM2 again") << QList<int>{3} << 3 << com2 << 3 << 2u << 888u;
        // A failed open only sends a message; index 3 and COM2 stay in place.
        QTest::newRow("COM3 fails while COM2 is open")
            << QList<int>{3} << 4
            << QStringList{"message Can't open port: COM3 (" + dir_.filePath("no-such-port") +
                           "): no such device"}
            << 3 << 2u << 888u;
        QTest::newRow("6 is COM5")
            << QList<int>{} << 6
            << QStringList{"connection Connection: COM5   Device ID: 5", "enable 16"} << 6 << 5u
            << 888u;
        // Index -2 names "COM-3"; the connection index stays at its default of 0.
        QTest::newRow("-2 cannot be opened")
            << QList<int>{} << -2 << QStringList{"message Can't open port: COM-3: not a port name"}
            << 0 << 0u << 888u;
    }
    // deviceId is set before the earlier steps run. The view is cleared after those steps, so only
    // the events of the final setConnection are compared.
    void setConnection() {
        QFETCH(QList<int>, before);
        QFETCH(int, index);
        QFETCH(QStringList, events);
        QFETCH(int, connectionIndex);
        QFETCH(uint, comNumber);
        QFETCH(uint, lptAddr);
        link_->deviceId = 5;
        for (int step : before) {
            link_->setConnection(step);
        }
        view_.take();

        link_->setConnection(index);
        QCOMPARE(view_.events, events);
        QCOMPARE(link_->connectionIndex(), connectionIndex);
        QCOMPARE(link_->comNumber, comNumber);
        QCOMPARE(link_->parallelAddress, lptAddr);
    }

    // Why a serial port does not open, told apart, beside "Can't open port".
    void openFailureSaysWhy_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no such device") << "missing" << "no such device";
        // The port is held by another open in this process through COM7.
        QTest::newRow("in use") << "held" << "in use by another program";
        // Tried as nobody: root may open anything.
        QTest::newRow("a serial line of the dialout group")
            << "dialout" << "no permission (a serial line needs the dialout group)";
        QTest::newRow("root's alone")
            << "root" << "no permission (only root may open it; name the device in ports.conf)";
    }
    // "held" opens the pty first as COM7 and keeps it open. "dialout" and "root" run only as root:
    // they create a plain file owned by root, with read/write for the dialout group or for root
    // alone. They also open the folder for search, then switch the effective uid to 65534, the
    // nobody of the rows. The reason must read "COM7 (path): reason", and connection 8 (COM7) must
    // send that same text after "Can't open port: ".
    void openFailureSaysWhy() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        PseudoTerminal terminal;
        QString path = dir_.filePath("no-such-port");
        std::unique_ptr<ComPort> holder;
        if (kind == "held") {
            path = terminal.path();
            qputenv("CANTREL_COM7", path.toLocal8Bit());
            holder = openSerialComPort("COM7");
            QVERIFY(holder);
        } else if (kind == "dialout" || kind == "root") {
            if (geteuid() != 0)
                QSKIP("a device file's owner and group are set as root");
            path = dir_.filePath(kind + "-port");
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            const group* dialout = getgrnam("dialout");
            QVERIFY(dialout);
            QCOMPARE(chown(QFile::encodeName(path).constData(), 0,
                           kind == "dialout" ? dialout->gr_gid : 0),
                     0);
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner |
                                        (kind == "dialout" ? QFile::ReadGroup | QFile::WriteGroup
                                                           : QFile::Permissions())));
            // The temporary folder must let nobody (in root's group still) reach the file.
            QVERIFY(QFile(dir_.path()).setPermissions(QFile(dir_.path()).permissions() |
                                                      QFile::ExeGroup | QFile::ExeOther));
        }
        qputenv("CANTREL_COM7", path.toLocal8Bit());
        const bool asNobody = kind == "dialout" || kind == "root";
        if (asNobody) {
            // The guard is only set up after this succeeds, so a failed switch leaves nothing to
            // undo.
            QCOMPARE(seteuid(65534), 0);
        }
        const auto back = qScopeGuard([asNobody] {
            // Later tests need root again, so failing to switch back stops the whole run.
            if (asNobody && seteuid(0) != 0) {
                qFatal("cannot become root again");
            }
        });
        QString why;
        QVERIFY(!openSerialComPort("COM7", &why));
        QCOMPARE(why, "COM7 (" + path + "): " + reason);
        link_->setConnection(8);
        QCOMPARE(view_.take(), QStringList{"message Can't open port: " + why});
    }

    // An address that is neither 0x378 nor 0x278 maps to connection index 0.
    void connectionIndexOfOtherAddress() {
        link_->parallelAddress = 0x300;
        QCOMPARE(link_->connectionIndex(), 0);
    }

    void portsFileLines_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("device");
        // The file mixes CRLF and LF endings, padding and lower case, and includes a line without
        // '=', a line with no key, a second COM1 entry and a commented line.
        const QByteArray file("# USB adapters by their stable names\r\n"
                              "COM1=/dev/serial/by-id/usb-FTDI-if00-port0\r\n"
                              "  com2 = /dev/ttyUSB1  \n"
                              "\n"
                              "COM3\n"
                              "=/dev/nothing\n"
                              "COM1=/dev/second\n"
                              "#COM4=/dev/commented\n"
                              "COM12=/dev/ttyACM0\n");
        // The first COM1 entry wins over the later COM1=/dev/second.
        QTest::newRow("named") << file << "COM1" << "/dev/serial/by-id/usb-FTDI-if00-port0";
        QTest::newRow("spaces and case") << file << "COM2" << "/dev/ttyUSB1";
        QTest::newRow("no equals sign") << file << "COM3" << "";
        QTest::newRow("commented out") << file << "COM4" << "";
        // Keys are matched whole, so the COM12 line does not answer for COM1.
        QTest::newRow("COM12 is not COM1")
            << QByteArray("COM12=/dev/ttyACM0\nCOM1=/dev/ttyS9\n") << "COM1" << "/dev/ttyS9";
        QTest::newRow("two digits") << file << "COM12" << "/dev/ttyACM0";
        QTest::newRow("missing") << file << "COM5" << "";
        QTest::newRow("empty file") << QByteArray() << "COM1" << "";
    }
    // An unknown port, or an empty file, gives an empty string.
    void portsFileLines() {
        QFETCH(QByteArray, content);
        QFETCH(QString, port);
        QFETCH(QString, device);
        QCOMPARE(portsFileDevice(content, port), device);
    }

    // COMn is found by the environment, then the ports file, then /dev/ttyS(n-1);
    // a pseudo-terminal named in the ports file opens as COM5.
    void portsFileNamesThePort() {
        // A private config folder; the old XDG_CONFIG_HOME is put back at the end. CANTREL_COM5 is
        // unset so that the environment does not take precedence over the file.
        QTemporaryDir config;
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        qunsetenv("CANTREL_COM5");
        QCOMPARE(portsFilePath(), config.path() + "/cantrel/ports.conf");
        // With no file and no variable, COMn falls back to /dev/ttyS(n-1).
        QCOMPARE(comDevicePath("COM5"), QStringLiteral("/dev/ttyS4"));

        PseudoTerminal terminal;
        QVERIFY(QDir(config.path()).mkpath("cantrel"));
        QFile ports(config.path() + "/cantrel/ports.conf");
        QVERIFY(ports.open(QIODevice::WriteOnly));
        ports.write("COM5=" + terminal.path().toLocal8Bit() + "\n");
        ports.close();
        QCOMPARE(comDevicePath("COM5"), terminal.path());
        const std::unique_ptr<ComPort> held = openSerialComPort("COM5");
        QVERIFY(held != nullptr);
        // Why a port does not open goes with the failure.
        QString why;
        // A second open of the held port fails, and why gives the device path and "in use".
        QVERIFY(openSerialComPort("COM5", &why) == nullptr);
        QVERIFY2(why.startsWith("COM5 (" + terminal.path() + "): ") && why.contains("in use"),
                 qPrintable(why));

        // The environment variable outranks the ports file.
        qputenv("CANTREL_COM5", "/nonexistent/tty");
        QCOMPARE(comDevicePath("COM5"), QStringLiteral("/nonexistent/tty"));
        QVERIFY(openSerialComPort("COM5", &why) == nullptr);
        QCOMPARE(why, QStringLiteral("COM5 (/nonexistent/tty): no such device"));
        qunsetenv("CANTREL_COM5");

        // A relative XDG_CONFIG_HOME is ignored in favour of ~/.config.
        qputenv("XDG_CONFIG_HOME", "relative/config");
        QCOMPARE(portsFilePath(), QDir::homePath() + "/.config/cantrel/ports.conf");
        qputenv("XDG_CONFIG_HOME", oldConfig);
    }

    // Who holds a port is read off the system's list of locks: whole-file
    // locks on that device and inode, waiters left out.
    void flockHoldersFromTheLockList_data() {
        QTest::addColumn<QByteArray>("locks");
        QTest::addColumn<QList<qint64>>("holders");
        QTest::newRow("none") << QByteArray() << QList<qint64>();
        // Each lock line gives the lock number, type, mode, access and pid, then
        // major:minor:inode, then the range. The major and minor numbers are hex, so minor 1b is
        // 27, as passed below.
        QTest::newRow("held") << QByteArray("1: FLOCK  ADVISORY  WRITE 7589 00:1b:3 0 EOF\n")
                              << QList<qint64>{7589};
        // Pid 11 is a POSIX lock, 12 has inode 30, 13 has minor 1c, and 14 has major 08. 16 is a
        // waiter, marked "->", so only 15 holds the lock.
        QTest::newRow("among others")
            << QByteArray("1: POSIX  ADVISORY  WRITE 11 00:1b:3 0 EOF\n"
                          "2: FLOCK  ADVISORY  WRITE 12 00:1b:30 0 EOF\n"
                          "3: FLOCK  ADVISORY  WRITE 13 00:1c:3 0 EOF\n"
                          "4: FLOCK  ADVISORY  WRITE 14 08:1b:3 0 EOF\n"
                          "5: FLOCK  ADVISORY  WRITE 15 00:1b:3 0 EOF\n"
                          "5: -> FLOCK  ADVISORY  WRITE 16 00:1b:3 0 EOF\n")
            << QList<qint64>{15};
    }
    void flockHoldersFromTheLockList() {
        QFETCH(QByteArray, locks);
        QFETCH(QList<qint64>, holders);
        // Device 0:27 and inode 3 match the "00:1b:3" lines.
        QCOMPARE(flockHolders(locks, 0, 27, 3), holders);
    }

    // The system's own list names this process for a port it holds, and a
    // port that this very process holds is nobody else's.
    void heldPortInTheSystemsList() {
        // Opening the pty as COM6 locks it. /proc/locks should then list exactly this process for
        // the slave's device and inode, and ownProgramHolding ignores a holder that is this very
        // process.
        PseudoTerminal terminal;
        qputenv("CANTREL_COM6", terminal.path().toLocal8Bit());
        const std::unique_ptr<ComPort> port = openSerialComPort("COM6");
        qunsetenv("CANTREL_COM6");
        QVERIFY(port != nullptr);
        struct stat device {};
        QCOMPARE(::stat(QFile::encodeName(terminal.path()).constData(), &device), 0);
        QFile locks("/proc/locks");
        QVERIFY(locks.open(QIODevice::ReadOnly));
        QCOMPARE(flockHolders(locks.readAll(), major(device.st_dev), minor(device.st_dev),
                              device.st_ino),
                 QList<qint64>{QCoreApplication::applicationPid()});
        QVERIFY(!ownProgramHolding(terminal.path()));
    }
};

// Runs the test slots with a non-GUI application object.
QTEST_GUILESS_MAIN(TestPortAccess)
#include "test_port_access.moc"
