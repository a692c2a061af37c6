// The names in a folder, read with system calls alone: what a signal handler
// may do. Internal to the host library.
#pragma once

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace NVEXOTAVI20 {

// Calls visit(name) for every entry of the open folder dir, "." and ".."
// included. Allocates nothing.
template <class F>
void ForEachEntry(int dir, F&& visit) noexcept {
    alignas(8) char entries[4096];
    long n;
    while ((n = ::syscall(SYS_getdents64, dir, entries, sizeof entries)) > 0) {
        for (long offset = 0; offset < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + offset);
            offset += entry->d_reclen;
            visit(entry->d_name);
        }
    }
}

}  // namespace NVEXOTAVI20
