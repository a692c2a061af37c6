// The plug-in object: the one thing the host sees of the plug-in, and the
// owner of everything that lives from one request to the next.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "host/framework/cim.h"
#include "host/framework/plugin.h"
#include "inventory/module.h"
#include "publish/element_state.h"

class TModInfoPluginCallbacks : public NVEXOTAVI20::IPluginCallbacks, public NVEXOTAVI20::IPluginBasicQueryCallbacks {
public:
    static const char* const kPluginVersion;
    static const char* const kModConfKey;
    static constexpr std::uint16_t kStateRunning = ::kStateRunning;
    static constexpr std::uint16_t kStateExecutable = ::kStateExecutable;

    // Registers the new object with the host's plug-in manager (Register).
    TModInfoPluginCallbacks();
    ~TModInfoPluginCallbacks() override;

    // Registers this object with manager. An empty pointer, or one to a
    // namespace that is not a plug-in manager, reaches the host's assertion
    // hook, whose exception passes through.
    void Register(const boost::shared_ptr<NVEXOTAVI20::ICIMNamespace>& manager);

    // Identity and lifecycle (plugin/modinfo.cpp).
    int GetType() override;
    std::string GetName() override;
    std::string GetVersion() override;
    std::string GetInterfaceVersion() override;
    // Deletes this object; the host's last call on it.
    void PrepareForUnload() override;
    void Init() override;
    void DeInit() override;

    // Runs the handler of each requested class in list order; throws
    // TTAVIException (status 2) at the first class it does not serve.
    void GetData(boost::shared_ptr<NVEXOTAVI20::ICIMNamespace> ns,
                 std::vector<boost::shared_ptr<NVEXOTAVI20::ICIMClass>>& classes) override;

    // Name functions (inventory/names.cpp).
    std::string ToLower(std::string text);
    std::string GetBaseModuleName(std::string path);

    // Collection (inventory/). Fills Modules once per object; a table that
    // holds records counts as collected. Host exceptions pass through.
    void RefreshModuleInformation();
    // One record per entry, completed by GetModuleInfo, then the BIOS
    // pseudo-module. Entry paths that are not absolute are taken relative to
    // moduleFolder ("/lib/modules/<release>/"). Every entry is read before
    // the first modinfo run: a text past the reader's limits (readers.h) is
    // logged as an error and throws TTAVIException (kFileUnreadable) with no
    // modinfo run and Modules untouched.
    void ParseModulesDep(std::string text, const std::string& moduleFolder);
    // Fills the record's details from modinfo run on its Path; a failing run,
    // or output that reading throws on (std::exception), is logged as a
    // warning and leaves the record as it was.
    void GetModuleInfo(TModule& module);
    // Marks the loaded modules running and adds those modules.dep lacks.
    void ParseProcModules(std::string text);
    // The BIOS texts of the first host BIOS element with a non-empty
    // "Version"; false when the host has no such class or no instance.
    bool GetSystemBIOS(boost::shared_ptr<NVEXOTAVI20::ICIMNamespace> ns, std::string& manufacturer,
                       std::string& elementId, std::string& version);
    void AddSystemBIOSModule();

    // The Version module's instance is published with: nvidia-smi's driver
    // version for the NVIDIA driver's module (asked once per table), the
    // record's otherwise. References carry the same (publish/).
    std::string GetPublishedVersion(const TModule& module);

    // An object path to the kernel-module instance of module (publish/).
    NVEXOTAVI20::TCIMReference BuildReferenceToKernelModule(boost::shared_ptr<NVEXOTAVI20::ICIMNamespace> ns,
                                                            const TModule& module);

    // Class handlers (publish/).
    void PublishKernelModules(const boost::shared_ptr<NVEXOTAVI20::ICIMNamespace>& ns,
                              const boost::shared_ptr<NVEXOTAVI20::ICIMClass>& cls);
    void PublishModuleDependencies(const boost::shared_ptr<NVEXOTAVI20::ICIMNamespace>& ns,
                                   const boost::shared_ptr<NVEXOTAVI20::ICIMClass>& cls);
    void PublishModulesConfigurationSetting(const boost::shared_ptr<NVEXOTAVI20::ICIMNamespace>& ns,
                                            const boost::shared_ptr<NVEXOTAVI20::ICIMClass>& cls);
    void PublishModulesConfiguration(const boost::shared_ptr<NVEXOTAVI20::ICIMNamespace>& ns,
                                     const boost::shared_ptr<NVEXOTAVI20::ICIMClass>& cls);

    TModuleMap Modules;
    bool ModConfExists = false;
    // nvidia-smi's answer for the table in Modules; asked again once the
    // table is collected anew.
    bool NvidiaVersionAsked = false;
    bool NvidiaVersionFound = false;
    std::string NvidiaVersion;
};
