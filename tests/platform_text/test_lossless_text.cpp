/*
 * Tests a lossless text codec: decodeLossless turns bytes into a QString, encodeLossless turns it
 * back, and readableLossless renders it for display. Valid UTF-8 decodes as ordinary text. Each
 * byte that is not part of a valid sequence becomes one character in U+DC80..U+DCFF, and
 * encodeLossless writes that character back as the same byte. The tests pin the round trip on
 * hand-picked and random input, the exact decoded characters, how other lone surrogates are
 * written, and the \xHH form the readable view gives kept bytes.
 */
#include "platform/LosslessText.h"

#include <QRandomGenerator>
#include <QTest>

using namespace cantrel;

// Each private slot runs as one test, and a slot with a _data partner runs once for each row that
// partner adds.
class TestLosslessText : public QObject {
    Q_OBJECT

  private slots:
    void roundTripKeepsBytes_data();
    void roundTripKeepsBytes();
    void decodes_data();
    void decodes();
    void loneSurrogateIsWrittenAsReplacement();
    void randomBytesRoundTrip();
    void randomValidTextIsPlainUtf8();
    void readableShowsKeptBytes_data();
    void readableShowsKeptBytes();
};

// The rows mix valid UTF-8 of every length with broken input: lone Latin-1 bytes, cut-off
// sequences, overlong forms, encoded surrogates, values past U+10FFFF and bytes that can never
// start a sequence.
void TestLosslessText::roundTripKeepsBytes_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("ascii") << QByteArray("12:00:00,3,\"a, b\",C:\\x.mp3");
    QTest::newRow("two-byte") << QByteArray("caf\xC3\xA9");
    QTest::newRow("three-byte") << QByteArray("\xE2\x82\xAC 5");
    QTest::newRow("four-byte") << QByteArray("\xF0\x9F\x8E\xB5 song");
    QTest::newRow("latin-1 e acute alone") << QByteArray("caf\xE9");
    QTest::newRow("latin-1 before ascii") << QByteArray("\xE9t\xE9");
    QTest::newRow("truncated three-byte") << QByteArray("a\xE2\x82");
    QTest::newRow("truncated then ascii") << QByteArray("\xE2\x82z");
    QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80");
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF");
    QTest::newRow("overlong three-byte") << QByteArray("\xE0\x80\xAF");
    QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80");
    QTest::newRow("stray continuation") << QByteArray("\x80\xBF");
    QTest::newRow("F5..FF") << QByteArray("\xF5\xFE\xFF");
    // The explicit length keeps both NUL bytes, which the one-argument constructor would stop at.
    QTest::newRow("NUL bytes") << QByteArray("a\0b\0", 4);
    QTest::newRow("escaped-looking text") << QByteArray("\xED\xB2\x80");
    // Forty ASCII bytes put the first bad byte at offset 40, past several eight-byte blocks of the
    // ASCII scan.
    QTest::newRow("long ascii then invalid")
        << QByteArray(40, 'x') + QByteArray("\x91quoted\x92") + QByteArray(17, 'y');
}

void TestLosslessText::roundTripKeepsBytes() {
    QFETCH(QByteArray, bytes);
    // Whatever decoding chose, encoding its result must give back exactly the input bytes.
    QCOMPARE(encodeLossless(decodeLossless(bytes)), bytes);
}

void TestLosslessText::decodes_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ascii") << QByteArray("abc") << QStringLiteral("abc");
    QTest::newRow("valid two-byte") << QByteArray("\xC3\xA9") << QString(QChar(0xE9));
    QTest::newRow("four-byte is a pair")
        << QByteArray("\xF0\x9F\x8E\xB5") << QString::fromUtf16(u"\U0001F3B5");
    // A byte outside any valid sequence becomes 0xDC00 plus its value, so 0xE9 gives U+DCE9.
    QTest::newRow("lone E9") << QByteArray("\xE9") << QString(QChar(0xDCE9));
    QTest::newRow("overlong each byte")
        << QByteArray("\xC0\xAF") << QString::fromUtf16(u"\xDCC0\xDCAF");
    QTest::newRow("truncated keeps the ascii after it")
        << QByteArray("\xE2\x82z") << QString::fromUtf16(u"\xDCE2\xDC82z");
    QTest::newRow("NUL is text") << QByteArray("\0", 1) << QString(QChar(0));
    // Past eight bytes the ASCII run is looked at eight at a time: a letter
    // above 0x7F in a block of eight must end the run there.
    QTest::newRow("non-ascii in the first eight and later ones")
        << QByteArray("Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln, 12:00:00 \xE9")
        << QString::fromUtf16(u"Gr\u00FC\u00DFe aus K\u00F6ln, 12:00:00 \xDCE9");
}

