#include "device/ParallelOutputs.h"

#include "device/DeviceProtocol.h"
#include "device/PortLibrary.h"
#include "platform/ProgramError.h"

#include <QThread>

namespace cantrel {

namespace {
// The port library says "/dev/parport0: No such file or directory"; the
// operator reads "LPT378 (/dev/parport0): No such file or directory", as for
// a serial port.
QString parallelDetail(quint32 address, const QString& problem) {
    const QString name = parallelPortName(address);
    const qsizetype colon = problem.indexOf(QLatin1String(": "));
    return colon > 0
               ? QStringLiteral("%1 (%2)%3").arg(name, problem.left(colon), problem.mid(colon))
               : name + QStringLiteral(": ") + problem;
}
} // namespace

ParallelOutputs::ParallelOutputs(PortLibrary& library, const OutputFields& fields,
                                 ConnectionReport& report, bool announce)
    : library_(library), fields_(fields), report_(report) {
    if (announce)
        show(library_.problem(static_cast<quint16>(fields_.parallelAddress)));
}

int ParallelOutputs::index() const {
    return fields_.parallelAddress == 632 ? 1 : 0;
}

qint64 ParallelOutputs::holdNs(bool switchesOutput) const {
    // A link test only looks at the port; an output is a pulse.
    return (switchesOutput ? qint64(fields_.pulseMs) * 1'000'000 : 0) + kHoldMarginNs;
}

QString ParallelOutputs::problem() {
    const QString problem = library_.problem(static_cast<quint16>(fields_.parallelAddress));
    if (present_ && *present_ != problem.isEmpty())
        show(problem);
    return problem;
}

void ParallelOutputs::show(const QString& problem) {
    present_ = problem.isEmpty();
    report_.showConnection(parallelConnectionText(fields_.parallelAddress, *present_));
    if (!problem.isEmpty())
        report_.tellLinkLost(parallelDetail(fields_.parallelAddress, problem));
}

void ParallelOutputs::pulse(int output) {
    const std::optional<quint8> byte = parallelPulseByte(output);
    if (!byte)
        return;
    // A pulse that reaches no device is a failure, never a row fired.
    if (const QString why = problem(); !why.isEmpty()) {
        const QString detail = parallelDetail(fields_.parallelAddress, why);
        report_.tellLinkLost(TextFailure::withDetail(QStringLiteral("Can't write to port"), detail));
        throw ProgramError(QStringLiteral("Can't write to port"), detail);
    }
    const auto address = static_cast<quint16>(fields_.parallelAddress);
    library_.out32(address, *byte);
    QThread::msleep(fields_.pulseMs);
    library_.out32(address, IdleByte);
}

} // namespace cantrel
