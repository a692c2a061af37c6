// Where tavi-host writes what was published: standard output, or a file that
// is replaced only once the whole output is written, so that a reader such
// as node_exporter's textfile collector never sees half of it.
#pragma once

#include <fstream>
#include <ostream>
#include <string>

class TOutput {
public:
    // Empty path: standard output. Otherwise a temporary file beside path.
    explicit TOutput(std::string path);
    // Removes the temporary file unless Commit succeeded.
    ~TOutput();
    TOutput(const TOutput&) = delete;
    TOutput& operator=(const TOutput&) = delete;

    std::ostream& Stream();
    // Flushes and, for a file, syncs it and renames it over path. False when
    // anything failed; error then says what.
    bool Commit(std::string& error);

private:
    std::string Path;
    std::string Temporary;
    std::ofstream File;
    bool Committed = false;
    int OpenError = 0;
};
