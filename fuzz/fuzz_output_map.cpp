// outputs.conf: whatever the file holds, each target read from it is written
// back as a line that reads as the same target, and put in place of its
// output's line it is what the file then names for that output; a station
// line read has a topic that names the station.

#include "FuzzCheck.h"
#include "device/network/OutputMap.h"

#include <cstddef>
#include <cstdint>

using namespace cantrel;
using fuzz::shown;

namespace {

QByteArray optionalBytes(const std::optional<QByteArray>& bytes) {
    return bytes ? "[" + *bytes + "]" : QByteArray("-");
}

// Every field a line sets, with its line left out.
QByteArray fields(const RelayTarget& t) {
    QByteArray out = QByteArray::number(t.output) + ' ' + QByteArray::number(int(t.kind));
    for (const QString& text : {t.host, t.topic, t.broker.toString(), t.status.toString(), t.user,
                                t.password, t.bearer, t.caFile})
        out += " [" + text.toUtf8() + "]";
    for (const int n : {t.port, t.unit, t.coil, t.timeoutMs})
        out += ' ' + QByteArray::number(n);
    out += ' ' + t.method + ' ' + optionalBytes(t.on) + ' ' + optionalBytes(t.off) + ' ' +
           optionalBytes(t.pulse) + ' ' + optionalBytes(t.body);
    return out;
}

QByteArray problemsOf(const OutputMap& map) {
    QByteArray out;
    for (const OutputMapProblem& p : map.problems)
        out += problemText(QStringLiteral("outputs.conf"), p).toUtf8() + '\n';
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
    const OutputMap map = parseOutputMap(content);
    for (const OutputMapProblem& p : map.problems)
        FUZZ_CHECK(p.line >= 1 && !p.text.isEmpty(), shown(content));

    // A station's topic names it, and the topics below it have no wildcard.
    if (map.station)
        FUZZ_CHECK(!map.station->name().isEmpty() && !map.station->target.topic.contains(u'#') &&
                       !map.station->target.topic.contains(u'+') &&
                       !map.station->target.topic.contains(QLatin1String("//")),
                   shown(content));

    int tried = 0;
    for (const auto& [output, target] : map.outputs) {
        FUZZ_CHECK(output == target.output && output >= 1 && output <= 16, shown(content));
        const QByteArray line = outputMapLine(target);
        FUZZ_CHECK(!line.contains('\n'), shown(line));
        const OutputMap again = parseOutputMap(line);
        FUZZ_CHECK(again.problems.isEmpty() && again.outputs.size() == 1 &&
                       fields(again.outputs.begin()->second) == fields(target),
                   "line: " + shown(line) + "\nwas: " + shown(fields(target)) + "\nproblems: " +
                       problemsOf(again) +
                       (again.outputs.size() == 1
                            ? "now: " + shown(fields(again.outputs.begin()->second))
                            : QByteArray("no target")));

        // Each costs a pass over the file; a few are enough.
        if (++tried > 4)
            continue;
        const QByteArray replaced = withOutputLine(content, output, target);
        const OutputMap after = parseOutputMap(replaced);
        FUZZ_CHECK(after.outputs.count(output) &&
                       fields(after.outputs.at(output)) == fields(target),
                   "output " + QByteArray::number(output) + "\nfile: " + shown(content) +
                       "\nbecame: " + shown(replaced));
        const OutputMap without = parseOutputMap(withOutputLine(content, output, std::nullopt));
        FUZZ_CHECK(!without.outputs.count(output),
                   "output " + QByteArray::number(output) + " stays\nfile: " + shown(content));
    }
    return 0;
}
