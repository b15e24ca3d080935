// The communication setup dialog driven through its widgets while it runs
// modally, and what OK applies to the main window.
#include "run/RunEngine.h"
#include "device/ConnectionDialog.h"
#include "device/UpDown.h"
#include "device/OutputMapDialog.h"
#include "support/FakeComPort.h"
#include "support/ModbusSim.h"
#include "support/MainWindowFixture.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace cantrel;
using namespace cantrel::test;

namespace {

// Each test builds its own main window through the fixture. A failed start() aborts the whole run
// with qFatal, since no check here could go on without a form.
struct Setup : MainWindowFixture {
    ConnectionDialog* dlg = nullptr;
    Setup() {
        if (!start())
            qFatal("start-up failed");
        // The dialog the window itself owns, so the one being driven is the one
        // runConnectionDialog shows.
        dlg = form->connectionDialog;
    }

    // Runs the dialog; `act` works on it while it is open. If the dialog is
    // still open afterwards it is cancelled. Returns runConnectionDialog's result.
    int run(const std::function<void()>& act) {
        // A zero-delay single shot only fires once the modal loop inside runConnectionDialog is
        // spinning, so act runs with the dialog open. The lambda holds a copy of act, not the
        // caller's reference.
        QTimer::singleShot(0, dlg, [this, act] {
            act();
            // If act left the dialog open, for example after OK refused bad input, Cancel closes
            // it so runConnectionDialog returns and the test cannot block forever.
            if (dlg->isVisible())
                QTest::mouseClick(dlg->cancelButton, Qt::LeftButton);
        });
        // Returns only after the dialog has closed. Going by the checks below, that is the chosen
        // port index after OK and -1 after Cancel or Escape.
        return form->runConnectionDialog();
    }

    // Clears the field with select-all and one Backspace, then types the text key by key. Handlers
    // therefore see keyboard input, unlike setText, which bypasses key events.
    void typeInto(QLineEdit* edit, const QString& text) {
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
};

} // namespace

class TestSetupDialog : public QObject {
    Q_OBJECT
private slots:
    void layoutAndTabOrder();
    void fieldsFollowThePort();
    void checksOnOk_data();
    void checksOnOk();
    void okAppliesDeviceIdBeforeConnection();
    void failedConnectionStillStoresNumbers();
    void cancelAndEscapeChangeNothing();
    void upDownsStepWithinTheirRange();
    void portBeyondCom4KeepsItsOwnEntry();
    void comEntryShowsItsDevice();
    void networkEntryTakesTheMapOfOutputs();
    void outputMapRowsAreSavedAndTested();
};

void TestSetupDialog::layoutAndTabOrder() {
    Setup s;
    ConnectionDialog& d = *s.dlg;
    QCOMPARE(d.windowTitle(), QStringLiteral("Comunication Setup Dialog"));
    QCOMPARE(d.size(), QSize(314, 212));
    QStringList items;
    for (int i = 0; i < d.portList->count(); ++i)
        items << d.portList->itemText(i);
    // Index order used throughout: 0 LPT378, 1 LPT278, 2 to 5 COM1 to COM4, 6 Network. So 3 is
    // COM2 and 4 is COM3 in the tests below.
    QCOMPARE(items, (QStringList{"LPT378", "LPT278", "COM1", "COM2", "COM3", "COM4", "Network"}));
    QVERIFY(!d.portList->isEditable());
    QCOMPARE(d.portLabel->text(), QStringLiteral("Port"));
    QCOMPARE(d.deviceIdLabel->text(), QStringLiteral("Device ID"));
    QCOMPARE(d.runAdvanceLabel->text(), QStringLiteral("Run advance (sec)"));
    QCOMPARE(d.portList->geometry(), QRect(16, 32, 145, 21));
    QCOMPARE(d.deviceIdEdit->geometry(), QRect(16, 80, 121, 21));
    // Each up-down sits flush against its edit: the edit's x of 16 plus its width of 121 gives the
    // up-down's x of 137.
    QCOMPARE(d.deviceIdUpDown->geometry(), QRect(137, 80, 16, 21));
    QCOMPARE(d.runAdvanceEdit->geometry(), QRect(16, 128, 121, 21));
    QCOMPARE(d.runAdvanceUpDown->geometry(), QRect(137, 128, 16, 21));
    QCOMPARE(d.okButton->geometry(), QRect(79, 180, 75, 25));
    QCOMPARE(d.cancelButton->geometry(), QRect(159, 180, 75, 25));
    QCOMPARE(d.outputsButton->geometry(), QRect(176, 128, 121, 25));
    QCOMPARE(d.outputsButton->text(), QStringLiteral("Outputs..."));
    QCOMPARE(d.okButton->text(), QStringLiteral("OK"));
    QCOMPARE(d.cancelButton->text(), QStringLiteral("Cancel"));
    QVERIFY(d.okButton->isDefault());

    // Walks the focus chain from OK, skipping widgets without tab focus such as labels, to record
    // eight stops in Tab order. The do-while always moves at least once, so no widget is counted
    // twice in a row.
    QList<QWidget*> order;
    QWidget* w = d.okButton;
    for (int i = 0; i < 8; ++i) {
        order << w;
        do
            w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus));
    }
    QCOMPARE(order, (QList<QWidget*>{d.okButton, d.cancelButton, d.portList, d.deviceIdEdit,
                                      d.deviceIdUpDown, d.runAdvanceEdit, d.runAdvanceUpDown,
                                      d.outputsButton}));
}

