/*
 * Starts a child with posix_spawnp by building a null-terminated argument array, file actions for
 * standard input (and, on glibc 2.34 or later, closing every descriptor above standard error) and
 * attributes for the signal mask, default signals and an optional process group. Both action and
 * attribute objects are destroyed before returning.
 */
#include "platform/SpawnChild.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace cantrel {

pid_t spawnChild(const QList<QByteArray>& argv, int* error, const SpawnOptions& options) {
    // The pointers borrow each QByteArray's data, so argv must outlive the spawn call.
    std::vector<char*> pointers;
    for (const QByteArray& argument : argv)
        pointers.push_back(const_cast<char*>(argument.constData()));
    pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.standardInput >= 0)
        posix_spawn_file_actions_adddup2(&actions, options.standardInput, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // A descriptor another thread opened without close-on-exec at this very
    // moment would otherwise stay open in the child for as long as it runs.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Without POSIX_SPAWN_SETSIGDEF, signals we ignore would stay ignored in the child across
    // exec.
    for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGXFSZ})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.ownProcessGroup) {
        // Group 0 makes the child's pid its own group id.
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);

    pid_t pid = 0;
    *error = ::posix_spawnp(&pid, pointers.front(), &actions, &attributes, pointers.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number rather than setting errno.
    return *error ? 0 : pid;
}

} // namespace cantrel
