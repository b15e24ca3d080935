#pragma once

#include <QString>

namespace cantrel {

// `cantrel --watch [PREFIX]`: every station that reports under PREFIX on the
// broker of the station line, one line each, shown again as messages come;
// until SIGINT or SIGTERM. Exit status 0 when every station heard of is
// online, running and without a failure, 1 when not (or none was heard),
// 2 when it cannot watch.
int watchStations(int& argc, char** argv, const QString& prefix);

} // namespace cantrel
