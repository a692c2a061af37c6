/*
 * Gathers what identifies the system being described and adapts the system services to an unpacked
 * image. MakeSystemNamespace creates the namespace and passes one TIdentityReader through the
 * operating system name, the computer name and the BIOS, so that failed reads under a root collect
 * in the caller's map. The reader keeps missing and unreadable files apart, and the callers use a
 * fallback only for missing ones. Separately, TImageServices wraps another service object and
 * changes two of its answers when a root is in use.
 */
#include "tavi-host/system.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "host/framework/os.h"
#include "host/framework/plugin.h"
#include "host/system/services.h"

using namespace NVEXOTAVI20;

namespace {

// Missing permits a fallback to another source; Unreadable forbids it, because the image has a
// value that is merely unknown.
enum class ERead { Read, Missing, Unreadable };

// Reads the host's identity files. A missing file is a normal state here, so
// the backend is called directly rather than through CaptureFile.
class TIdentityReader {
public:
    // The reader holds a reference to the map, so the map must outlive it.
    TIdentityReader(bool rooted, TUnreadIdentity& unread) : Rooted(rooted), Unread(unread) {}

    // The file's text without its trailing line feeds. Under a root, a file
    // that exists but cannot be read is logged and recorded with what is
    // published instead (effect); outside one it counts as missing.
    ERead Read(const std::string& path, std::string& text, const std::string& effect) {
        text.clear();
        boost::shared_ptr<IOSServices> os = GetOSServices();
        const int result = os->ReadFile(path, text, kMaxIdentityFileSize);
        if (result == 0) {
            while (!text.empty() && text.back() == '\n')
                text.pop_back();
            return ERead::Read;
        }
        // A failed read may have left part of the content behind, and callers that ignore the
        // result rely on an empty text.
        text.clear();
        // Without a root every failure ends here, so Unreadable is returned, and Unread filled,
        // only under a root.
        if (result == ENOENT || result == ENOTDIR || !Rooted)
            return ERead::Missing;
        const std::string name = os->Describe(path);
        TRootObject::GetCoreLogger()->Log(1,
                                          "cannot read " + name + ": " + ReadFailureText(result, kMaxIdentityFileSize));
        Unread[name] = effect;
        return ERead::Unreadable;
    }

    bool IsRooted() const { return Rooted; }

private:
    bool Rooted;
    TUnreadIdentity& Unread;
};

// As os-release(5) says: /usr/lib/os-release only when /etc/os-release is
// missing, and "Linux" when neither gives a name.
std::string PrettyName(TIdentityReader& reader) {
    const std::string effect = "the operating system's name is published empty";
    std::string osRelease;
    ERead read = reader.Read("/etc/os-release", osRelease, effect);
    // The second file is tried only when the first is missing. If the first can be read but has no
    // PRETTY_NAME, the result is "Linux", not the name in the second file.
    if (read == ERead::Missing)
        read = reader.Read("/usr/lib/os-release", osRelease, effect);
    if (read == ERead::Unreadable)
        return std::string();
    const std::string name = OsReleaseValue(osRelease, "PRETTY_NAME");
    return name.empty() ? "Linux" : name;
}

std::string HostName(TIdentityReader& reader) {
    if (reader.IsRooted()) {
        std::string text;
        if (reader.Read("/etc/hostname", text, "the computer system's name is published empty") == ERead::Unreadable)
            return std::string();  // never this machine's name for the image
        // A missing file leaves text empty, so it behaves like a file holding only comments: both
        // go on to the name of the running machine.
        const std::string name = HostnameFileValue(text);
        if (!name.empty())
            return name;
    }
    // The array is zeroed and its last byte withheld from the call, because gethostname need not
    // terminate a name that it cuts short.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return "localhost";
    return name;
}

// The shell-like value os-release(5) allows: single and double quotes, and
// backslash escapes outside single quotes.
std::string Unquote(const std::string& raw) {
    // Walks the text once, with quote holding the open quote character or 0 outside quotes. For
    // example, "a 'b' \"c\"" gives a 'b' "c": the single quotes are literal inside double quotes
    // and the escaped double quotes lose their backslash. A quote left open simply ends with the
    // text.
    std::string value;
    char quote = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        // Inside single quotes a backslash is an ordinary character, so this case has to come
        // before the escape case.
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else
                value += c;
        } else if (c == '\\' && i + 1 < raw.size() &&
                   (!quote || std::string("$\"\\`").find(raw[i + 1]) != std::string::npos)) {
            // Takes the escaped character literally and steps over it, so that an escaped quote
            // does not open or close anything. Inside double quotes only the four listed
            // characters can be escaped; in "a\n" the backslash stays.
            value += raw[++i];
        } else if (c == '"' || (c == '\'' && !quote)) {
            quote = quote ? 0 : c;
        } else {
            value += c;
        }
    }
    return value;
}