void TestSetupDialog::fieldsFollowThePort() {
    Setup s;
    // Set before run so the dialog loads them when it opens: the edits show "9" and "15".
    s.form->device().deviceId = 9;
    s.form->runEngine()->setRunAdvance(15);
    s.run([&] {
        ConnectionDialog& d = *s.dlg;
        QCOMPARE(d.portList->currentIndex(), 0);
        QCOMPARE(d.deviceIdEdit->text(), QStringLiteral("9"));
        QCOMPARE(d.runAdvanceEdit->text(), QStringLiteral("15"));
        // Device ID applies only to COM entries. It is disabled on index 0 (LPT378), enabled on
        // index 3 (COM2), and disabled again on index 1.
        QVERIFY(!d.deviceIdEdit->isEnabled() && !d.deviceIdUpDown->isEnabled());
        d.portList->setCurrentIndex(3);
        QVERIFY(d.deviceIdEdit->isEnabled() && d.deviceIdUpDown->isEnabled());
        d.portList->setCurrentIndex(1);
        QVERIFY(!d.deviceIdEdit->isEnabled());
    });
}

// Columns: port index, device ID text, run advance text, and the expected prompt texts in order.
// From the rows, run advance 0 to 3599 passes while 3600 and -1 fail, and device ID 0 to 127
// passes while 128 fails.
void TestSetupDialog::checksOnOk_data() {
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("deviceId");
    QTest::addColumn<QString>("runAdvance");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("12a") << 2 << "12a" << "5000" << QStringList{"Incorrect number"};
    QTest::newRow("empty") << 2 << "" << "0" << QStringList{"Incorrect number"};
    QTest::newRow("3600") << 2 << "0" << "3600" << QStringList{"Incorrect run advance"};
    // When both fields are wrong, the run advance message comes before the device ID one.
    QTest::newRow("both wrong") << 2 << "128" << "-1"
                                << QStringList{"Incorrect run advance", "Incorrect device ID"};
    // Device ID is checked even on a parallel entry, where its edit is disabled: 200 is refused
    // with LPT278 selected.
    QTest::newRow("200 with LPT278") << 1 << "200" << "0" << QStringList{"Incorrect device ID"};
    QTest::newRow("3599 and 127") << 0 << "127" << "3599" << QStringList{};
    QTest::newRow("zeros") << 0 << "0" << "0" << QStringList{};
}

void TestSetupDialog::checksOnOk() {
    QFETCH(int, port);
    QFETCH(QString, deviceId);
    QFETCH(QString, runAdvance);
    QFETCH(QStringList, messages);
    Setup s;
    bool closedByOk = false;
    const int result = s.run([&] {
        ConnectionDialog& d = *s.dlg;
        d.portList->setCurrentIndex(port);
        // setText rather than typing, because on ports 0 and 1 the edit is disabled and would
        // ignore keys.
        d.deviceIdEdit->setText(deviceId);
        s.typeInto(d.runAdvanceEdit, runAdvance);
        // Return in the edit presses the default button, which layoutAndTabOrder shows is OK.
        QTest::keyClick(d.runAdvanceEdit, Qt::Key_Return);
        // Read inside act, before run's cleanup can cancel a dialog that stayed open.
        closedByOk = !d.isVisible();
    });
    QCOMPARE(s.prompter.takeTexts(), messages);
    QCOMPARE(closedByOk, messages.isEmpty());
    // An accepted dialog returns the chosen port index. A refused one stays open, is cancelled by
    // run, and gives -1.
    QCOMPARE(result, messages.isEmpty() ? port : -1);
    if (messages.isEmpty()) {
        QCOMPARE(s.form->runEngine()->runAdvance(), runAdvance.toInt());
        QCOMPARE(s.form->device().deviceId, deviceId.toInt());
    }
}

