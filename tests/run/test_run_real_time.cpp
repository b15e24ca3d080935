// Run mode on the real clock, with the real run timer, the real sleep of the
// run advance and a real message box: what the fake clock and the scripted
// answers elsewhere cannot show.
#include "run/RunEngine.h"
#include "platform/QtPrompter.h"
#include "run/RunFixture.h"
#include "support/MovedClock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QThread>

#include <atomic>

using namespace cantrel;
using namespace cantrel::test;

namespace {

QString timeText(const QDateTime& t) {
    return t.time().toString(QStringLiteral("HH:mm:ss"));
}

// An opener that takes its time, as a player starting up does.
class SlowOpener final : public MediaOpener {
  public:
    explicit SlowOpener(int ms) : ms_(ms) {}
    bool open(const QString&, QString* = nullptr) override {
        QThread::msleep(ulong(ms_));
        return true;
    }

  private:
    int ms_;
};

} // namespace

class TestRunRealTime : public QObject {
    Q_OBJECT
  private slots:
    void runTimerDrivesTheTick();
    void runAdvanceIsARealWaitFromTheDueInstant();
    void messageBoxLeftOpenWhileRowsFire();
    void slowOpenerHoldsNoOtherRow();
};

void TestRunRealTime::runTimerDrivesTheTick() {
    RunFixture f;
    SystemClock clock;
    f.start(nullptr, &clock);
    f.sleeps->openForGood();
    const QDateTime now = nowAwayFromMidnight();
    const QString day = f.writeDay("day.24h", {{timeText(now.addSecs(2)), "3", "", ""},
                                               {timeText(now.addSecs(3)), "4", "", ""}});
    for (int d = 1; d <= 31; ++d)
        f.setCalendar(d, day);

    f.form->runButton->click();
    QVERIFY(f.inRunMode());
    // Nobody calls the tick here: the run timer does, on the real clock.
    QTRY_COMPARE_WITH_TIMEOUT(f.pulses, (QList<int>{3, 4}), 8000);
    QTRY_COMPARE(f.dayMarks(), (QStringList{"+", "+"}));
    QTest::qWait(1200);
    QCOMPARE(f.pulses, (QList<int>{3, 4}));
    QVERIFY(f.inRunMode());
}

void TestRunRealTime::runAdvanceIsARealWaitFromTheDueInstant() {
    const int openerMs = 1500;
    SlowOpener slow(openerMs);
    RunFixture f;
    f.start(&slow);
    f.form->runEngine()->link()->setSleepHook({});
    QElapsedTimer sinceClick;
    QList<qint64> pulseAt;
    f.form->runEngine()->setPulseHook([&](int) { pulseAt.append(sinceClick.elapsed()); });
    f.write("clip.mp3", "media");
    MainWindow& w = *f.form;

    // A quick open: the pulse comes a whole second after the row was started.
    w.runEngine()->setRunAdvance(1);
    w.dayGrid->setRowCells(1, {"", "12:00:00", "2", "", ""});
    sinceClick.start();
    w.executeButton->click();
    QTRY_COMPARE(f.dayMarks(), QStringList{"+"});
    QCOMPARE(pulseAt.size(), 1);
    QVERIFY2(pulseAt[0] >= 995, qPrintable(QString::number(pulseAt[0])));
    QVERIFY2(pulseAt[0] < 1000 + openerMs, qPrintable(QString::number(pulseAt[0])));

    // A slow opener: the wait counts from the row's start, so the pulse is
    // not pushed back by the time the open took.
    w.runEngine()->setRunAdvance(2);
    w.dayGrid->setRowCells(1, {"", "12:00:00", "2", "", f.path("clip.mp3")});
    sinceClick.start();
    w.executeButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(pulseAt.size(), 2, 6000);
    QVERIFY2(pulseAt[1] >= 1995, qPrintable(QString::number(pulseAt[1])));
    QVERIFY2(pulseAt[1] < 2000 + openerMs - 500, qPrintable(QString::number(pulseAt[1])));
}

