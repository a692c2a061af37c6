/*
 * Reads a regular file whole, up to a size limit, and tells a file that is not there (false, with
 * an empty why) from one that cannot be used (false, with the reason). The file is examined and
 * then opened through one descriptor of its folder, so renaming the folder in between does not
 * lead to another one.
 */
#include "tavi-host/previous_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Closes on every path out.
struct TDescriptor {
    int Number;
    ~TDescriptor() {
        if (Number >= 0)
            ::close(Number);
    }
};

}  // namespace

bool ReadPreviousFile(const std::string& path, std::size_t maxBytes, std::string& text, std::string& why) {
    const size_t slash = path.rfind('/');
    // "fact" gives ".", "/fact" gives "/" and "a/b/fact" gives "a/b".
    const std::string folderName = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    TDescriptor folder{::open(folderName.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC)};
    struct stat info;
    if (folder.Number < 0 || ::fstatat(folder.Number, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        why = errno == ENOENT ? "" : std::strerror(errno);
        return false;
    }
    // Not even opened otherwise: a FIFO would hang the run, a device may act on open.
    if (!S_ISREG(info.st_mode)) {
        why = "it is not a regular file";
        return false;
    }
    TDescriptor file{::openat(folder.Number, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    // Checked again on the open descriptor, since the name may have come to mean something else
    // since fstatat.
    if (file.Number < 0 || ::fstat(file.Number, &info) != 0 || !S_ISREG(info.st_mode)) {
        why = file.Number < 0 ? std::strerror(errno) : "it is not a regular file";
        return false;
    }
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(file.Number, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            why = std::strerror(errno);
            return false;
        }
        if (got == 0)
            return true;
        // Tested before appending, so text stays within maxBytes; exactly maxBytes is accepted.
        if (text.size() + static_cast<size_t>(got) > maxBytes) {
            why = "it is larger than " + std::to_string(maxBytes >> 20) + " MiB";
            return false;
        }
        text.append(buffer, static_cast<size_t>(got));
    }
}