void TestSetupDialog::okAppliesDeviceIdBeforeConnection() {
    // The fake makes COM2 openable for the connection attempt OK makes on index 3.
    FakeComPort com2(2);
    Setup s;
    s.run([&] {
        s.dlg->portList->setCurrentIndex(3);
        s.typeInto(s.dlg->deviceIdEdit, "77");
        QTest::mouseClick(s.dlg->okButton, Qt::LeftButton);
    });
    // The panel shows ID 77, so the typed ID was in force when the connection was made and
    // reported.
    QCOMPARE(s.form->connectionPanel->text(), QStringLiteral("Connection: COM2   Device ID: 77"));
    QCOMPARE(s.form->device().connectionIndex(), 3);
}

void TestSetupDialog::failedConnectionStillStoresNumbers() {
    Setup s;
    // LPT278 is in force beforehand. COM3 has no fake port, so the attempt on index 4 fails.
    s.form->device().setConnection(1);
    s.run([&] {
        s.dlg->portList->setCurrentIndex(4); // COM3, which is not there
        s.typeInto(s.dlg->deviceIdEdit, "12");
        s.typeInto(s.dlg->runAdvanceEdit, "30");
        QTest::mouseClick(s.dlg->okButton, Qt::LeftButton);
    });
    QCOMPARE(s.prompter.takeTexts(), QStringList{"Can't open port"});
    QCOMPARE(s.form->connectionPanel->text(), QStringLiteral("Connection: LPT278 (no port)"));
    // The failed open leaves the earlier connection, index 1, in place.
    QCOMPARE(s.form->device().connectionIndex(), 1);
    // The connection in force is what the settings keep: a port that did not
    // open would leave the next start without a device.
    QCOMPARE(s.form->device().askedConnection(), 1);
    // Device ID and run advance are stored even though the port did not open.
    QCOMPARE(s.form->device().deviceId, 12);
    QCOMPARE(s.form->runEngine()->runAdvance(), 30);
    // A connection that is taken is the one kept.
    s.run([&] {
        s.dlg->portList->setCurrentIndex(0);
        QTest::mouseClick(s.dlg->okButton, Qt::LeftButton);
    });
    // After a successful open, both the connection in force and the one kept for settings move to
    // index 0.
    QCOMPARE(s.form->device().connectionIndex(), 0);
    QCOMPARE(s.form->device().askedConnection(), 0);
}

void TestSetupDialog::cancelAndEscapeChangeNothing() {
    Setup s;
    for (bool escape : {false, true}) {
        const int result = s.run([&] {
            // Invalid entries (999, "x") bring no prompt on Cancel or Escape, since the checks
            // only run on OK.
            s.dlg->portList->setCurrentIndex(1);
            s.typeInto(s.dlg->deviceIdEdit, "999");
            s.typeInto(s.dlg->runAdvanceEdit, "x");
            if (escape)
                QTest::keyClick(s.dlg, Qt::Key_Escape);
            else
                QTest::mouseClick(s.dlg->cancelButton, Qt::LeftButton);
        });
        QCOMPARE(result, -1);
        QVERIFY(s.prompter.takeShown().isEmpty());
        // Nothing was applied: the fresh fixture has no connection.
        QCOMPARE(s.form->connectionPanel->text(), QStringLiteral("Connection: None"));
    }
    // Reopening shows the stored values again.
    s.run([&] {
        // The fixture's defaults: ID 0, run advance 0, first entry.
        QCOMPARE(s.dlg->deviceIdEdit->text(), QStringLiteral("0"));
        QCOMPARE(s.dlg->runAdvanceEdit->text(), QStringLiteral("0"));
        QCOMPARE(s.dlg->portList->currentIndex(), 0);
    });
}

