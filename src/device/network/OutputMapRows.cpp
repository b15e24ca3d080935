#include "device/network/OutputMapRows.h"

#include <QList>
#include <QRegularExpression>

namespace cantrel {

namespace {
// What follows the output number and the kind on a line ("3 modbus host=..").
QString afterTwoWords(const QString& line) {
    const QString rest = line.trimmed();
    const qsizetype firstGap = rest.indexOf(QRegularExpression(QStringLiteral("\\s")));
    if (firstGap < 0)
        return {};
    const QString afterFirst = rest.mid(firstGap).trimmed();
    const qsizetype secondGap = afterFirst.indexOf(QRegularExpression(QStringLiteral("\\s")));
    return secondGap < 0 ? QString() : afterFirst.mid(secondGap).trimmed();
}

QString secondWord(const QString& line) {
    const QStringList words = line.simplified().split(u' ');
    return words.size() > 1 ? words[1] : QString();
}
} // namespace

std::map<int, OutputMapRow> outputMapRows(const QByteArray& content) {
    std::map<int, OutputMapRow> rows;
    const OutputMap map = parseOutputMap(content);
    for (const auto& [output, target] : map.outputs) {
        const QString line = QString::fromUtf8(outputMapLine(target));
        rows[output] = {secondWord(line), afterTwoWords(line), {}};
    }
    const QList<QByteArray> lines = content.split('\n');
    for (const OutputMapProblem& problem : map.problems) {
        if (problem.line < 1 || problem.line > lines.size())
            continue;
        QByteArray raw = lines[problem.line - 1];
        if (raw.endsWith('\r'))
            raw.chop(1);
        const QString line = QString::fromUtf8(raw);
        bool isNumber = false;
        const int output = line.simplified().section(u' ', 0, 0).toInt(&isNumber);
        // A line for an output the map already serves stays as the map took it.
        if (!isNumber || output < 1 || output > 16 || rows.count(output))
            continue;
        rows[output] = {secondWord(line), afterTwoWords(line),
                        problemText(QStringLiteral("outputs.conf"), problem)};
    }
    return rows;
}

CheckedRow checkOutputMapRow(int output, const QString& kind, const QString& settings) {
    if (kind.trimmed().isEmpty())
        return {};
    const QByteArray line =
        QByteArray::number(output) + ' ' + kind.trimmed().toUtf8() + ' ' + settings.toUtf8();
    OutputMap map = parseOutputMap(line);
    if (!map.problems.isEmpty())
        return {std::nullopt, map.problems.front().text};
    if (map.outputs.empty())
        return {std::nullopt, QStringLiteral("names no relay")};
    return {map.outputs.begin()->second, {}};
}

} // namespace cantrel
