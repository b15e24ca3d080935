/*
 * Builds the four-byte request, reads a device reply into a link text, an acknowledgement and
 * possibly a reported selection, and derives the parallel data byte and the connection panel
 * texts, all without a port. buildRequest relies on ComputeChecksum over its first three bytes,
 * and decodeReply takes a selection only from a long reply to the status request (output 0).
 */
#include "device/DeviceProtocol.h"

#include <algorithm>

namespace cantrel {

// Example: FD 00 03 sums to 0x100, XOR 0x7B gives 0x17B, and the mask leaves 0x7B, so a checksum
// always lies in 0..0x7F.
quint8 ComputeChecksum(const quint8* bytes, int count) {
    unsigned sum = 0;
    for (int i = 0; i < count; ++i) {
        sum += bytes[i];
    }
    return static_cast<quint8>((sum ^ 0x7Bu) & 0x7Fu);
}

QByteArray buildRequest(qint32 deviceId, int output) {
    const quint8 bytes[RequestSize] = {RequestCode, static_cast<quint8>(deviceId & 0xFF),
                                       static_cast<quint8>(output & 0xFF), 0};
    QByteArray request(reinterpret_cast<const char*>(bytes), RequestSize);
    // The checksum covers the first three bytes only, so the zero placeholder in the fourth never
    // enters the sum.
    request[3] = static_cast<char>(ComputeChecksum(bytes, 3));
    return request;
}

ReplyMeaning decodeReply(QByteArrayView reply, int output) {
    if (reply.isEmpty()) {
        return {QStringLiteral("No link"), std::nullopt, false, QStringLiteral("no reply")};
    }
    const auto code = static_cast<quint8>(reply[0]);
    if (code == 0xF9) {
        return {QStringLiteral("Link OK"), std::nullopt, true, {}};
    }
    if (code != 0xFE) {
        constexpr qsizetype kShownBytes = 8;
        // A 12-byte reply shows its first 8 bytes in upper-case hex followed by " ...".
        const QByteArray shown = reply.first(std::min(reply.size(), kShownBytes)).toByteArray();
        return {QStringLiteral("Link error"), std::nullopt, false,
                QStringLiteral("a reply that does not read (%1%2)")
                    .arg(QString::fromLatin1(shown.toHex(' ').toUpper()),
                         reply.size() > kShownBytes ? QStringLiteral(" ...") : QString())};
    }
    // Only the answer to a status request reports the selection; an answer to
    // an output request may still describe the state before the switch.
    ReplyMeaning meaning{QStringLiteral("Link OK"), std::nullopt, true, {}};
    // Digits '1' and '2' at offsets 25 and 26 give 12. A tens digit above 1 or any non-digit
    // leaves reportedOutput unset.
    if (reply.size() >= 50 && (output & 0xFF) == 0) {
        const char tens = reply[25];
        const char units = reply[26];
        if ((tens == '0' || tens == '1') && units >= '0' && units <= '9') {
            meaning.reportedOutput = 10 * (tens - '0') + (units - '0');
        }
    }
    return meaning;
}

std::optional<quint8> parallelPulseByte(int output) {
    // Examples: output 3 gives 0xFF XOR 0x04 = 0xFB; 260 keeps low byte 4 and gives 0xF7; 33 wraps
    // to bit 0 and gives 0xFE; 10 gives 0xFF.
    const unsigned n = static_cast<unsigned>(output) & 0xFFu;
    if (n == 0) {
        return std::nullopt;
    }
    // The register has 8 lines: outputs 9..32 clear a bit above the byte and
    // move nothing, and the pattern repeats every 32.
    return static_cast<quint8>((0xFFu ^ (1u << ((n - 1) % 32))) & 0xFFu);
}

// Any address but 632, 888 included, is named LPT378.
QString parallelPortName(quint32 lptAddr) {
    return lptAddr == 632 ? QStringLiteral("LPT278") : QStringLiteral("LPT378");
}

QString parallelConnectionText(quint32 lptAddr, bool portPresent) {
    return QStringLiteral("Connection: ") + parallelPortName(lptAddr) +
           (portPresent ? QString() : QStringLiteral(" (no port)"));
}

QString serialConnectionText(quint32 comNumber, qint32 deviceId) {
    return QStringLiteral("Connection: COM") + QString::number(comNumber) +
           QStringLiteral("   Device ID: ") + QString::number(deviceId);
}

} // namespace cantrel
