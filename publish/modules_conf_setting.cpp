// "VEXOSG_LinuxModulesConfigurationSetting": /etc/modules.conf, line by line.
#include "host/framework/exception.h"
#include "host/framework/os.h"
#include "plugin/modinfo.h"
#include "publish/publish.h"

using namespace NVEXOTAVI20;

namespace {

const char* const kModulesConf = "/etc/modules.conf";

}  // namespace

std::vector<std::string> SplitConfigurationLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.emplace_back(text, start, end - start);
    // A last line without its line feed is configuration all the same.
    if (start < text.size())
        lines.emplace_back(text, start);
    return lines;
}

void TModInfoPluginCallbacks::PublishModulesConfigurationSetting(const boost::shared_ptr<ICIMNamespace>&,
                                                                 const boost::shared_ptr<ICIMClass>& cls) {
    // The association names the setting only while it is published.
    ModConfExists = false;
    if (!TOSSpecific::FileExists(kModulesConf))
        return;  // an absent file is a normal state
    std::string text;
    try {
        text = TOSSpecific::CaptureFile(kModulesConf);
    } catch (const TTAVIException& e) {
        if (e.GetStatusCode().GetCode() != TTAVIStatusCode::kFileNotFound)
            TRootObject::GetCoreLogger()->Log(
                0, std::string("CaptureFile threw exception ") + e.what() + " when trying to get /etc/modules.conf");
        return;
    }
    const TContextMap none;
    boost::shared_ptr<ICIMInstance> instance = cls->CreateInstance(none);
    instance->SetProperty("ModulesConf", StringList(SplitConfigurationLines(text)), none);
    instance->SetProperty("InstanceID", kModConfKey, none);
    instance->SetProperty("ElementName", kModulesConf, none);
    instance->Commit(none);
    ModConfExists = true;
}
