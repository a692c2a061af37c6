// The collection driver: fills the module table once from the running kernel.
#include "host/framework/os.h"
#include "inventory/readers.h"
#include "plugin/modinfo.h"

using namespace NVEXOTAVI20;

namespace {

void LogProgress(const std::string& message) {
    TRootObject::GetCoreLogger()->Log(3, message);
}

}  // namespace

void TModInfoPluginCallbacks::RefreshModuleInformation() {
    if (!Modules.empty()) {
        LogProgress("Module information already collected");
        return;
    }
    LogProgress("Collecting module info...");
    NvidiaVersionAsked = false;
    const std::string moduleFolder = RunningModuleFolder();
    try {
        std::string dependencies = TOSSpecific::CaptureFile(moduleFolder + "modules.dep");
        JoinContinuedLines(dependencies);
        ParseModulesDep(std::move(dependencies), moduleFolder);
        ParseProcModules(TOSSpecific::CaptureFile("/proc/modules"));
    } catch (...) {
        // A table a failure left partial would count as collected for good
        // and be published as the whole truth: the next request starts afresh.
        Modules.clear();
        throw;
    }
    LogProgress("Finished collecting module info...");
}
