// Runs a command under a seccomp filter that refuses openat2 with ENOSYS, as
// kernels before 5.6 and some container runtimes do, so that the host's own
// path walk is what resolves inside a root. Sets TAVI_TEST_NO_OPENAT2=1 for
// the tests to check that the filter is in force.
// Usage: no_openat2 COMMAND [ARG]...
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#define MODINFO_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define MODINFO_AUDIT_ARCH AUDIT_ARCH_AARCH64
#else
#error "no seccomp architecture value for this machine"
#endif

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: no_openat2 COMMAND [ARG]...\n");
        return 2;
    }
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, MODINFO_AUDIT_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::fprintf(stderr, "no_openat2: cannot install the filter: %s\n", std::strerror(errno));
        return 2;
    }
    ::setenv("TAVI_TEST_NO_OPENAT2", "1", 1);
    ::execvp(argv[1], argv + 1);
    std::fprintf(stderr, "no_openat2: cannot run %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