void TestSetupDialog::upDownsStepWithinTheirRange() {
    Setup s;
    s.form->runEngine()->setRunAdvance(3599);
    const int result = s.run([&] {
        ConnectionDialog& d = *s.dlg;
        // The up-down's two arrow buttons. The up one is picked by its arrow type rather than by
        // child order.
        auto arrows = d.runAdvanceUpDown->findChildren<QToolButton*>();
        QCOMPARE(arrows.size(), 2);
        QToolButton* up = arrows[0]->arrowType() == Qt::UpArrow ? arrows[0] : arrows[1];
        QTest::mouseClick(up, Qt::LeftButton);
        // 3599 steps up to 3600, and the next click stays at 3600. The arrows reach one past what
        // OK accepts, so OK then refuses 3600.
        QCOMPARE(d.runAdvanceEdit->text(), QStringLiteral("3600"));
        QTest::mouseClick(up, Qt::LeftButton);
        QCOMPARE(d.runAdvanceEdit->text(), QStringLiteral("3600"));
        QTest::mouseClick(d.okButton, Qt::LeftButton);
        QCOMPARE(s.prompter.takeTexts(), QStringList{"Incorrect run advance"});
        // The Down key in the edit steps it too, back to an acceptable 3599.
        QTest::keyClick(d.runAdvanceEdit, Qt::Key_Down);
        QCOMPARE(d.runAdvanceEdit->text(), QStringLiteral("3599"));

        // COM1 enables the device ID edit so its keys take effect. Down at 0 stays 0, and two Ups
        // from 126 stop at 127.
        d.portList->setCurrentIndex(2);
        d.deviceIdEdit->setText(QStringLiteral("0"));
        QTest::keyClick(d.deviceIdEdit, Qt::Key_Down);
        QCOMPARE(d.deviceIdEdit->text(), QStringLiteral("0"));
        d.deviceIdEdit->setText(QStringLiteral("126"));
        QTest::keyClick(d.deviceIdEdit, Qt::Key_Up);
        QTest::keyClick(d.deviceIdEdit, Qt::Key_Up);
        QCOMPARE(d.deviceIdEdit->text(), QStringLiteral("127"));
        // Back to index 0 before OK, which is why the result checked below is 0.
        d.portList->setCurrentIndex(0);
        QTest::mouseClick(d.okButton, Qt::LeftButton);
    });
    QCOMPARE(result, 0);
    QCOMPARE(s.form->runEngine()->runAdvance(), 3599);
    QCOMPARE(s.form->device().deviceId, 127);
}

void TestSetupDialog::portBeyondCom4KeepsItsOwnEntry() {
    // COM7 is made openable. Following the list's layout, COM n has index n + 1, so COM7 is
    // connection 8.
    FakeComPort com7(7);
    Setup s;
    s.form->device().setConnection(8);
    QCOMPARE(s.form->connectionPanel->text(), QStringLiteral("Connection: COM7   Device ID: 0"));
    const int result = s.run([&] {
        // COM7 is beyond the fixed entries, so the dialog lists it as an entry of its own,
        // selected, with device ID enabled as for any COM port.
        QCOMPARE(s.dlg->portList->currentText(), QStringLiteral("COM7"));
        QVERIFY(s.dlg->deviceIdEdit->isEnabled());
        QTest::mouseClick(s.dlg->okButton, Qt::LeftButton);
    });
    QCOMPARE(result, 8);
    QCOMPARE(s.form->device().connectionIndex(), 8);
    // Choosing a listed port drops the extra entry at the next opening.
    s.run([&] {
        s.dlg->portList->setCurrentIndex(0);
        QTest::mouseClick(s.dlg->okButton, Qt::LeftButton);
    });
    // After choosing a listed port, the next opening shows only the seven fixed entries.
    s.run([&] { QCOMPARE(s.dlg->portList->count(), 7); });
}