void AddBiosElement(TMemoryNamespace& ns, TIdentityReader& reader) {
    const std::string dmi = "/sys/class/dmi/id/";
    std::string version, vendor, date;
    // The version decides whether there is a BIOS at all: without it neither the class nor an
    // instance is added. The results of the two reads below are ignored, as a failure just leaves
    // the text empty.
    if (reader.Read(dmi + "bios_version", version, "no BIOS is published") != ERead::Read)
        return;
    reader.Read(dmi + "bios_vendor", vendor, "the BIOS is published without its vendor");
    reader.Read(dmi + "bios_date", date, "the BIOS is published without its date");
    std::string id;
    // Empty parts are skipped together with their separator: vendor "V", version "1.2" and no date
    // give "V 1.2".
    for (const std::string* part : {&vendor, &version, &date})
        if (!part->empty())
            id += (id.empty() ? "" : " ") + *part;

    boost::shared_ptr<TMemoryClass> bios = ns.AddClass("VEXOSG_SystemBIOSElement");
    // shared_from_this requires that the namespace is already owned by a shared pointer, so ns
    // cannot be an object on the stack.
    boost::shared_ptr<ICIMInstance> element(new TMemoryInstance("VEXOSG_SystemBIOSElement", ns.shared_from_this()));
    element->SetProperty("Version", version, TContextMap());
    element->SetProperty("Manufacturer", vendor, TContextMap());
    element->SetProperty("SoftwareElementID", id, TContextMap());
    bios->AddInstance(element);
}

}  // namespace

std::string OsReleaseValue(const std::string& text, const std::string& key) {
    // The equals sign belongs to the prefix and the match is made at the start of the line, so
    // NAME matches neither PRETTY_NAME= nor NAME_X=.
    const std::string prefix = key + "=";
    size_t pos = 0;
    while (pos < text.size()) {
        // A last line without a line feed ends at the end of the text; pos then moves past the
        // size and the loop stops.
        size_t end = std::min(text.find('\n', pos), text.size());
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.compare(0, prefix.size(), prefix) == 0)
            return Unquote(line.substr(prefix.size()));
        pos = end + 1;
    }
    return std::string();
}

std::string HostnameFileValue(const std::string& text) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = std::min(text.find('\n', pos), text.size());
        // The line feed is not among the skipped characters. On a blank line first therefore lands
        // on end or, at the end of the text, on npos, and the test below rejects both.
        const size_t first = text.find_first_not_of(" \t\r", pos);
        if (first < end && text[first] != '#') {
            // The search starts before the line feed and finds at least the character at first, so
            // the length is 1 or more.
            const size_t last = text.find_last_not_of(" \t\r", end - 1);
            return text.substr(first, last - first + 1);
        }
        pos = end + 1;
    }
    return std::string();
}

int TImageServices::ReadFile(const std::string& path, std::string& content, std::size_t maxSize) {
    int status = Inner->ReadFile(path, content, maxSize);
    // Success with empty content lets a reader of the file go on as if no module were loaded. The
    // flag keeps the difference between this and a file that really was empty.
    if (Rooted && status == ENOENT && path == "/proc/modules") {
        MissingProcModules = true;
        TRootObject::GetCoreLogger()->Log(3, "no " + Inner->Describe(path) + ": an image has no module loaded");
        content.clear();
        return 0;
    }
    return status;
}

int TImageServices::Spawn(const std::vector<std::string>& argv, std::string& output, int timeoutSeconds) {
    // The test is on the exact command name; other commands are passed to the inner services even
    // under a root.
    if (Rooted && !argv.empty() && argv[0] == "nvidia-smi") {
        output.clear();
        TRootObject::GetCoreLogger()->Log(3, "not running nvidia-smi: it would describe this machine, not the image");
        return kSpawnCannotRun;
    }
    return Inner->Spawn(argv, output, timeoutSeconds);
}

boost::shared_ptr<TMemoryNamespace> MakeSystemNamespace(bool rooted, TUnreadIdentity& unread) {
    TIdentityReader reader(rooted, unread);
    boost::shared_ptr<TMemoryNamespace> ns = TMemoryNamespace::Create("root/cimv2");
    ns->Schema.OperatingSystemName = PrettyName(reader);
    ns->Schema.SystemName = HostName(reader);
    AddBiosElement(*ns, reader);
    return ns;
}
