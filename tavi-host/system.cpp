#include "tavi-host/system.h"

#include <unistd.h>

#include <climits>

#include "host/os.h"

using namespace NVEXOTAVI20;

namespace {

// The file's text without its trailing line feed; false when unreadable. Goes
// to the backend directly: a missing file is normal here, not an error.
bool ReadSystemText(const std::string& path, std::string& text) {
    text.clear();
    if (TOSSpecific::GetServices()->ReadFile(path, text) != 0)
        return false;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return true;
}

std::string PrettyName() {
    std::string osRelease;
    if (!ReadSystemText("/etc/os-release", osRelease) && !ReadSystemText("/usr/lib/os-release", osRelease))
        return "Linux";
    const std::string key = "PRETTY_NAME=";
    size_t pos = 0;
    while (pos < osRelease.size()) {
        size_t end = osRelease.find('\n', pos);
        if (end == std::string::npos)
            end = osRelease.size();
        if (osRelease.compare(pos, key.size(), key) == 0) {
            std::string value = osRelease.substr(pos + key.size(), end - pos - key.size());
            if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
                value = value.substr(1, value.size() - 2);
            return value.empty() ? "Linux" : value;
        }
        pos = end + 1;
    }
    return "Linux";
}

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return "localhost";
    return name;
}

void AddBiosElement(TMemoryNamespace& ns) {
    const std::string dmi = "/sys/class/dmi/id/";
    std::string version, vendor, date;
    if (!ReadSystemText(dmi + "bios_version", version))
        return;
    ReadSystemText(dmi + "bios_vendor", vendor);
    ReadSystemText(dmi + "bios_date", date);
    std::string id;
    for (const std::string* part : {&vendor, &version, &date})
        if (!part->empty())
            id += (id.empty() ? "" : " ") + *part;

    boost::shared_ptr<TMemoryClass> bios = ns.AddClass("VEXOSG_SystemBIOSElement");
    boost::shared_ptr<ICIMInstance> element(new TMemoryInstance("VEXOSG_SystemBIOSElement", ns.shared_from_this()));
    element->SetProperty("Version", version, TContextMap());
    element->SetProperty("Manufacturer", vendor, TContextMap());
    element->SetProperty("SoftwareElementID", id, TContextMap());
    bios->AddInstance(element);
}

}  // namespace

boost::shared_ptr<TMemoryNamespace> MakeSystemNamespace() {
    boost::shared_ptr<TMemoryNamespace> ns = TMemoryNamespace::Create("root/cimv2");
    ns->Schema.OperatingSystemName = PrettyName();
    ns->Schema.SystemName = HostName();
    AddBiosElement(*ns);
    return ns;
}
