// A seccomp filter that makes the calling process (and all it starts) fail
// the given system calls with one errno value, for tests of what the host
// does when the kernel refuses it.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include <cstddef>
#include <initializer_list>
#include <vector>

#if defined(__x86_64__)
#define MODINFO_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define MODINFO_AUDIT_ARCH AUDIT_ARCH_AARCH64
#else
#error "no seccomp architecture value for this machine"
#endif

// Returns 0, or -1 with errno set when the filter cannot be installed.
inline int RefuseSystemCalls(std::initializer_list<long> numbers, int error) {
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, MODINFO_AUDIT_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (long number : numbers) {
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(number), 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<__u32>(error)));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog program = {static_cast<unsigned short>(filter.size()), filter.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return -1;
    return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program);
}
