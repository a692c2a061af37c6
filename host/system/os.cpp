// TOSSpecific: one place that turns backend results into the host's
// messages and exceptions, whatever backend is installed.
#include "host/framework/os.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include "host/core/host_log.h"
#include "host/core/logger.h"
#include "host/framework/exception.h"
#include "host/system/posix.h"
#include "host/system/services.h"

namespace NVEXOTAVI20 {
namespace {

// Built on first use and returned by reference, so SetOSServices can replace the pointer itself
// and every later call here sees the new backend.
boost::shared_ptr<IOSServices>& Installed() {
    static boost::shared_ptr<IOSServices> services(new TPosixServices);
    return services;
}

// Blanks are the only syntax: quotes and backslashes stay part of the words. Runs of blanks count
// as one separator, but those at either end still yield an empty word, which the erase drops: "
// nvidia-smi  -q " gives "nvidia-smi" and "-q".
std::vector<std::string> SplitOnBlanks(const std::string& text) {
    std::vector<std::string> words;
    boost::algorithm::split(words, text, boost::algorithm::is_any_of(" \t"), boost::algorithm::token_compress_on);
    words.erase(std::remove(words.begin(), words.end(), std::string()), words.end());
    return words;
}

// Once the run's time is spent, no further command is served: the plug-in's
// work ends with the exception, whatever is left of it. A command the host
// could not prepare is the host's failure, never the command's answer.
int Spawn(const std::vector<std::string>& argv, std::string& output, int timeoutSeconds) {
    const int status = Installed()->Spawn(argv, output, timeoutSeconds);
    if (status == kSpawnRunTimeSpent)
        throw TTAVIException(TTAVIStatusCode::kRunTimeSpent);
    if (status == kSpawnHostFailure)
        throw TTAVIException(TTAVIStatusCode::kHostFailure);
    if (status == kSpawnOutputSpent)
        throw TTAVIException(TTAVIStatusCode::kOutputSpent);
    // Any other status, including a timeout or a nonzero exit, goes back to the caller as a plain
    // value.
    return status;
}

// Uses the largest unit that divides the size exactly, so nothing is rounded: 1572864 gives "1536
// KiB", not 1.5 MiB, and 1000 gives "1000 bytes". Zero divides by everything, hence the explicit
// tests.
std::string SizeText(std::size_t bytes) {
    constexpr std::size_t kKiB = 1024, kMiB = kKiB * kKiB;
    if (bytes != 0 && bytes % kMiB == 0)
        return std::to_string(bytes / kMiB) + " MiB";
    if (bytes != 0 && bytes % kKiB == 0)
        return std::to_string(bytes / kKiB) + " KiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

std::string TOSSpecific::CaptureFile(std::string path) {
    FlushHostError();
    std::string content;
    int err = Installed()->ReadFile(path, content, kMaxFileSize);
    if (err != 0) {
        HoldHostError("cannot read " + Installed()->Describe(path) + ": " + ReadFailureText(err, kMaxFileSize));
        // ENOTDIR means that a parent in the path is no folder, so the file cannot exist there
        // either.
        bool missing = err == ENOENT || err == ENOTDIR;
        throw TTAVIException(missing ? TTAVIStatusCode::kFileNotFound : TTAVIStatusCode::kFileUnreadable);
    }
    return content;
}

bool TOSSpecific::FileExists(std::string path) {
    FlushHostError();
    return Installed()->FileExists(path);
}

// Each argument reaches the backend whole, blanks included, unlike in the command line overload,
// which splits its text.
int TOSSpecific::SpawnProcess(const std::string& command, const std::vector<std::string>& arguments,
                              std::string& output, int timeoutSeconds) {
    FlushHostError();
    std::vector<std::string> argv;
    argv.reserve(arguments.size() + 1);
    argv.push_back(command);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    output.clear();
    return Spawn(argv, output, timeoutSeconds);
}

// The exit status is dropped, so callers have only the text to judge by; a blank line starts
// nothing and returns an empty string.
std::string TOSSpecific::SpawnProcess(const std::string& commandLine, int timeoutSeconds) {
    FlushHostError();
    std::vector<std::string> argv = SplitOnBlanks(commandLine);
    std::string output;
    if (!argv.empty())
        Spawn(argv, output, timeoutSeconds);
    // A command that fails still tells why on its output (nvidia-smi does).
    return output;
}

// A null pointer brings back a fresh TPosixServices with no root and no run deadline, not the one
// installed before.
void SetOSServices(boost::shared_ptr<IOSServices> services) {
    Installed() = services ? std::move(services) : boost::shared_ptr<IOSServices>(new TPosixServices);
}

boost::shared_ptr<IOSServices> GetOSServices() {
    return Installed();
}

std::string ReadFailureText(int result, std::size_t maxSize) {
    // The host's own result codes are tested first; whatever remains is taken as an errno value.
    if (result == kNotRegularFile)
        return "not a regular file";
    if (result == kOnKernelFileSystem)
        return "on a kernel file system such as procfs or sysfs: it would describe this machine, not the image";
    if (result == kFileTooLarge)
        return "larger than " + SizeText(maxSize);
    return std::strerror(result);
}

// Works on the text alone, so ".." drops the name before it even where that is a link. "/a/b/.."
// normalizes to "/a/" and the loop trims it to "/a"; the size test keeps "/" itself. Relative and
// empty paths come back unchanged.
std::string NormalizeAbsolutePath(const std::string& path) {
    if (path.empty() || path[0] != '/')
        return path;
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

}  // namespace NVEXOTAVI20
