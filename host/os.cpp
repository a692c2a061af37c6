// TOSSpecific: one place that turns backend results into the host's
// messages and exceptions, whatever backend is installed.
#include "host/os.h"

#include <cerrno>
#include <cstring>

#include "host/exception.h"
#include "host/fault.h"
#include "host/plugin.h"

namespace NVEXOTAVI20 {
namespace {

// Returns a reference to the one stored pointer, so SetServices can assign through it. The default
// backend is made on first use, which avoids depending on the order of static initialisation.
boost::shared_ptr<IOSServices>& Installed() {
    static boost::shared_ptr<IOSServices> services(new TPosixServices);
    return services;
}

std::vector<std::string> SplitOnBlanks(const std::string& text) {
    std::vector<std::string> words;
    size_t pos = 0;
    while ((pos = text.find_first_not_of(" \t", pos)) != std::string::npos) {
        // For the last word end is npos: substr then takes the rest, and the next search from npos
        // finds nothing and ends the loop. Quotes are ordinary characters, so "a b" in quotes
        // gives two words.
        size_t end = text.find_first_of(" \t", pos);
        words.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

}  // namespace

std::string TOSSpecific::CaptureFile(std::string path) {
    TFaultInjector::Check(EHostCall::CaptureFile);
    std::string content;
    int err = Installed()->ReadFile(path, content);
    if (err != 0) {
        // The two negative codes are the host's own and mean nothing to strerror, so they get
        // their texts here. The limit prints as 256 MiB, since the shift by 20 undoes the one in
        // kMaxFileSize.
        const std::string reason = err == kNotRegularFile ? "not a regular file"
                                   : err == kFileTooLarge
                                       ? "larger than " + std::to_string(kMaxFileSize >> 20) + " MiB"
                                       : std::strerror(err);
        TRootObject::GetCoreLogger()->Log(0, "cannot read " + Installed()->Describe(path) + ": " + reason);
        // ENOTDIR means a part of the path is not a folder, so the file cannot exist either. Other
        // errors, such as EACCES, count as unreadable.
        bool missing = err == ENOENT || err == ENOTDIR;
        throw TTAVIException(missing ? TTAVIStatusCode::kFileNotFound : TTAVIStatusCode::kFileUnreadable);
    }
    return content;
}

bool TOSSpecific::FileExists(std::string path) {
    TFaultInjector::Check(EHostCall::FileExists);
    return Installed()->FileExists(path);
}

int TOSSpecific::SpawnProcess(const std::string& command, const std::vector<std::string>& arguments,
                              std::string& output, int timeoutSeconds) {
    TFaultInjector::Check(EHostCall::SpawnProcess);
    std::vector<std::string> argv;
    argv.reserve(arguments.size() + 1);
    // The command becomes argv[0]: "ls" with "-l" and "/tmp" gives three elements. Arguments are
    // not split, so one with blanks stays whole.
    argv.push_back(command);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    output.clear();
    return Installed()->Spawn(argv, output, timeoutSeconds);
}

std::string TOSSpecific::SpawnProcess(const std::string& commandLine, int timeoutSeconds) {
    TFaultInjector::Check(EHostCall::SpawnCommandLine);
    std::vector<std::string> argv = SplitOnBlanks(commandLine);
    std::string output;
    // A blank command line has no argv[0] to run and gives an empty result. The exit status is
    // dropped; callers who need it use the other overload.
    if (!argv.empty())
        Installed()->Spawn(argv, output, timeoutSeconds);
    // A command that fails still tells why on its output (nvidia-smi does).
    return output;
}

// Whoever still holds the old backend from GetServices keeps it alive; later calls through
// TOSSpecific use the new one.
void TOSSpecific::SetServices(boost::shared_ptr<IOSServices> services) {
    Installed() = services ? std::move(services) : boost::shared_ptr<IOSServices>(new TPosixServices);
}

boost::shared_ptr<IOSServices> TOSSpecific::GetServices() { return Installed(); }

// Works on the text alone: "/a//b/../c/." keeps a, skips the empty part, adds b, drops it at "..",
// adds c and skips ".", giving "/a/c". "/../x" gives "/x".
std::string NormalizeAbsolutePath(const std::string& path) {
    if (path.empty() || path[0] != '/')
        return path;
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos < path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(pos, end - pos);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        pos = end + 1;
    }
    std::string normal;
    for (const std::string& part : parts)
        normal += "/" + part;
    // No parts are left for "/" or "/a/..", and the result must still be an absolute path.
    return normal.empty() ? "/" : normal;
}

// A path is in at most one of Files and Unreadable, so each Add erases it from the other table.
void TTableServices::AddFile(const std::string& path, const std::string& content) {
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

int TTableServices::ReadFile(const std::string& path, std::string& content) {
    // Recorded before the lookup, so failed reads are listed too. On failure content is left as it
    // was.
    Reads.push_back(path);
    auto unreadable = Unreadable.find(path);
    if (unreadable != Unreadable.end())
        return unreadable->second;
    auto file = Files.find(path);
    if (file == Files.end())
        return ENOENT;
    content = file->second;
    return 0;
}

bool TTableServices::FileExists(const std::string& path) { return Files.count(path) || Unreadable.count(path); }

// Runs nothing: the call is recorded and the answer comes from the table. The timeout is only
// noted, never applied. The whole argv is the key, so "ls" and "ls -l" need separate entries.
int TTableServices::Spawn(const std::vector<std::string>& argv, std::string& output, int timeoutSeconds) {
    Spawns.push_back(argv);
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
