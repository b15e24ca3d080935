#pragma once

// A helper process that ends with the test or tool that started it, even when
// that one does not end in order (a crash, a kill at a test's time limit), so
// that no failed run leaves a simulated device or a run behind.
#include <QProcess>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

namespace cantrel::test {

inline void endWithUs(QProcess& process) {
    const pid_t us = getpid();
    process.setChildProcessModifier([us] {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // We may have ended before the line above.
        if (getppid() != us)
            _exit(1);
    });
}

} // namespace cantrel::test
