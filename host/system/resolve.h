// Path resolution inside a root folder, the way the kernel resolves inside a
// chroot: an absolute link is taken relative to the root, ".." stops at it,
// and no component outside it is ever opened. Internal to the host library.
#pragma once

#include <string>

#include "host/system/fd.h"

namespace NVEXOTAVI20 {

class TRootResolver {
public:
    // An empty root, or "/", resolves as the system does. A root that cannot
    // be opened as a folder makes every later call fail with its errno.
    explicit TRootResolver(const std::string& root);

    bool IsRooted() const { return Rooted; }

    // An O_PATH descriptor of what path names, the last link followed; 0 or
    // an errno value. Relative paths are taken from the root as well.
    int Open(const std::string& path, TFd& fd);

private:
    int OpenWithOpenat2(const std::string& path, TFd& fd);
    // One component at a time from the root descriptor with O_NOFOLLOW,
    // each link read and followed by the same rules.
    int Walk(const std::string& path, TFd& fd);

    bool Rooted = false;
    bool Openat2 = true;  // cleared for good once the kernel refuses it
    int RootError = 0;
    TFd RootFd;
};

}  // namespace NVEXOTAVI20
