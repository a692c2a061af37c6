// A services backend for tests: files and command results from tables.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/system/services.h"

namespace NVEXOTAVI20 {

// A test double: files and command results from tables, every call recorded.
class TTableServices : public IOSServices {
public:
    struct TCommandResult {
        int Status;
        std::string Output;
    };

    // Each of these replaces what the table said of path before.
    void AddFile(const std::string& path, const std::string& content);
    // The file exists but reading it fails with errnum.
    void AddUnreadableFile(const std::string& path, int errnum);
    // A command line, matched on the exact argv. Unknown commands give 127.
    void AddCommand(const std::vector<std::string>& argv, int status, const std::string& output);

    // A file larger than maxSize gives kFileTooLarge, as the system does.
    int ReadFile(const std::string& path, std::string& content, std::size_t maxSize) override;
    bool FileExists(const std::string& path) override;
    int Spawn(const std::vector<std::string>& argv, std::string& output, int timeoutSeconds) override;

    const std::vector<std::string>& GetReads() const { return Reads; }
    const std::vector<std::vector<std::string>>& GetSpawns() const { return Spawns; }
    const std::vector<int>& GetSpawnTimeouts() const { return SpawnTimeouts; }

private:
    std::map<std::string, std::string> Files;
    std::map<std::string, int> Unreadable;
    std::map<std::vector<std::string>, TCommandResult> Commands;
    std::vector<std::string> Reads;
    std::vector<std::vector<std::string>> Spawns;
    std::vector<int> SpawnTimeouts;
};

}  // namespace NVEXOTAVI20
