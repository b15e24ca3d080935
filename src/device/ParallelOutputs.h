#pragma once

#include "device/OutputConnection.h"

#include <optional>

namespace cantrel {

class PortLibrary;

// Outputs 1 to 4 on the data lines of a parallel port, through the port
// library, at the address the fields name.
class ParallelOutputs final : public OutputConnection {
  public:
    // announce: the panel shows the port, and whether writes reach it, from
    // now on; the link's stand-in before any connection is chosen does not.
    ParallelOutputs(PortLibrary& library, const OutputFields& fields, ConnectionReport& report,
                    bool announce);

    int index() const override;
    int outputCount() const override { return 4; }
    // Raises "Can't write to port" for a port that writes do not reach.
    void pulse(int output) override;
    // Looks at the port: the panel follows when it came or went.
    void testLink() override { problem(); }
    qint64 holdNs(bool switchesOutput) const override;

  private:
    // Why writes to the port reach nothing, or empty.
    QString problem();
    void show(const QString& problem);

    PortLibrary& library_;
    const OutputFields& fields_;
    ConnectionReport& report_;
    // Whether writes reach the port, as shown; none while not announced.
    std::optional<bool> present_;
};

} // namespace cantrel
