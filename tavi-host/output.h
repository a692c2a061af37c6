// Where tavi-host writes what was published: standard output, or a file that
// is replaced only once the whole output is written, so that a reader such
// as node_exporter's textfile collector never sees half of it.
#pragma once

#include <memory>
#include <ostream>
#include <string>

// The new file is written in a folder of its own made beside the file it
// replaces (.tavi-host.XXXXXX, mode 0700, so that nobody else can change what
// is in it), through descriptors only: a user who can write the file's folder
// may rename things in it, but cannot make tavi-host write anywhere else nor
// install anything but the new file under the file's name. At most one TOutput
// writes a file at a time.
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

private:
    class TFileBuffer;

    bool MakePrivateFolder();
    void Discard() noexcept;
    bool WriteOut(std::string& error);
    bool TakeAttributes(std::string& error);
    bool Replace(std::string& error);

    std::string Path;
    std::string Name;  // path's last component
    int Folder = -1;   // path's folder
    int Private = -1;  // the folder made for the new file
    int File = -1;     // the new file
    std::unique_ptr<TFileBuffer> Buffer;
    std::ostream Out{nullptr};  // bad unless the new file was made
    std::string OpenError;      // why not, for Commit
    bool Committed = false;
};

// Safe to call from a signal handler: unlinks the uncommitted temporary file
// of the TOutput alive now, if any, and the folder made for it.
void RemoveOutputTemporary() noexcept;
