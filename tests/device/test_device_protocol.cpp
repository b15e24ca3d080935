/*
 * Table-driven checks of the protocol's pure functions: request bytes and their checksum, what
 * decodeReply makes of a reply, the parallel pulse byte for an output, and the connection label
 * texts. Most tests pair a _data slot, which fills named columns, with a slot of the same name
 * that fetches one row and compares; QtTest runs that slot once per row. The reply helper builds
 * synthetic device answers of any length, so a row can vary the code byte, the length and the two
 * digits.
 */
#include "device/DeviceProtocol.h"

#include <QtTest>

using namespace cantrel;

// Needed so addColumn and QFETCH can carry std::optional<int> through QtTest's data table.
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

// FE, then bytes 1..count-1 as spaces with the two digits at offsets 25 and 26.
QByteArray reply(char code, int count, const char* digits = "07") {
    QByteArray bytes(count, ' ');
    bytes[0] = code;
    // Short replies get no digits; without this guard a count of 1 ("FE alone") would write past
    // the end of the array.
    if (count > 26) {
        bytes[25] = digits[0];
        bytes[26] = digits[1];
    }
    return bytes;
}

} // namespace

class TestDeviceProtocol : public QObject {
    Q_OBJECT

  private slots:
    void request_data() {
        QTest::addColumn<int>("deviceId");
        QTest::addColumn<int>("output");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("device 0 status") << 0 << 0 << QByteArray("\xFD\x00\x00\x06", 4);
        QTest::newRow("device 0 output 1") << 0 << 1 << QByteArray("\xFD\x00\x01\x05", 4);
        QTest::newRow("device 5 output 3") << 5 << 3 << QByteArray("\xFD\x05\x03\x7E", 4);
        QTest::newRow("device 127 output 16") << 127 << 16 << QByteArray("\xFD\x7F\x10\x77", 4);
        QTest::newRow("device 0 output 7") << 0 << 7 << QByteArray("\xFD\x00\x07\x7F", 4);
        // Only the low byte of each argument is expected in the request: 0x105 and 0x203 must give
        // the same bytes as device 5, output 3.
        QTest::newRow("only low bytes count")
            << 0x105 << 0x203 << QByteArray("\xFD\x05\x03\x7E", 4);
    }
    void request() {
        QFETCH(int, deviceId);
        QFETCH(int, output);
        QFETCH(QByteArray, bytes);
        QCOMPARE(buildRequest(deviceId, output), bytes);
        // Checks that the last byte of each expected request is ComputeChecksum over its first
        // three bytes, so the table and the checksum code must agree.
        QCOMPARE(ComputeChecksum(reinterpret_cast<const quint8*>(bytes.constData()), 3),
                 static_cast<quint8>(bytes[3]));
    }

