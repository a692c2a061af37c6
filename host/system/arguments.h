// How a command under a root is handed the very files the host resolved, so
// that no swap inside the root and no other mount namespace can change what
// it reads. Internal to the host library.
#pragma once

#include <string>
#include <vector>

#include "host/system/fd.h"

namespace NVEXOTAVI20 {

// A folder of this process's own (mode 0700, in $TMPDIR or /tmp), inherited
// by the command as descriptor 3. The command's i-th file argument becomes
// "/proc/self/fd/3/<i>/<name>": name is the argument's own last component,
// so a tool that judges a file by its name (modinfo wants ".ko") sees the
// same name, and in this folder it is a link to "/proc/self/fd/<n>", a
// descriptor of the resolved file that the command inherits. A path that
// resolved to nothing gets the same form without a link: the command finds
// nothing there, and nobody else can put anything there.
class TArgumentFolder {
public:
    static constexpr int kFolderDescriptor = 3;  // in the command

    TArgumentFolder() = default;
    // Removes the folder with whatever is left in it.
    ~TArgumentFolder();
    TArgumentFolder(const TArgumentFolder&) = delete;
    TArgumentFolder& operator=(const TArgumentFolder&) = delete;

    // The argument for the i-th file argument, whose last component is name.
    // With file open, a link to the command's descriptor number descriptor
    // (which must be file once the command starts) is made for it. Returns 0
    // or an errno value. The folder is the run's: once making it or anything
    // in it failed, every later call returns that failure at once, and a
    // folder made but not yet usable is removed again.
    int Name(unsigned i, const std::string& name, bool file, int descriptor, std::string& argument);
    // Removes the links Name made; the command has ended.
    void Clear();

    // The folder, for the command to inherit; -1 before the first Name.
    int Descriptor() const { return Folder.Get(); }
    // Where it is made ($TMPDIR or /tmp), for messages; empty before the first Name.
    const std::string& Location() const { return ParentName; }

    // Safe in a signal handler: removes the folder of the one instance alive
    // in this process, if any, with the links and subfolders in it.
    static void RemoveOnSignal() noexcept;

private:
    int Create();
    int Make(unsigned i, const std::string& name, bool file, int descriptor, std::string& argument);

    std::string ParentName;
    TFd Parent;  // the folder it was made in
    std::string FolderName;
    TFd Folder;
    std::vector<std::string> Links;  // relative to Folder
    unsigned Subfolders = 0;         // "0", "1", ... made so far
    int Failure = 0;                 // the errno value that broke it, for good
};

}  // namespace NVEXOTAVI20
