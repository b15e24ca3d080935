#pragma once

#include "device/network/OutputMap.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>

namespace cantrel {

// The output map as the setup dialog edits it: a row per output, its kind
// and the settings after it, as text.
struct OutputMapRow {
    QString kind;     // "modbus", "mqtt", "http"; empty: the output is not on the network
    QString settings; // "host=10.0.0.5 unit=1 coil=0"
    QString problem;  // what the line says wrong, as "outputs.conf:4: ..."
};

// The rows of a map's bytes, by output: each output's line as it stands,
// with its problem when the reader refused it.
std::map<int, OutputMapRow> outputMapRows(const QByteArray& content);

// The target that a row names, or why it names none ("unit 300 is not from
// 0 to 255"). An empty kind names none and is no fault: nullopt, no problem.
struct CheckedRow {
    std::optional<RelayTarget> target;
    QString problem;
};
CheckedRow checkOutputMapRow(int output, const QString& kind, const QString& settings);

} // namespace cantrel
