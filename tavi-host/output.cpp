#include "tavi-host/output.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

TOutput::TOutput(std::string path) : Path(std::move(path)) {
    if (Path.empty())
        return;
    const size_t slash = Path.rfind('/');
    std::string pattern =
        (slash == std::string::npos ? std::string() : Path.substr(0, slash + 1)) + ".tavi-host.XXXXXX";
    int fd = ::mkstemp(&pattern[0]);
    if (fd < 0) {
        OpenError = errno;  // Commit reports it
        return;
    }
    // What a collector running as another user must be able to read.
    ::fchmod(fd, 0644);
    ::close(fd);
    Temporary = pattern;
    File.open(Temporary, std::ios::binary | std::ios::trunc);
}

TOutput::~TOutput() {
    if (!Temporary.empty() && !Committed)
        ::unlink(Temporary.c_str());
}

std::ostream& TOutput::Stream() {
    return Path.empty() ? std::cout : static_cast<std::ostream&>(File);
}

bool TOutput::Commit(std::string& error) {
    if (Path.empty()) {
        std::cout.flush();
        if (!std::cout)
            error = "cannot write the output";
        return static_cast<bool>(std::cout);
    }
    if (Temporary.empty()) {
        error = "cannot make a file beside " + Path + ": " + std::strerror(OpenError);
        return false;
    }
    File.flush();
    const bool written = static_cast<bool>(File);
    File.close();
    int fd = ::open(Temporary.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!written || !synced) {
        error = "cannot write " + Temporary + ": " + std::strerror(errno ? errno : EIO);
        return false;
    }
    if (::rename(Temporary.c_str(), Path.c_str()) != 0) {
        error = "cannot replace " + Path + ": " + std::strerror(errno);
        return false;
    }
    Committed = true;
    return true;
}
