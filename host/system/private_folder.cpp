/*
 * Creates a randomly named folder under an open parent and returns a descriptor to it once its
 * owner and mode are checked. MakePrivateFolder copies the prefix once, then RandomLetters
 * rewrites the tail for each try until mkdirat succeeds. The caller owns the returned descriptor;
 * failures are reported through errno.
 */
#include "host/system/private_folder.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace NVEXOTAVI20 {
namespace {

constexpr int kAttempts = 100;
constexpr std::size_t kRandomLetters = 6;

void RandomLetters(char* at) noexcept {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kRandomLetters];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // Before the kernel's pool is ready: unique enough, and EEXIST catches the rest.
        timespec now = {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long long seed =
            static_cast<unsigned long long>(now.tv_nsec) ^ static_cast<unsigned long long>(::getpid());
        for (unsigned char& byte : bytes) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            // The top byte is taken because the low bits of such a generator repeat after short
            // cycles.
            byte = static_cast<unsigned char>(seed >> 56);
        }
    }
    for (std::size_t i = 0; i < kRandomLetters; ++i)
        at[i] = kLetters[bytes[i] % (sizeof kLetters - 1)];
    at[kRandomLetters] = '\0';
}

}  // namespace

int MakePrivateFolder(int parent, const char* prefix, char* name) noexcept {
    const std::size_t length = std::strlen(prefix);
    // With 6 letters and the ending zero, a prefix may have at most 57 characters.
    if (length + kRandomLetters + 1 > kMaxPrivateFolderName) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(name, prefix, length);
    for (int attempt = 0;; ++attempt) {
        RandomLetters(name + length);
        if (::mkdirat(parent, name, 0700) == 0)
            break;
        // Only a name already taken is worth another try; otherwise mkdirat's errno stands for the
        // caller.
        if (errno != EEXIST || attempt + 1 == kAttempts)
            return -1;
    }
    const int folder = ::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int error = errno;
    struct stat info;
    if (folder >= 0 && ::fstat(folder, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 0077) == 0)
        return folder;
    if (folder >= 0) {
        ::close(folder);
        error = EPERM;  // swapped between the two calls
    }
    // Only an empty folder goes, so whatever was swapped in stays.
    ::unlinkat(parent, name, AT_REMOVEDIR);
    // close and unlinkat may have changed errno, so the first cause is put back last.
    errno = error;
    return -1;
}

}  // namespace NVEXOTAVI20
