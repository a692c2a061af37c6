// TOSSpecific: one place that turns backend results into the host's
// messages and exceptions, whatever backend is installed.
#include "host/framework/os.h"

#include <filesystem>

#include <cerrno>
#include <cstring>

#include "host/core/posix.h"
#include "host/core/services.h"
#include "host/framework/exception.h"
#include "host/framework/plugin.h"

namespace NVEXOTAVI20 {
namespace {

// Built on first use. It returns a reference to the pointer itself, so SetOSServices can replace
// the backend through it.
boost::shared_ptr<IOSServices>& Installed() {
    static boost::shared_ptr<IOSServices> services(new TPosixServices);
    return services;
}

std::vector<std::string> SplitOnBlanks(const std::string& text) {
    std::vector<std::string> words;
    size_t pos = 0;
    while ((pos = text.find_first_not_of(" \t", pos)) != std::string::npos) {
        size_t end = text.find_first_of(" \t", pos);
        // For the last word end is npos; substr then stops at the end of the text, and the next
        // search from npos ends the loop. " a  b" gives "a" and "b". Quotes have no special
        // meaning.
        words.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

}  // namespace

// Returns the content only when the read succeeds; on any error it throws, and what was read so
// far is dropped.
std::string TOSSpecific::CaptureFile(std::string path) {
    std::string content;
    int err = Installed()->ReadFile(path, content);
    if (err != 0) {
        // The two host codes are tested first, since strerror only knows errno values.
        const std::string reason = err == kNotRegularFile ? "not a regular file"
                                   : err == kFileTooLarge ? "larger than " + std::to_string(kMaxFileSize >> 20) + " MiB"
                                                          : std::strerror(err);
        TRootObject::GetCoreLogger()->Log(0, "cannot read " + Installed()->Describe(path) + ": " + reason);
        // ENOTDIR means that a parent in the path is no folder, so the file cannot exist either.
        bool missing = err == ENOENT || err == ENOTDIR;
        throw TTAVIException(missing ? TTAVIStatusCode::kFileNotFound : TTAVIStatusCode::kFileUnreadable);
    }
    return content;
}

bool TOSSpecific::FileExists(std::string path) {
    return Installed()->FileExists(path);
}

int TOSSpecific::SpawnProcess(const std::string& command, const std::vector<std::string>& arguments,
                              std::string& output, int timeoutSeconds) {
    std::vector<std::string> argv;
    argv.reserve(arguments.size() + 1);
    // The command goes first, as argv[0]. Arguments stay separate strings, so one that contains
    // blanks remains whole.
    argv.push_back(command);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    output.clear();
    return Installed()->Spawn(argv, output, timeoutSeconds);
}

std::string TOSSpecific::SpawnProcess(const std::string& commandLine, int timeoutSeconds) {
    std::vector<std::string> argv = SplitOnBlanks(commandLine);
    std::string output;
    // A blank command line starts nothing and returns an empty string.
    if (!argv.empty())
        Installed()->Spawn(argv, output, timeoutSeconds);
    // A command that fails still tells why on its output (nvidia-smi does).
    return output;
}

void SetOSServices(boost::shared_ptr<IOSServices> services) {
    // An empty pointer puts back a fresh backend for the running system, without a root folder.
    Installed() = services ? std::move(services) : boost::shared_ptr<IOSServices>(new TPosixServices);
}

boost::shared_ptr<IOSServices> GetOSServices() {
    return Installed();
}

// Works on the text alone and follows no links: "/a/./b/../c/" becomes "/a/c". A relative or empty
// path comes back unchanged.
std::string NormalizeAbsolutePath(const std::string& path) {
    if (path.empty() || path[0] != '/')
        return path;
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    // Normalizing keeps a trailing slash; the size test saves "/" itself from becoming empty.
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

}  // namespace NVEXOTAVI20
