/*
 * Opens paths as O_PATH descriptors and, when a root folder is set, keeps every lookup beneath it.
 * The constructor pins the root once, as a descriptor and as a canonical name, which all later
 * lookups share. Open and ResolveForCommand let the kernel confine the lookup through openat2 and
 * turn to Walk, which takes one component at a time, once the Openat2 flag has dropped.
 * ResolveForCommand wants a name rather than a descriptor, so it also walks when the file does not
 * exist. Errors come back as errno values, 0 meaning success.
 */
#include "host/core/resolve.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace NVEXOTAVI20 {
namespace {

constexpr unsigned kMaxLinks = 40;  // the kernel's own limit for one lookup
constexpr int kOpenat2Retries = 8;  // EAGAIN: a rename raced a ".." step

// The next component of rest, taken off its front; false when none is left.
bool TakeComponent(std::string& rest, std::string& name) {
    // For "//a/b" start is 2 and end is 3: name becomes "a" and rest keeps "/b". On the last
    // component end is npos, and substr clips the oversized count to what is left.
    size_t start = rest.find_first_not_of('/');
    if (start == std::string::npos) {
        rest.clear();
        return false;
    }
    size_t end = rest.find('/', start);
    name = rest.substr(start, end - start);
    rest.erase(0, end == std::string::npos ? rest.size() : end);
    return true;
}

// fd must be open on the link itself; the empty name reads that very link, whatever its path now
// leads to.
int ReadLinkAt(int fd, std::string& target) {
    std::vector<char> buffer(PATH_MAX);
    ssize_t n = ::readlinkat(fd, "", buffer.data(), buffer.size());
    if (n < 0)
        return errno;
    // readlinkat cuts a long target without saying so, so a full buffer counts as cut.
    if (static_cast<size_t>(n) >= buffer.size())
        return ENAMETOOLONG;
    target.assign(buffer.data(), static_cast<size_t>(n));
    return 0;
}

// The path the kernel knows a descriptor by; false when /proc cannot say.
bool DescriptorPath(int fd, std::string& path) {
    std::vector<char> buffer(PATH_MAX);
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
    // Objects without a path read as names like "pipe:[7]", hence the test for a leading slash.
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size() || buffer[0] != '/')
        return false;
    path.assign(buffer.data(), static_cast<size_t>(n));
    return true;
}

bool IsInside(const std::string& path, const std::string& root) {
    // The character after the prefix decides: "/srv/root2" is not inside "/srv/root", but
    // "/srv/root/a" is.
    return path.compare(0, root.size(), root) == 0 && (path.size() == root.size() || path[root.size()] == '/');
}

}  // namespace

TRootResolver::TRootResolver(const std::string& root) {
    if (root.empty() || root.find_first_not_of('/') == std::string::npos)
        return;
    // Set before anything can fail: with a bad root, later calls return RootError instead of using
    // the host's own paths.
    Rooted = true;
    RootFd = TFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // Canonical because IsInside compares it with names from /proc, which hold no links.
    char* canonical = RootFd.IsOpen() ? ::realpath(root.c_str(), nullptr) : nullptr;
    if (!canonical) {
        // Taken before Close can change errno; the ENOENT fallback keeps RootError nonzero.
        RootError = errno ? errno : ENOENT;
        RootFd.Close();
        return;
    }
    RootPath = canonical;
    std::free(canonical);
}

int TRootResolver::Open(const std::string& path, TFd& fd) {
    if (!Rooted) {
        fd = TFd(::open(path.c_str(), O_PATH | O_CLOEXEC));
        return fd.IsOpen() ? 0 : errno;
    }
    if (RootError)
        return RootError;
    if (Openat2) {
        int err = OpenWithOpenat2(path, fd);
        // Read again because the call may have cleared it: after ENOSYS the walk below answers,
        // while ENOENT leaves it set and is returned.
        if (Openat2)
            return err;
    }
    return Walk(path, fd, nullptr, nullptr);
}