void TestLosslessText::decodes() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(decodeLossless(bytes), text);
}

void TestLosslessText::loneSurrogateIsWrittenAsReplacement() {
    // Only U+DC80..U+DCFF stand for bytes; other lone halves cannot be kept.
    QCOMPARE(encodeLossless(QString(QChar(0xD800))), QByteArray("\xEF\xBF\xBD"));
    QCOMPARE(encodeLossless(QString(QChar(0xDC7F))), QByteArray("\xEF\xBF\xBD"));
    // The last low half, alone, and a high half before it.
    QCOMPARE(encodeLossless(QString(QChar(0xDFFF))), QByteArray("\xEF\xBF\xBD"));
    // When paired, the same low half is part of a valid character and is written as four-byte
    // UTF-8, not replaced.
    QCOMPARE(encodeLossless(QString::fromUtf16(u"\xDBFF\xDFFF")), QByteArray("\xF4\x8F\xBF\xBF"));
}

void TestLosslessText::randomBytesRoundTrip() {
    // The fixed seed makes every run see the same 2000 byte strings, each 0 to 63 bytes long.
    QRandomGenerator random(24);
    for (int round = 0; round < 2000; ++round) {
        QByteArray bytes(random.bounded(64), Qt::Uninitialized);
        // Mostly high bytes, so that valid and broken sequences both occur.
        for (char& b : bytes)
            b = static_cast<char>(random.bounded(4) == 0 ? random.bounded(128)
                                                         : 128 + random.bounded(128));
        QCOMPARE(encodeLossless(decodeLossless(bytes)), bytes);
    }
}

void TestLosslessText::randomValidTextIsPlainUtf8() {
    QRandomGenerator random(31);
    for (int round = 0; round < 2000; ++round) {
        QString text;
        for (int k = random.bounded(32); k > 0; --k) {
            // Every length of sequence, surrogates excluded.
            static constexpr char32_t tops[] = {0x80, 0x800, 0xD800, 0x110000};
            // The chosen upper bound fixes the UTF-8 length: below 0x80 gives one byte, below
            // 0x800 two, below 0xD800 three, and below 0x110000 up to four.
            char32_t cp = random.bounded(tops[random.bounded(4)]);
            // A value in the surrogate block is moved up by 0x800, so 0xD900 becomes 0xE100 and
            // stays a scalar value below 0x110000.
            if (cp >= 0xD800 && cp < 0xE000)
                cp += 0x800;
            const char32_t one[] = {cp};
            text += QString::fromUcs4(one, 1);
        }
        const QByteArray utf8 = text.toUtf8();
        QCOMPARE(encodeLossless(text), utf8);
        QCOMPARE(decodeLossless(utf8), text);
    }
}

// For a person: a kept byte as \xHH, everything else as it was, a
// character beyond the first plane (a surrogate pair) included.
void TestLosslessText::readableShowsKeptBytes_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("readable");
    QTest::newRow("plain") << QByteArray("news.mp3") << "news.mp3";
    // The lone 0xE9 is shown as \xE9 in upper-case hex, while the valid two-byte letter on the
    // next row is shown as itself.
    QTest::newRow("Latin-1 byte") << QByteArray("m\xe9" "dia.mp3") << "m\\xE9dia.mp3";
    QTest::newRow("valid UTF-8") << QByteArray("m\xc3\xa9" "dia.mp3") << QString::fromUtf8("m\xc3\xa9" "dia.mp3");
    // The four-byte character stays as its surrogate pair, and only the trailing 0xFF is escaped.
    QTest::newRow("pair beside a byte")
        << QByteArray("\xf0\x9f\x94\x94\xff") << QString::fromUtf8("\xf0\x9f\x94\x94") + "\\xFF";
}

void TestLosslessText::readableShowsKeptBytes() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, readable);
    QCOMPARE(readableLossless(decodeLossless(bytes)), readable);
}

// Runs the slots with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestLosslessText)
#include "test_lossless_text.moc"
