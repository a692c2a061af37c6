// Where tavi-host writes what was published: standard output, or a file that
// is replaced only once the whole output is written, so that a reader such
// as node_exporter's textfile collector never sees half of it.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// The most output files one run writes: its output, and a fact beside it.
constexpr std::size_t kMaxOutputFiles = 2;

struct TPendingOutput;

// The new file is written in a folder of its own made beside the file it
// replaces (.tavi-host.XXXXXX, mode 0700, so that nobody else can change what
// is in it), through descriptors only: a user who can write the file's folder
// may rename things in it, but cannot make tavi-host write anywhere else nor
// install anything but the new file under the file's name. At most
// kMaxOutputFiles TOutputs write a file at a time.
class TOutput {
public:
    // Empty path: standard output. Otherwise the new file beside path; a
    // failure to make it is reported by Commit.
    explicit TOutput(std::string path);
    // Removes the new file and its folder unless Commit renamed the file.
    ~TOutput();
    TOutput(const TOutput&) = delete;
    TOutput& operator=(const TOutput&) = delete;

    std::ostream& Stream();
    // Flushes and, for a file: gives the new file the permission bits of path
    // and, where the system lets the writer, its owner and group, when path is
    // a regular file (a link is not followed), else mode 0644; syncs it, renames
    // it over path and syncs the folder. False when a step failed; error then
    // names path and the reason. Path is left as it was, and the new file
    // removed, unless only the folder's sync failed, after the rename.
    bool Commit(std::string& error);
    // Commit in two steps: Prepare writes, gives the attributes and syncs the
    // new file (or flushes standard output); Install renames it over path and
    // syncs the folder. Each removes the new file when it fails, but for a
    // failed sync of the folder, after the rename.
    bool Prepare(std::string& error);
    bool Install(std::string& error);

private:
    friend bool CommitOutputs(const std::vector<TOutput*>& outputs, std::string& error);

    class TFileBuffer;

    bool MakePrivateFolder();
    void Discard() noexcept;
    bool WriteOut(std::string& error);
    bool TakeAttributes(std::string& error);
    bool Replace(std::string& error);

    std::string Path;
    std::string Name;                // path's last component
    TPendingOutput* Slot = nullptr;  // where a signal handler finds the new file
    int Folder = -1;                 // path's folder
    int Private = -1;                // the folder made for the new file
    int File = -1;                   // the new file
    std::unique_ptr<TFileBuffer> Buffer;
    std::ostream Out{nullptr};  // bad unless the new file was made
    std::string OpenError;      // why not, for Commit
    bool Committed = false;
};

// Each output's Prepare, then, once all succeeded, each one's Install: a file
// that cannot be written leaves every file as it was. False when a step
// failed; error then names the file and the reason. Only a rename that fails
// after another file was put in place (or a failed sync of a folder) leaves
// one replaced and error says which.
bool CommitOutputs(const std::vector<TOutput*>& outputs, std::string& error);

// Safe to call from a signal handler: unlinks the uncommitted temporary files
// of the TOutputs alive now, if any, and the folders made for them.
void RemoveOutputTemporary() noexcept;
