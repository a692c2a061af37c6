/*
 * Answers from maps filled beforehand and never touches the real system; each read and spawn is
 * recorded before its lookup, so failed ones show up too.
 */
#include "host/testing/table_services.h"

#include <cerrno>

namespace NVEXOTAVI20 {

void TTableServices::AddFile(const std::string& path, const std::string& content) {
    // A path sits in at most one of the two maps, so the latest Add call decides how it reads.
    Unreadable.erase(path);
    Files[path] = content;
}

void TTableServices::AddUnreadableFile(const std::string& path, int errnum) {
    Files.erase(path);
    Unreadable[path] = errnum;
}

void TTableServices::AddCommand(const std::vector<std::string>& argv, int status, const std::string& output) {
    Commands[argv] = TCommandResult{status, output};
}

int TTableServices::ReadFile(const std::string& path, std::string& content, std::size_t maxSize) {
    Reads.push_back(path);
    auto unreadable = Unreadable.find(path);
    if (unreadable != Unreadable.end())
        return unreadable->second;
    auto file = Files.find(path);
    if (file == Files.end())
        return ENOENT;
    // A file of exactly maxSize bytes still passes; content is written only on success.
    if (file->second.size() > maxSize)
        return kFileTooLarge;
    content = file->second;
    return 0;
}

bool TTableServices::FileExists(const std::string& path) {
    return Files.count(path) || Unreadable.count(path);
}

int TTableServices::Spawn(const std::vector<std::string>& argv, std::string& output, int timeoutSeconds) {
    Spawns.push_back(argv);
    // Grows in step with Spawns, so one index serves both.
    SpawnTimeouts.push_back(timeoutSeconds);
    auto command = Commands.find(argv);
    if (command == Commands.end()) {
        output.clear();
        return 127;
    }
    output = command->second.Output;
    return command->second.Status;
}

}  // namespace NVEXOTAVI20
