// tavi-modinfo-worker: answers tavi-host's modinfo questions with the kernel's
// own module library, in a process of its own, so that a crafted module can
// crash, flood or hang nothing but this. tavi-host starts it with a stream
// socket as descriptor 3 and sends it, one at a time, a path to show and the
// module file's descriptor; it answers each with the bytes modinfo prints, or
// with no answer (the host then asks modinfo itself). It reads no path of
// its own and writes nothing but its answers.
#include <libkmod.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

#include "host/framework/module_files.h"
#include "host/worker/frame.h"
#include "host/worker/layout.h"

using namespace NVEXOTAVI20;

namespace {

constexpr int kSocket = 3;

void Quiet(void*, int, const char*, int, const char*, const char*, va_list) {}

// Calls step(done), a read or write of what is left from done on, until size
// bytes are done; false at the end of the stream or on an error.
template <class TStep>
bool Whole(size_t size, TStep step) {
    for (size_t done = 0; done < size;) {
        const ssize_t n = step(done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads exactly size bytes, the first of them with the descriptor that came
// along, if any; false at the end of the stream or on a broken frame.
bool ReadRequest(std::string& path, int& fd) {
    fd = -1;
    char header[4];
    char control[CMSG_SPACE(sizeof(int))] = {};
    iovec part = {header, sizeof header};
    msghdr message = {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(kSocket, &message, MSG_CMSG_CLOEXEC | MSG_WAITALL);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof header))
        return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    const std::uint32_t size = ReadWord(header);
    if (size > kMaxWorkerPath)
        return false;
    path.resize(size);
    return Whole(size, [&](size_t done) { return ::read(kSocket, &path[done], size - done); });
}

bool WriteAll(const std::string& bytes) {
    return Whole(bytes.size(), [&](size_t done) { return ::write(kSocket, bytes.data() + done, bytes.size() - done); });
}

// The fields the library reads of the file behind fd; false when it cannot.
bool ReadFields(kmod_ctx* context, int fd, TModinfoFields& fields) {
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    kmod_module* module = nullptr;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (kmod_module_new_from_path(context, path.c_str(), &module) < 0)
        return false;
    kmod_list* list = nullptr;
    const bool read = kmod_module_get_info(module, &list) >= 0;
    for (kmod_list* l = list; read && l; l = kmod_list_next(list, l))
        fields.emplace_back(kmod_module_info_get_key(l), kmod_module_info_get_value(l));
    kmod_module_info_free_list(list);
    // Unreferenced, it leaves the library's cache: the next file, under the
    // same descriptor number, is read afresh.
    kmod_module_unref(module);
    return read;
}

}  // namespace

int main() {
    const char* const noConfig = nullptr;
    kmod_ctx* context = kmod_new(nullptr, &noConfig);
    if (!context)
        return 1;
    kmod_set_log_fn(context, Quiet, nullptr);
    std::string path, output, errors;
    int fd;
    while (ReadRequest(path, fd)) {
        TModinfoFields fields;
        EWorkerVerdict verdict = EWorkerVerdict::CannotRead;
        output.clear();
        errors.clear();
        // A name modinfo would look up rather than read gets its "not found"
        // from modinfo itself, whatever the file holds.
        if (ModinfoTakesForFile(path) && ReadFields(context, fd, fields)) {
            LayOutModinfo(path, fields, output, errors);
            if (output.size() <= kMaxWorkerOutput && errors.size() <= kMaxWorkerErrors)
                verdict = EWorkerVerdict::Answered;
        }
        if (fd >= 0)
            ::close(fd);
        if (verdict != EWorkerVerdict::Answered) {
            output.clear();
            errors.clear();
        }
        if (!WriteAll(EncodeAnswer(verdict, output, errors)))
            break;
    }
    kmod_unref(context);
    return 0;
}