// The selected COM entry's device and whether the system has it; the
// environment names the devices here, as a ports file or a USB adapter would.
void TestSetupDialog::comEntryShowsItsDevice() {
    Setup s;
    // An empty file stands for an existing device node, so COM1's mapping reports present.
    s.write("ttyUSB9", "");
    qputenv("CANTREL_COM1", s.path("ttyUSB9").toLocal8Bit());
    qputenv("CANTREL_COM2", "/nonexistent/ttyUSB0");
    qputenv("CANTREL_COM7", "/nonexistent/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    s.run([&] {
        // Selects connection 8, the COM7 entry, whose path is too long for the label.
        s.dlg->showConnection(8);
        QLabel* label = s.dlg->portDeviceLabel;
        // A long name gives way in its middle and stays whole in the tooltip.
        const QString byId =
            QStringLiteral("/nonexistent/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
        QCOMPARE(label->toolTip(), byId);
        const QStringList lines = label->text().split(u'\n');
        QCOMPARE(lines.size(), 2);
        // The first line keeps the path's start and end around an ellipsis character and still
        // fits the label's width. The second line tells whether the path exists.
        QVERIFY2(lines[0].startsWith("/non") && lines[0].endsWith("port0") &&
                     lines[0].contains(QChar(0x2026)),
                 qPrintable(lines[0]));
        QVERIFY(label->fontMetrics().horizontalAdvance(lines[0]) <= label->width());
        QCOMPARE(lines[1], QStringLiteral("absent"));
        s.dlg->portList->setCurrentIndex(2);
        QCOMPARE(label->toolTip(), s.path("ttyUSB9"));
        QCOMPARE(label->text().section(u'\n', 1), QStringLiteral("present"));
        s.dlg->portList->setCurrentIndex(3);
        QCOMPARE(label->text(), QStringLiteral("/nonexistent/ttyUSB0\nabsent"));
        s.dlg->portList->setCurrentIndex(0);
        // A parallel entry has no device, so the label is empty.
        QCOMPARE(label->text(), QString());
    });
    // Cleared so later tests in the same process find no mapping.
    for (const char* name : {"CANTREL_COM1", "CANTREL_COM2", "CANTREL_COM7"})
        qunsetenv(name);
}

// Network: its outputs are the map's, counted beside the list; OK makes it
// the connection, which the settings keep as Port=-1.
void TestSetupDialog::networkEntryTakesTheMapOfOutputs() {
    Setup s;
    // Points config lookups into the fixture's folder, so the map is read from
    // config/cantrel/outputs.conf there.
    qputenv("XDG_CONFIG_HOME", s.path("config").toLocal8Bit());
    QDir().mkpath(s.path("config/cantrel"));
    const QByteArray map = "# bells\n1 modbus host=127.0.0.1 port=1 coil=0\n"
                           "2 http pulse=http://127.0.0.1:1/relay\n7 kettle on=1\n";
    s.write("config/cantrel/outputs.conf", map);
    QFile::setPermissions(s.path("config/cantrel/outputs.conf"),
                          QFile::ReadOwner | QFile::WriteOwner);
    s.run([&] {
        ConnectionDialog& d = *s.dlg;
        // The Outputs button is enabled only while Network is selected. Network, like LPT, leaves
        // device ID disabled.
        QVERIFY(!d.outputsButton->isEnabled());
        d.portList->setCurrentIndex(6);
        QVERIFY(d.outputsButton->isEnabled());
        QVERIFY(!d.deviceIdEdit->isEnabled());
        QCOMPARE(d.portDeviceLabel->text(),
                 QStringLiteral("outputs.conf: 2 outputs\n1 fault: see Outputs..."));
        QTest::mouseClick(d.okButton, Qt::LeftButton);
    });
    QCOMPARE(s.form->connectionPanel->text(), QStringLiteral("Connection: Network"));
    QCOMPARE(s.form->device().connectionIndex(), -1);
    QCOMPARE(s.form->device().askedConnection(), -1);
    // OK with Network still connects, then reports the map's faults once.
    QCOMPARE(s.prompter.takeTexts(), QStringList{"The output map has faults"});
    s.run([&] { QCOMPARE(s.dlg->portList->currentText(), QStringLiteral("Network")); });
    // Opening the dialog and pressing OK never rewrote the map: its bytes are unchanged.
    QCOMPARE(s.read("config/cantrel/outputs.conf"), map);
    qunsetenv("XDG_CONFIG_HOME");
}

