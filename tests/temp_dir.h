// A folder under /tmp for one test, removed with everything in it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

class TTempDir {
public:
    TTempDir() {
        char pattern[] = "/tmp/modinfo-test-XXXXXX";
        Path = ::mkdtemp(pattern);
    }
    ~TTempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    // Writes relative (below the folder), making the folders on its way.
    void Write(const std::string& relative, const std::string& content) const {
        const std::filesystem::path full = Path + "/" + relative;
        std::filesystem::create_directories(full.parent_path());
        std::ofstream(full, std::ios::binary) << content;
    }
    // A symbolic link at relative holding target as written.
    void Link(const std::string& relative, const std::string& target) const {
        const std::filesystem::path full = Path + "/" + relative;
        std::filesystem::create_directories(full.parent_path());
        std::filesystem::create_symlink(target, full);
    }

    std::string Path;
};
