#include "tavi-host/output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <utility>
#include <vector>

#include "host/system/paths.h"
#include "host/system/private_folder.h"
#include "host/system/signals_held.h"

using NVEXOTAVI20::TSignalsHeld;

namespace {

constexpr char kFileName[] = "output";
constexpr char kPrefix[] = ".tavi-host.";

}  // namespace

// What RemoveOutputTemporary removes, one slot per output of the run. A slot
// changes only with every signal held, so a handler never finds it half
// made; a handler may read lock-free atomics.
struct TPendingOutput {
    std::atomic<int> Folder{-1};   // -1: the slot is free
    std::atomic<int> Private{-1};  // the folder made, once known to be ours
    char Name[NVEXOTAVI20::kMaxPrivateFolderName] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads these");

namespace {

TPendingOutput Pending[kMaxOutputFiles];

void RemovePending(TPendingOutput& pending) noexcept {
    const int folder = pending.Folder.load();
    if (folder < 0)
        return;
    const int made = pending.Private.load();
    if (made >= 0)
        ::unlinkat(made, kFileName, 0);
    ::unlinkat(folder, pending.Name, AT_REMOVEDIR);
    pending.Private.store(-1);
    pending.Folder.store(-1);
}

// Where permitted (as root, or to a group the writer is in); otherwise the
// new file stays the writer's, as mv leaves it.
void KeepOwner(int file, const struct stat& old) {
    if (::fchown(file, old.st_uid, old.st_gid) == 0)
        return;
    if (::fchown(file, static_cast<uid_t>(-1), old.st_gid) == 0)
        return;
}

bool Failed(std::string& error, const std::string& what, int code) {
    error = what + ": " + std::strerror(code);
    return false;
}

}  // namespace

void RemoveOutputTemporary() noexcept {
    const int saved = errno;
    for (TPendingOutput& pending : Pending)
        RemovePending(pending);
    errno = saved;
}

// Writes through the new file's descriptor, never by name. The first error
// ends the writing and is kept for Commit.
class TOutput::TFileBuffer : public std::streambuf {
public:
    TFileBuffer() : Space(64 * 1024) { setp(Space.data(), Space.data() + Space.size()); }
    void Attach(int file) { File = file; }
    int Error() const { return LastError; }

protected:
    int_type overflow(int_type c) override {
        if (!Drain())
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return Drain() ? 0 : -1; }

private:
    bool Drain() {
        if (LastError != 0)
            return false;
        const char* next = pbase();
        size_t left = static_cast<size_t>(pptr() - pbase());
        while (left > 0) {
            const ssize_t written = ::write(File, next, left);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                LastError = written < 0 ? errno : EIO;
                return false;
            }
            next += written;
            left -= static_cast<size_t>(written);
        }
        setp(Space.data(), Space.data() + Space.size());
        return true;
    }

    int File = -1;
    std::vector<char> Space;
    int LastError = 0;
};

