/*
 * Gives a command file arguments that are links to inherited descriptors, kept in a private folder
 * made on the first call to Name. Name goes through Make, which calls Create while no folder is
 * open, then adds numbered subfolders and links. A second copy of the folder's state sits in
 * file-level variables, because RemoveOnSignal has no object to ask. The destructor and the
 * handler share RemoveTree, so both remove the same two levels.
 */
#include "host/system/arguments.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/system/dirents.h"
#include "host/system/private_folder.h"
#include "host/system/signals_held.h"

namespace NVEXOTAVI20 {
namespace {

// What RemoveOnSignal needs, kept where a handler may read it.
std::atomic<int> SignalParent{-1};
// -1 means there is nothing to remove; the other three are read only after this one holds a
// descriptor.
std::atomic<int> SignalFolder{-1};
std::atomic<unsigned> SignalSubfolders{0};
char SignalFolderName[kMaxPrivateFolderName];

// Removes every entry of the folder at dir (no deeper), then the folder.
// System calls only.
void RemoveFlat(int parent, const char* name) noexcept {
    const int dir = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir >= 0) {
        ForEachEntry(dir, [dir](const char* entry) {
            if (std::strcmp(entry, ".") != 0 && std::strcmp(entry, "..") != 0)
                ::unlinkat(dir, entry, 0);
        });
        ::close(dir);
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

void RemoveTree(int parent, const char* name, int folder, unsigned subfolders) noexcept {
    for (unsigned i = 0; i < subfolders; ++i) {
        // Digits are written from the end backwards: 12 stores '2', then '1', and digit points at
        // "12". The do-while makes 0 come out as "0".
        char number[16];
        char* digit = number + sizeof number - 1;
        *digit = '\0';
        unsigned value = i;
        do {
            *--digit = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value);
        RemoveFlat(folder, digit);
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

// A relative TMPDIR is passed over, as is an unset or empty one.
std::string TemporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && tmp[0] == '/' ? tmp : "/tmp";
}

}  // namespace

TArgumentFolder::~TArgumentFolder() {
    if (!Folder.IsOpen())
        return;
    TSignalsHeld held;
    // Withdrawn before removal, and only if the registered folder is this object's own.
    if (SignalFolder.load() == Folder.Get()) {
        SignalFolder = -1;
        SignalParent = -1;
    }
    RemoveTree(Parent.Get(), FolderName.c_str(), Folder.Get(), Subfolders);
}

int TArgumentFolder::Create() {
    ParentName = TemporaryFolder();
    Parent = TFd(::open(ParentName.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!Parent.IsOpen())
        return errno;
    char name[kMaxPrivateFolderName];
    // From here on the folder is reached through its descriptor only.
    Folder = TFd(MakePrivateFolder(Parent.Get(), "tavi-host-args.", name));
    if (!Folder.IsOpen())
        return errno;
    FolderName = name;
    std::memcpy(SignalFolderName, name, sizeof name);
    SignalParent = Parent.Get();
    SignalSubfolders = 0;
    // Stored last: once a handler sees the descriptor, the name, parent and count are already in
    // place.
    SignalFolder = Folder.Get();
    return 0;
}

int TArgumentFolder::Name(unsigned i, const std::string& name, bool file, int descriptor, std::string& argument) {
    if (Failure)
        return Failure;
    // A signal in between would find a folder it does not know to remove.
    TSignalsHeld held;
    Failure = Make(i, name, file, descriptor, argument);
    if (Failure && !Folder.IsOpen())
        Parent.Close();  // never tried again
    return Failure;
}

int TArgumentFolder::Make(unsigned i, const std::string& name, bool file, int descriptor, std::string& argument) {
    if (!Folder.IsOpen())
        if (int err = Create())
            return err;
    const std::string subfolder = std::to_string(i);
    // Fills gaps too: with one subfolder made and i = 3, it makes "1", "2" and "3", so a bare
    // count is enough to name them all for removal.
    for (; Subfolders <= i; ++Subfolders) {
        if (::mkdirat(Folder.Get(), std::to_string(Subfolders).c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
        SignalSubfolders = Subfolders + 1;
    }
    const std::string link = subfolder + "/" + name;
    if (file) {
        // "self" is whichever process follows the link, so the number is looked up among the
        // command's descriptors.
        const std::string target = "/proc/self/fd/" + std::to_string(descriptor);
        if (::symlinkat(target.c_str(), Folder.Get(), link.c_str()) != 0)
            return errno;
        Links.push_back(link);
    }
    argument = "/proc/self/fd/" + std::to_string(kFolderDescriptor) + "/" + link;
    return 0;
}

// Subfolders stay and remain counted, so a later Name reuses them.
void TArgumentFolder::Clear() {
    for (const std::string& link : Links)
        ::unlinkat(Folder.Get(), link.c_str(), 0);
    Links.clear();
}

void TArgumentFolder::RemoveOnSignal() noexcept {
    const int saved = errno;
    // The exchange claims the folder, so a second call finds -1 and does nothing.
    const int folder = SignalFolder.exchange(-1);
    if (folder >= 0)
        RemoveTree(SignalParent.load(), SignalFolderName, folder, SignalSubfolders.load());
    errno = saved;
}

}  // namespace NVEXOTAVI20
