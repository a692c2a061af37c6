// A file descriptor owned by one scope. Internal to the host library.
#pragma once

#include <unistd.h>

#include <utility>

namespace NVEXOTAVI20 {

class TFd {
public:
    explicit TFd(int fd = -1) : Fd(fd) {}
    ~TFd() { Close(); }
    TFd(TFd&& other) noexcept : Fd(std::exchange(other.Fd, -1)) {}
    TFd& operator=(TFd&& other) noexcept {
        if (this != &other) {
            Close();
            Fd = std::exchange(other.Fd, -1);
        }
        return *this;
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;

    int Get() const { return Fd; }
    bool IsOpen() const { return Fd >= 0; }
    void Close() {
        if (Fd >= 0)
            ::close(Fd);  // not retried on EINTR: the descriptor is gone either way
        Fd = -1;
    }

private:
    int Fd;
};

}  // namespace NVEXOTAVI20
