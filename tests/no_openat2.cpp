// Runs a command under a seccomp filter that refuses openat2 with ENOSYS, as
// kernels before 5.6 and some container runtimes do, so that the host's own
// path walk is what resolves inside a root. Sets TAVI_TEST_NO_OPENAT2=1 for
// the tests to check that the filter is in force.
// Usage: no_openat2 COMMAND [ARG]...
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/refuse_syscalls.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: no_openat2 COMMAND [ARG]...\n");
        return 2;
    }
    if (RefuseSystemCalls({__NR_openat2}, ENOSYS) != 0) {
        std::fprintf(stderr, "no_openat2: cannot install the filter: %s\n", std::strerror(errno));
        return 2;
    }
    ::setenv("TAVI_TEST_NO_OPENAT2", "1", 1);
    ::execvp(argv[1], argv + 1);
    std::fprintf(stderr, "no_openat2: cannot run %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
