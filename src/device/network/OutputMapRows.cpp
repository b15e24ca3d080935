/*
 * Turns an output map's bytes into one editable row per output, and checks an edited row by
 * rebuilding its line and reading it with parseOutputMap. Each row keeps its line's text as
 * written, together with the first problem the reader found on that line.
 */
#include "device/network/OutputMapRows.h"

#include <QList>

#include <algorithm>

namespace cantrel {

namespace {
// A line's first two words and the rest after them, as written.
struct LineParts {
    QString first;
    QString second;
    QString rest;
};

LineParts partsOf(const QString& line) {
    LineParts parts;
    qsizetype at = 0;
    const auto word = [&] {
        while (at < line.size() && line[at].isSpace())
            ++at;
        const qsizetype begin = at;
        while (at < line.size() && !line[at].isSpace())
            ++at;
        return line.mid(begin, at - begin);
    };
    parts.first = word();
    parts.second = word();
    parts.rest = line.mid(at).trimmed();
    return parts;
}

bool allDigits(const QString& text) {
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}
} // namespace

std::map<int, OutputMapRow> outputMapRows(const QByteArray& content) {
    std::map<int, QString> problemOnLine;
    for (const OutputMapProblem& problem : parseOutputMap(content).problems)
        if (problem.line > 0)
            problemOnLine.try_emplace(problem.line,
                                      problemText(QStringLiteral("outputs.conf"), problem));
    // Each output's first line, as the file has it: the row saves back to it.
    std::map<int, OutputMapRow> rows;
    const QList<QByteArray> lines = content.split('\n');
    for (int number = 1; number <= lines.size(); ++number) {
        QString line = QString::fromUtf8(lines[number - 1]);
        if (number == 1 && line.startsWith(QChar(0xFEFF)))
            line.remove(0, 1);
        // Words split on any whitespace, so a trailing "\r" never joins the second word, and
        // trimmed() drops it from rest.
        const LineParts parts = partsOf(line);
        // isDigit also accepts non-ASCII digits, and a number can be too long for an int; toInt
        // gives 0 for both, so such lines are skipped like comments.
        const int output = allDigits(parts.first) ? parts.first.toInt() : 0;
        if (output < 1 || output > 16 || rows.count(output))
            continue;
        // operator[] gives an empty problem when the line has none.
        rows[output] = {parts.second, parts.rest, problemOnLine[number]};
    }
    return rows;
}

CheckedRow checkOutputMapRow(int output, const QString& kind, const QString& settings) {
    if (kind.trimmed().isEmpty())
        return {};
    // Output 4, kind "modbus" and settings "host=h unit=1" become "4 modbus host=h unit=1", read
    // as a one-line map.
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