// The rows as the file has them; Save refuses a faulty row and writes only
// the rows changed, privately; Test switches the row as it stands and shows
// what the relay answered.
void TestSetupDialog::outputMapRowsAreSavedAndTested() {
    Setup s;
    qputenv("XDG_CONFIG_HOME", s.path("config").toLocal8Bit());
    QDir().mkpath(s.path("config/cantrel"));
    // A local Modbus simulator, so row 3 can point at its port and Test gets real replies.
    ModbusSim sim;
    QVERIFY(sim.start());
    // CRLF endings and a double space, so the byte-for-byte check after saving shows untouched
    // rows keep their exact form.
    const QByteArray before = "# the bells\r\n2  http pulse=http://127.0.0.1:1/ring\r\n"
                              "5 modbus host=10.0.0.9 coil=x\r\n";
    s.write("config/cantrel/outputs.conf", before);
    QFile::setPermissions(s.path("config/cantrel/outputs.conf"),
                          QFile::ReadOwner | QFile::WriteOwner);

    OutputMapDialog d(s.prompter, nullptr);
    d.load();
    // Helpers take an output number; the table's rows are zero-based, so output n is row n - 1.
    const auto kind = [&](int output) {
        return static_cast<QComboBox*>(d.table->cellWidget(output - 1, OutputMapDialog::KindColumn));
    };
    const auto settings = [&](int output) {
        return d.table->item(output - 1, OutputMapDialog::SettingsColumn);
    };
    const auto answer = [&](int output) {
        return d.table->item(output - 1, OutputMapDialog::AnswerColumn)->text();
    };
    QCOMPARE(kind(2)->currentText(), QStringLiteral("http"));
    QCOMPARE(settings(2)->text(), QStringLiteral("pulse=http://127.0.0.1:1/ring"));
    QCOMPARE(kind(5)->currentText(), QStringLiteral("modbus"));
    QCOMPARE(settings(5)->text(), QStringLiteral("host=10.0.0.9 coil=x"));
    QVERIFY2(answer(5).startsWith("outputs.conf:3: "), qPrintable(answer(5)));
    // Output 1 is not in the file, so its kind is blank.
    QCOMPARE(kind(1)->currentText(), QString());

    // A row with a fault is refused, and nothing is written.
    kind(3)->setCurrentText(QStringLiteral("modbus"));
    settings(3)->setText(QStringLiteral("host=127.0.0.1 port=%1 coil=4").arg(sim.port));
    kind(4)->setCurrentText(QStringLiteral("mqtt"));
    settings(4)->setText(QStringLiteral("topic=bells/ring pulse=1"));
    QTest::mouseClick(d.saveButton, Qt::LeftButton);
    const QList<ScriptedPrompter::Shown> refused = s.prompter.takeShown();
    QCOMPARE(refused.size(), 1);
    QCOMPARE(refused[0].text, QStringLiteral("The outputs were not saved"));
    QVERIFY2(refused[0].detail.startsWith("Output 4: "), qPrintable(refused[0].detail));
    // The answer column of the refused row holds the same fault text as the prompt's detail, minus
    // the "Output 4: " prefix.
    QCOMPARE(answer(4), refused[0].detail.mid(QStringLiteral("Output 4: ").size()));
    QCOMPARE(s.read("config/cantrel/outputs.conf"), before);
    QVERIFY(!d.saved());

    // Without it, the new row goes at the end; the others keep their bytes.
    kind(4)->setCurrentIndex(0);
    QTest::mouseClick(d.saveButton, Qt::LeftButton);
    QVERIFY(s.prompter.takeShown().isEmpty());
    QVERIFY(d.saved());
    // Only the changed row is written: it is appended with the file's own CRLF ending, and rows 2
    // and 5, faulty or not, keep their bytes.
    QCOMPARE(s.read("config/cantrel/outputs.conf"),
             before + QStringLiteral("3 modbus host=127.0.0.1 port=%1 coil=4\r\n")
                          .arg(sim.port)
                          .toUtf8());
    // Owner read/write only. QFile reports the User flags alongside the Owner ones when the
    // current user owns the file.
    QCOMPARE(QFile::permissions(s.path("config/cantrel/outputs.conf")),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    // Row index 2 holds output 3's Test button.
    auto* test3 = static_cast<QPushButton*>(d.table->cellWidget(2, OutputMapDialog::TestColumn));
    QTest::mouseClick(test3, Qt::LeftButton);
    // The answer comes back asynchronously. A pulse writes coil 4 on and then off, both addressed
    // to unit 1.
    QTRY_COMPARE_WITH_TIMEOUT(answer(3), QStringLiteral("confirmed"), 10000);
    QCOMPARE(sim.writes(), (QStringList{"coil 4 on unit 1", "coil 4 off unit 1"}));

    // With the simulator in exception mode, the same Test ends without confirmation, and the
    // answer names the output and the relay's address.
    sim.setModes("exception");
    QTest::mouseClick(test3, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(answer(3).startsWith("No confirmation from the relay: output 3, "
                                                  "modbus 127.0.0.1:"),
                             10000);
    // Cleared so later tests in the same process read the default config location.
    qunsetenv("XDG_CONFIG_HOME");
}

QTEST_MAIN(TestSetupDialog)
#include "test_setup_dialog.moc"
