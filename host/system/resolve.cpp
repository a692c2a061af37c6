#include "host/system/resolve.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace NVEXOTAVI20 {
namespace {

constexpr unsigned kMaxLinks = 40;  // the kernel's own limit for one lookup
constexpr int kOpenat2Retries = 8;  // EAGAIN: a rename raced a ".." step

// The next component of rest, taken off its front; false when none is left.
bool TakeComponent(std::string& rest, std::string& name) {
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

int ReadLinkAt(int fd, std::string& target) {
    std::vector<char> buffer(PATH_MAX);
    ssize_t n = ::readlinkat(fd, "", buffer.data(), buffer.size());
    if (n < 0)
        return errno;
    if (static_cast<size_t>(n) >= buffer.size())
        return ENAMETOOLONG;
    target.assign(buffer.data(), static_cast<size_t>(n));
    return 0;
}

}  // namespace

TRootResolver::TRootResolver(const std::string& root) {
    if (root.empty() || root.find_first_not_of('/') == std::string::npos)
        return;
    Rooted = true;
    // The one time the root is looked up by name: from here on it is this
    // descriptor, whatever the name comes to mean.
    RootFd = TFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!RootFd.IsOpen())
        RootError = errno;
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
        if (Openat2)
            return err;
    }
    return Walk(path, fd);
}

int TRootResolver::OpenWithOpenat2(const std::string& path, TFd& fd) {
    open_how how = {};
    how.flags = O_PATH | O_CLOEXEC;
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
    return EAGAIN;
}

int TRootResolver::Walk(const std::string& path, TFd& fd) {
    if (path.empty())
        return ENOENT;
    std::vector<TFd> folders;  // below the root, one per component taken
    std::string rest = path, name;
    unsigned links = 0;
    auto current = [&] { return folders.empty() ? RootFd.Get() : folders.back().Get(); };
    while (TakeComponent(rest, name)) {
        if (name == ".")
            continue;
        if (name == "..") {  // never above the root
            if (!folders.empty())
                folders.pop_back();
            continue;
        }
        TFd child(::openat(current(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!child.IsOpen())
            return errno;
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
            if (target[0] == '/')  // absolute: from the root, not the host's "/"
                folders.clear();
            rest = target + rest;
            continue;
        }
        // As the kernel: a file is no folder to go on from, ".." and a
        // trailing slash included.
        if (!S_ISDIR(info.st_mode) && !rest.empty())
            return ENOTDIR;
        folders.push_back(std::move(child));
    }
    if (folders.empty()) {
        fd = TFd(::fcntl(RootFd.Get(), F_DUPFD_CLOEXEC, 0));
        return fd.IsOpen() ? 0 : errno;
    }
    fd = std::move(folders.back());
    return 0;
}

}  // namespace NVEXOTAVI20