int TRootResolver::ResolveForCommand(const std::string& path, std::string& resolved) {
    if (!Rooted) {
        resolved = path;
        return 0;
    }
    if (RootError)
        return RootError;
    TFd fd;
    if (Openat2) {
        int err = OpenWithOpenat2(path, fd);
        if (err == 0 && DescriptorPath(fd.Get(), resolved) && IsInside(resolved, RootPath))
            return 0;
        // ENOENT goes on to Walk, which finds where the existing part ends; other errors are final
        // while openat2 works.
        if (Openat2 && err != 0 && err != ENOENT)
            return err;
    }
    std::string missing;
    int err = Walk(path, fd, &resolved, &missing);
    // With root "/srv/r" and only "a" present, "/a/new/x" gives resolved "/srv/r/a" and missing
    // "new/x", joined to "/srv/r/a/new/x".
    if (err == 0 && !missing.empty())
        resolved += "/" + missing;
    return err;
}

int TRootResolver::OpenWithOpenat2(const std::string& path, TFd& fd) {
    open_how how = {};
    how.flags = O_PATH | O_CLOEXEC;
    // IN_ROOT starts absolute paths and absolute links at RootFd and stops ".." there;
    // NO_MAGICLINKS refuses /proc links that jump straight to an object.
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0; attempt < kOpenat2Retries; ++attempt) {
        long opened = ::syscall(SYS_openat2, RootFd.Get(), path.c_str(), &how, sizeof how);
        if (opened >= 0) {
            fd = TFd(static_cast<int>(opened));
            return 0;
        }
        const int err = errno;
        if (err == EAGAIN)
            continue;
        // Kernels before 5.6 lack it; a seccomp filter may refuse it.
        if (err == ENOSYS || err == EPERM || err == E2BIG || err == EINVAL)
            Openat2 = false;
        return err;
    }
    // Openat2 is still set here, so both callers return this error rather than walk.
    return EAGAIN;
}

int TRootResolver::Walk(const std::string& path, TFd& fd, std::string* resolved, std::string* missing) {
    if (path.empty())
        return ENOENT;
    // folders and names grow and shrink together. Popping for ".." returns to the folder actually
    // passed through, so a rename meanwhile cannot lead above the root.
    std::vector<TFd> folders;  // below the root, one per component taken
    std::vector<std::string> names;
    std::string rest = path, name;
    unsigned links = 0;
    auto current = [&] { return folders.empty() ? RootFd.Get() : folders.back().Get(); };
    while (TakeComponent(rest, name)) {
        if (name == ".")
            continue;
        if (name == "..") {  // never above the root
            if (!folders.empty()) {
                folders.pop_back();
                names.pop_back();
            }
            continue;
        }
        // O_PATH with O_NOFOLLOW opens a link itself, leaving it to this loop to follow.
        TFd child(::openat(current(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!child.IsOpen()) {
            const int err = errno;
            if (err != ENOENT || !missing)
                return err;
            *missing = name + rest;
            break;
        }
        struct stat info;
        if (::fstat(child.Get(), &info) != 0)
            return errno;
        if (S_ISLNK(info.st_mode)) {
            if (++links > kMaxLinks)
                return ELOOP;
            std::string target;
            if (int err = ReadLinkAt(child.Get(), target))
                return err;
            if (target.empty())
                return ENOENT;
            if (target[0] == '/') {  // absolute: from the root, not the host's "/"
                folders.clear();
                names.clear();
            }
            // The link was not pushed, so a relative target starts in its folder. For "/a/l/b"
            // with l pointing to "../c", rest turns from "/b" into "../c/b", and the next turn
            // pops "a".
            rest = target + rest;
            continue;
        }
        // As the kernel: a file is no folder to go on from, ".." included.
        if (!S_ISDIR(info.st_mode) && rest.find_first_not_of('/') != std::string::npos)
            return ENOTDIR;
        folders.push_back(std::move(child));
        names.push_back(name);
    }
    // names holds neither links nor dots, so this is a canonical name; after a missing component
    // it covers the existing part.
    if (resolved) {
        *resolved = RootPath;
        for (const std::string& part : names)
            *resolved += "/" + part;
    }
    if (folders.empty()) {
        // The caller owns and closes its descriptor, so it gets a duplicate and RootFd stays open.
        fd = TFd(::fcntl(RootFd.Get(), F_DUPFD_CLOEXEC, 0));
        return fd.IsOpen() ? 0 : errno;
    }
    fd = std::move(folders.back());
    return 0;
}

}  // namespace NVEXOTAVI20