// A failure box stays open for seconds while Run mode goes on: the run timer
// keeps ticking under it, and every later row fires once, on its second.
void TestRunRealTime::messageBoxLeftOpenWhileRowsFire() {
    RunFixture f;
    SystemClock clock;
    QtPrompter boxes;
    f.start(nullptr, &clock, &boxes);
    f.sleeps->openForGood();
    f.opener.succeed = false;
    QList<bool> boxOpenAtPulse;
    f.form->runEngine()->setPulseHook([&](int output) {
        f.pulses.append(output);
        boxOpenAtPulse.append(QApplication::activeModalWidget() != nullptr);
    });
    const QDateTime now = nowAwayFromMidnight();
    const QString day =
        f.writeDay("day.24h", {{timeText(now.addSecs(1)), "1", "", f.path("missing.mp3")},
                               {timeText(now.addSecs(2)), "5", "", ""},
                               {timeText(now.addSecs(3)), "6", "", ""}});
    for (int d = 1; d <= 31; ++d)
        f.setCalendar(d, day);

    std::atomic<int> boxesSeen{0};
    QStringList boxTexts;
    QTimer watcher;
    watcher.setInterval(100);
    QElapsedTimer open;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (!open.isValid()) {
            ++boxesSeen;
            boxTexts << box->text();
            open.start();
        }
        // Left open well past the rows that follow.
        if (open.elapsed() > 3500) {
            open.invalidate();
            box->accept();
        }
    });
    watcher.start();

    f.form->runButton->click();
    QVERIFY(f.inRunMode());
    QTRY_COMPARE_WITH_TIMEOUT(f.pulses, (QList<int>{5, 6}), 10000);
    QCOMPARE(boxOpenAtPulse, (QList<bool>{true, true}));
    QCOMPARE(f.dayMarks(), (QStringList{"!", "+", "+"}));
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 8000);
    QTest::qWait(1000);
    QCOMPARE(f.pulses, (QList<int>{5, 6}));
    QCOMPARE(boxesSeen.load(), 1);
    QCOMPARE(boxTexts, QStringList{"Can't execute file"});
    QVERIFY(f.inRunMode());
}

// A player that takes 1.8 s to give its verdict (or stays in the
// foreground), with no run advance: its row's output still switches at the
// start of its second, and so does the row after it, in the next second or
// in the same one. A row without an output waits for the whole verdict, and
// the row after it does not. On the desktop's real opener, started as a
// program.
void TestRunRealTime::slowOpenerHoldsNoOtherRow() {
    RunFixture f;
    const QString opener = f.path("slow-opener");
    f.write("slow-opener", "#!/bin/sh\nsleep 1.8\n");
    QVERIFY(QFile::setPermissions(opener, QFile::ReadOwner | QFile::ExeOwner));
    f.write("slow.mp3", "media");
    // Read at each open.
    qputenv("CANTREL_OPENER", opener.toLocal8Bit());
    const struct OpenerNamed {
        ~OpenerNamed() { qunsetenv("CANTREL_OPENER"); }
    } named;
    DesktopMediaOpener desktop;
    SystemClock clock;
    f.start(&desktop, &clock);
    f.form->runEngine()->link()->setSleepHook({});
    QList<std::pair<int, QTime>> pulses;
    f.form->runEngine()->setPulseHook(
        [&](int output) { pulses.append({output, QTime::currentTime()}); });
    const QDateTime now = nowAwayFromMidnight();
    const QTime due = now.addSecs(2).time();
    const QTime first(due.hour(), due.minute(), due.second());
    const QString slow = f.path("slow.mp3");
    const QString day = f.writeDay("day.24h", {{timeText(now.addSecs(2)), "2", "A", slow},
                                               {timeText(now.addSecs(3)), "3", "B", ""},
                                               {timeText(now.addSecs(4)), "4", "C", slow},
                                               {timeText(now.addSecs(4)), "5", "D", ""},
                                               {timeText(now.addSecs(5)), "0", "E", slow},
                                               {timeText(now.addSecs(5)), "6", "F", ""}});
    for (int d = 1; d <= 31; ++d)
        f.setCalendar(d, day);

    f.form->runButton->click();
    QVERIFY(f.inRunMode());
    QTRY_COMPARE_WITH_TIMEOUT(pulses.size(), 6, 10000);
    const QList<int> dueAfterFirst{0, 1, 2, 2, 3};
    for (int i = 0; i < 5; ++i) {
        const QString seen = QStringLiteral("output %1 at %2")
                                 .arg(pulses[i].first)
                                 .arg(pulses[i].second.toString("HH:mm:ss.zzz"));
        QCOMPARE(pulses[i].first, i + 2);
        // Within the first part of its own second, not after the slow open.
        const int lateMs = first.addSecs(dueAfterFirst[i]).msecsTo(pulses[i].second);
        QVERIFY2(lateMs >= 0 && lateMs < 400, qPrintable(seen));
    }
    QCOMPARE(pulses[5].first, 0);
    QVERIFY2(first.addSecs(3).msecsTo(pulses[5].second) >= 1700,
             "the row without an output did not wait for its opener's verdict");
    QTRY_COMPARE_WITH_TIMEOUT(f.dayMarks(), (QStringList{"+", "+", "+", "+", "+", "+"}), 5000);
}

QTEST_MAIN(TestRunRealTime)
#include "test_run_real_time.moc"