    void replyMeaning_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("output");
        QTest::addColumn<QString>("linkText");
        QTest::addColumn<std::optional<int>>("reported");
        const std::optional<int> none;
        // Counts 51 and 50 report the digits, but 49 does not, so a report needs a reply of at
        // least 50 bytes. Only output 0, or any value whose low byte is 0 (such as 256), asks for
        // a report.
        QTest::newRow("FE+50 after status")
            << reply('\xFE', 51) << 0 << "Link OK" << std::optional(7);
        QTest::newRow("FE+49 after status")
            << reply('\xFE', 50) << 0 << "Link OK" << std::optional(7);
        QTest::newRow("FE+48 too short") << reply('\xFE', 49) << 0 << "Link OK" << none;
        QTest::newRow("FE alone") << reply('\xFE', 1) << 0 << "Link OK" << none;
        QTest::newRow("after output request") << reply('\xFE', 51) << 3 << "Link OK" << none;
        QTest::newRow("output 256 is a status request")
            << reply('\xFE', 51) << 256 << "Link OK" << std::optional(7);
        QTest::newRow("digits 16")
            << reply('\xFE', 51, "16") << 0 << "Link OK" << std::optional(16);
        // Reported as read; the link ignores what names no radio button.
        QTest::newRow("digits 00") << reply('\xFE', 51, "00") << 0 << "Link OK" << std::optional(0);
        QTest::newRow("digits 17")
            << reply('\xFE', 51, "17") << 0 << "Link OK" << std::optional(17);
        QTest::newRow("digits 19")
            << reply('\xFE', 51, "19") << 0 << "Link OK" << std::optional(19);
        // A tens digit above 1 or a units character that is not a digit gives no report, while 00,
        // 17 and 19 are reported.
        QTest::newRow("tens digit 2") << reply('\xFE', 51, "20") << 0 << "Link OK" << none;
        QTest::newRow("units not a digit") << reply('\xFE', 51, "1:") << 0 << "Link OK" << none;
        QTest::newRow("F9") << reply('\xF9', 51) << 0 << "Link OK" << none;
        QTest::newRow("echo of the request")
            << QByteArray("\xFD\x00\x00\x06", 4) << 0 << "Link error" << none;
        QTest::newRow("other code") << reply('\x00', 51) << 0 << "Link error" << none;
        QTest::newRow("nothing") << QByteArray() << 0 << "No link" << none;
    }
    void replyMeaning() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, output);
        QFETCH(QString, linkText);
        QFETCH(std::optional<int>, reported);
        const ReplyMeaning meaning = decodeReply(bytes, output);
        QCOMPARE(meaning.linkText, linkText);
        QCOMPARE(meaning.reportedOutput, reported);
    }

    // Only FE and F9 confirm a request; anything else is said as it came.
    void unconfirmedReply_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("unconfirmed");
        QTest::newRow("FE") << reply('\xFE', 51) << QString();
        QTest::newRow("FE alone") << reply('\xFE', 1) << QString();
        QTest::newRow("F9") << reply('\xF9', 51) << QString();
        QTest::newRow("nothing") << QByteArray() << "no reply";
        // A reply that is neither FE nor F9 is echoed as hex; past eight bytes it is cut with
        // "...", as the nine-byte row shows.
        QTest::newRow("echo") << QByteArray("\xFD\x00\x03\x7B", 4)
                              << "a reply that does not read (FD 00 03 7B)";
        QTest::newRow("nine bytes") << QByteArray("\x3C\x01\x02\x03\x04\x05\x06\xA7\xFF", 9)
                                    << "a reply that does not read (3C 01 02 03 04 05 06 A7 ...)";
    }
    void unconfirmedReply() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, unconfirmed);
        // Output 3 is not a status request, so these rows test only whether the reply confirms.
        const ReplyMeaning meaning = decodeReply(bytes, 3);
        QCOMPARE(meaning.unconfirmed, unconfirmed);
        // The reply counts as acknowledged exactly when it produces no unconfirmed text.
        QCOMPARE(meaning.acknowledged, unconfirmed.isEmpty());
    }

    void pulseByte_data() {
        QTest::addColumn<int>("output");
        QTest::addColumn<int>("byte"); // -1: no pulse
        // The rows expect a byte for outputs 1 to 8, repeating every 32 (33 behaves like 1 and 40
        // like 8), and FF for 9 to 32. Only the low byte matters, so 256 behaves like 0 and 259
        // like 3.
        QTest::newRow("0") << 0 << -1;
        QTest::newRow("1") << 1 << 0xFE;
        QTest::newRow("2") << 2 << 0xFD;
        QTest::newRow("3") << 3 << 0xFB;
        QTest::newRow("8") << 8 << 0x7F;
        QTest::newRow("9") << 9 << 0xFF;
        QTest::newRow("12") << 12 << 0xFF;
        QTest::newRow("32") << 32 << 0xFF;
        QTest::newRow("33") << 33 << 0xFE;
        QTest::newRow("35") << 35 << 0xFB;
        QTest::newRow("40") << 40 << 0x7F;
        QTest::newRow("41") << 41 << 0xFF;
        QTest::newRow("231 as 7") << 231 << 0xBF;
        QTest::newRow("255") << 255 << 0xFF;
        QTest::newRow("256 is 0") << 256 << -1;
        QTest::newRow("259 is 3") << 259 << 0xFB;
    }
    void pulseByte() {
        QFETCH(int, output);
        QFETCH(int, byte);
        const std::optional<quint8> pulse = parallelPulseByte(output);
        QCOMPARE(pulse.has_value(), byte >= 0);
        if (pulse) {
            QCOMPARE(int(*pulse), byte);
        }
    }

    void connectionTexts() {
        // 888 is 0x378 and 632 is 0x278, so the port address is expected to appear in hex after
        // "LPT".
        QCOMPARE(parallelConnectionText(888), QString("Connection: LPT378"));
        QCOMPARE(parallelConnectionText(632), QString("Connection: LPT278"));
        QCOMPARE(serialConnectionText(2, 5), QString("Connection: COM2   Device ID: 5"));
        QCOMPARE(serialConnectionText(12, 127), QString("Connection: COM12   Device ID: 127"));
    }
};

// Runs with a QCoreApplication, since no widgets are needed.
QTEST_GUILESS_MAIN(TestDeviceProtocol)
#include "test_device_protocol.moc"