TOutput::TOutput(std::string path) : Path(std::move(path)) {
    if (Path.empty())
        return;
    const NVEXOTAVI20::TPathParts parts = NVEXOTAVI20::SplitPath(Path);
    Name = parts.Name;
    Buffer = std::make_unique<TFileBuffer>();
    Folder = ::open(parts.Folder.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    if (Folder < 0) {
        OpenError = std::strerror(errno);
        return;
    }
    // A handler sees the folder and the file made, or neither.
    TSignalsHeld held;
    for (TPendingOutput& pending : Pending) {
        if (pending.Folder.load() < 0) {
            Slot = &pending;
            break;
        }
    }
    if (!Slot) {
        OpenError = "more output files are being written than tavi-host writes at once";
        return;
    }
    if (!MakePrivateFolder())
        return;
    File = ::openat(Private, kFileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (File < 0) {
        OpenError = std::strerror(errno);
        Discard();
        return;
    }
    Buffer->Attach(File);
    Out.rdbuf(Buffer.get());
}

// Nobody else may change what is in it, so that the name renamed over Path
// can only be the new file.
bool TOutput::MakePrivateFolder() {
    Private = NVEXOTAVI20::MakePrivateFolder(Folder, kPrefix, Slot->Name);
    if (Private < 0) {
        OpenError = errno == EPERM ? "the folder made for it was swapped for another" : std::strerror(errno);
        return false;
    }
    Slot->Folder.store(Folder);
    Slot->Private.store(Private);
    return true;
}

TOutput::~TOutput() {
    if (!Committed)
        Discard();
    for (int descriptor : {File, Private, Folder})
        if (descriptor >= 0)
            ::close(descriptor);
}

void TOutput::Discard() noexcept {
    if (!Slot || Slot->Folder.load() != Folder)
        return;
    TSignalsHeld held;
    RemovePending(*Slot);
}

std::ostream& TOutput::Stream() {
    return Path.empty() ? std::cout : Out;
}

bool TOutput::Commit(std::string& error) {
    return Prepare(error) && Install(error);
}

bool TOutput::Prepare(std::string& error) {
    if (Path.empty()) {
        std::cout.flush();
        if (!std::cout)
            error = "cannot write the output";
        return static_cast<bool>(std::cout);
    }
    if (File < 0) {
        error = "cannot make a file beside " + Path + ": " + OpenError;
        return false;
    }
    if (!WriteOut(error)) {
        Discard();
        return false;
    }
    return true;
}

bool TOutput::Install(std::string& error) {
    if (Path.empty())
        return true;
    if (!Replace(error)) {
        Discard();
        return false;
    }
    Committed = true;
    // Without it a crash soon after can bring back the old file, or none.
    // EINVAL: a file system that cannot sync a folder.
    if (::fsync(Folder) != 0 && errno != EINVAL)
        return Failed(error, "replaced " + Path + ", but cannot sync its folder", errno);
    return true;
}

bool CommitOutputs(const std::vector<TOutput*>& outputs, std::string& error) {
    // Every file whole on disk before any replaces its old one: a failed
    // write leaves them all as they were.
    for (TOutput* output : outputs) {
        if (!output->Prepare(error)) {
            for (TOutput* other : outputs)
                other->Discard();
            return false;
        }
    }
    bool installed = true;
    for (TOutput* output : outputs) {
        std::string why;
        if (output->Install(why))
            continue;
        error += (error.empty() ? "" : "; ") + why;
        installed = false;
        // Only a failed sync of its folder leaves a file renamed, and the
        // others are still worth putting in place; a failed rename ends it.
        if (!output->Committed) {
            for (TOutput* other : outputs)
                other->Discard();
            break;
        }
    }
    return installed;
}

bool TOutput::WriteOut(std::string& error) {
    Out.flush();
    if (!Out)
        return Failed(error, "cannot write " + Path, Buffer->Error() != 0 ? Buffer->Error() : EIO);
    if (!TakeAttributes(error))
        return false;
    if (::fsync(File) != 0)
        return Failed(error, "cannot write " + Path, errno);
    Out.rdbuf(nullptr);
    // Do not retry close on EINTR; a network file system reports here what it
    // could not write.
    if (::close(std::exchange(File, -1)) != 0)
        return Failed(error, "cannot write " + Path, errno);
    return true;
}

bool TOutput::TakeAttributes(std::string& error) {
    struct stat old;
    // What a collector running as another user must be able to read.
    mode_t mode = 0644;
    if (::fstatat(Folder, Name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISREG(old.st_mode)) {
            KeepOwner(File, old);
            mode = old.st_mode & 0777;
        }
    } else if (errno != ENOENT) {
        return Failed(error, "cannot read the mode of " + Path, errno);
    }
    if (::fchmod(File, mode) != 0)
        return Failed(error, "cannot set the mode of the new " + Path, errno);
    return true;
}

bool TOutput::Replace(std::string& error) {
    // Renamed and no longer pending, or neither, whenever a handler runs.
    TSignalsHeld held;
    if (::renameat(Private, kFileName, Folder, Name.c_str()) != 0)
        return Failed(error, "cannot replace " + Path, errno);
    Slot->Private.store(-1);
    ::unlinkat(Folder, Slot->Name, AT_REMOVEDIR);
    Slot->Folder.store(-1);
    return true;
}
