/*
 * Reads a file's whole text into the caller's string, in a loop bounded by maxBytes, after
 * checking its type both by name and on the opened descriptor.
 */
#include "tavi-host/formats/previous_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/system/fd.h"
#include "host/system/paths.h"

using NVEXOTAVI20::TFd;

bool ReadPreviousFile(const std::string& path, std::size_t maxBytes, std::string& text, std::string& why) {
    const NVEXOTAVI20::TPathParts parts = NVEXOTAVI20::SplitPath(path);
    const std::string& name = parts.Name;
    TFd folder(::open(parts.Folder.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
    struct stat info;
    if (folder.Get() < 0 || ::fstatat(folder.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        // An empty why means absent, and a missing folder counts as that too.
        why = errno == ENOENT ? "" : std::strerror(errno);
        return false;
    }
    // Not even opened otherwise: a FIFO would hang the run, a device may act on open.
    if (!S_ISREG(info.st_mode)) {
        why = "it is not a regular file";
        return false;
    }
    // The name may have changed since the check above: O_NOFOLLOW refuses a link and O_NONBLOCK
    // keeps a FIFO from blocking the open, then fstat judges what was really opened.
    TFd file(::openat(folder.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        why = file.Get() < 0 ? std::strerror(errno) : "it is not a regular file";
        return false;
    }
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            why = std::strerror(errno);
            return false;
        }
        if (got == 0)
            return true;
        // Checked before appending, so text is not grown past maxBytes; on failure it may still
        // hold the part read so far.
        if (text.size() + static_cast<size_t>(got) > maxBytes) {
            why = "it is larger than " + std::to_string(maxBytes >> 20) + " MiB";
            return false;
        }
        text.append(buffer, static_cast<size_t>(got));
    }
}
