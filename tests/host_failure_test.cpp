// Every host call the plug-in makes, failing at its first and at a later
// use, in one request for all four classes: what GetData lets through, what
// it catches, and that the same object serves the next request in full.
#include "tests/plugin_support.h"

using namespace NVEXOTAVI20;

namespace {

const char* const kModule = "VEXOSG_LinuxKernelModule";
const char* const kDependency = "VEXOSG_LinuxKernelModuleDependency";
const char* const kSetting = "VEXOSG_LinuxModulesConfigurationSetting";
const char* const kConfiguration = "VEXOSG_LinuxModulesConfiguration";

class HostFailures : public TPublishTest {
protected:
    void SetUp() override {
        TPublishTest::SetUp();
        const std::string folder = RunningModuleFolder();
        Os->AddFile(folder + "modules.dep", "kernel/a.ko: kernel/b.ko\nkernel/b.ko:\nupdates/nvidia.ko: kernel/a.ko\n");
        for (const char* path : {"kernel/a.ko", "kernel/b.ko", "updates/nvidia.ko"})
            Os->AddCommand({"modinfo", folder + path}, 0, "license: GPL\nversion: 1\n");
        Os->AddCommand({"nvidia-smi"}, 0, "| Driver Version: 550.40.07 |");
        Os->AddFile("/proc/modules", "a 1 0 - Live\n");
        Os->AddFile("/etc/modules.conf", "options a x=1\n");
        boost::shared_ptr<ICIMInstance> bios(new TMemoryInstance("VEXOSG_SystemBIOSElement", Ns));
        for (const char* property : {"Version", "Manufacturer", "SoftwareElementID"})
            bios->SetProperty(property, "1.0", TContextMap());
        Ns->AddClass("VEXOSG_SystemBIOSElement")->AddInstance(bios);
        TFaultInjector::Disarm();  // count only what the plug-in does
    }

    // A request for the four classes publishes the whole table, every known
    // dependency, the setting and its association.
    void ExpectFullRequest() {
        Ns = TMemoryNamespace::Create("root/cimv2");
        Serve({kModule, kDependency, kSetting, kConfiguration});
        size_t pairs = 0;
        for (const auto& entry : Plugin->Modules)
            for (const std::string& dependency : entry.second.Dependencies)
                pairs += Plugin->Modules.count(dependency);
        EXPECT_EQ(Plugin->Modules.size(), Published(kModule).size());
        EXPECT_EQ(pairs, Published(kDependency).size());
        EXPECT_EQ(1u, Published(kSetting).size());
        EXPECT_EQ(1u, Published(kConfiguration).size());
    }
};

TEST_F(HostFailures, EachCallFailingFirstAndLater) {
    // One request makes: 4 kernel-module instances (17 properties each), 2
    // associations, the setting (3), the configuration association (2).
    const struct {
        EHostCall call;
        unsigned nth;
        bool caught;
        const char* where;
    } cases[] = {
        {EHostCall::CaptureFile, 1, false, "modules.dep"},
        {EHostCall::CaptureFile, 2, false, "/proc/modules"},
        {EHostCall::CaptureFile, 3, true, "/etc/modules.conf"},
        {EHostCall::FileExists, 1, false, "the test for /etc/modules.conf"},
        {EHostCall::SpawnProcess, 1, false, "the first modinfo"},
        {EHostCall::SpawnProcess, 3, false, "the last modinfo"},
        {EHostCall::SpawnCommandLine, 1, false, "nvidia-smi"},
        {EHostCall::GetClass, 1, true, "the BIOS class lookup"},
        {EHostCall::EnumerateInstances, 1, false, "the BIOS enumeration"},
        {EHostCall::GetProperty, 1, true, "the BIOS Version"},
        {EHostCall::GetProperty, 2, true, "the BIOS Manufacturer"},
        {EHostCall::GetValue, 1, false, "the value of the BIOS Version"},
        {EHostCall::GetValue, 3, true, "the value of the BIOS identifier"},
        {EHostCall::GetClassName, 1, false, "the dispatcher"},
        {EHostCall::GetClassName, 12, false, "the dispatcher, at the fourth class"},
        {EHostCall::CreateInstance, 1, false, "the first kernel module"},
        {EHostCall::CreateInstance, 5, false, "the first association"},
        {EHostCall::CreateInstance, 7, false, "the setting"},
        {EHostCall::CreateInstance, 8, true, "the configuration association"},
        {EHostCall::SetProperty, 1, false, "the first property"},
        {EHostCall::SetProperty, 4 * 17 + 2 * 2 + 3, false, "the setting's last property"},
        {EHostCall::SetProperty, 4 * 17 + 2 * 2 + 3 + 2, true, "the association's last property"},
        {EHostCall::Commit, 1, false, "the first kernel module"},
        {EHostCall::Commit, 6, false, "the last association"},
        {EHostCall::Commit, 8, true, "the configuration association"},
        {EHostCall::ReferenceConstruct, 1, false, "the first module reference"},
        {EHostCall::ReferenceConstruct, 7, true, "the operating-system reference"},
        {EHostCall::ReferenceSetClassName, 8, true, "the setting reference"},
        {EHostCall::ReferenceAddKeyValue, 4, false, "the first module reference's Version"},
        {EHostCall::ReferenceAddKeyValue, 6 * 4 + 5, true, "the setting reference's key"},
        {EHostCall::SchemaHelper, 1, true, "the first schema name"},
        {EHostCall::SchemaHelper, 5, true, "the last schema name"},
        {EHostCall::Log, 1, false, "the first dispatch line"},
    };
    for (const auto& c : cases) {
        Restart();
        TFaultInjector::Arm(c.call, c.nth);
        auto classes = Request({kModule, kDependency, kSetting, kConfiguration});
        long status = StatusThrownBy([&] { Plugin->GetData(Ns, classes); });
        ASSERT_GE(TFaultInjector::Uses(c.call), c.nth) << c.where << ": the call was never made that often";
        if (c.caught)
            EXPECT_EQ(-1, status) << c.where << " should be caught";
        else
            EXPECT_EQ(9, status) << c.where << " should leave GetData as the host raised it";

        TFaultInjector::Disarm();
        Logger->Lines.clear();
        ExpectFullRequest();
        for (const auto& line : Logged())
            EXPECT_GE(line.first, 3) << c.where << ", then: " << line.second;
    }
}

TEST_F(HostFailures, AFailedModuleListLeavesTheModulesNotRunningForGood) {
    // Collected, so never read again: the one failure that stays visible.
    TFaultInjector::Arm(EHostCall::CaptureFile, 2);
    EXPECT_EQ(9, StatusThrownBy([&] { Serve({kModule}); }));
    TFaultInjector::Disarm();
    ExpectFullRequest();
    for (const auto& instance : Published(kModule))
        EXPECT_EQ(TCIMValue(std::uint16_t(2)), Property(*instance, "SoftwareElementState"));
}

TEST_F(HostFailures, AFailureInsideTheCollectionKeepsWhatWasReadAsTheTable) {
    TFaultInjector::Arm(EHostCall::SpawnProcess, 3);
    EXPECT_EQ(9, StatusThrownBy([&] { Serve({kModule}); }));
    TFaultInjector::Disarm();
    ExpectFullRequest();
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), [&] {
        std::vector<std::string> names;
        for (const auto& entry : Plugin->Modules)
            names.push_back(entry.first);
        return names;
    }());
}

TEST_F(HostFailures, EmptyPointersFromTheHostAreReportedNotFollowed) {
    for (EHostCall call : {EHostCall::CreateInstance, EHostCall::GetClass, EHostCall::GetProperty}) {
        Restart();
        TFaultInjector::Arm(call, 1, EFaultKind::EmptyResult);
        auto classes = Request({kModule});
        long status = StatusThrownBy([&] { Plugin->GetData(Ns, classes); });
        EXPECT_TRUE(status == -1 || status == TTAVIStatusCode::kEmptyPointer) << static_cast<int>(call);
        bool reported = false;
        for (const auto& line : Logged())
            reported |= line.first == 0 && line.second.find("px != 0") != std::string::npos;
        EXPECT_TRUE(reported) << static_cast<int>(call);
        TFaultInjector::Disarm();
        ExpectFullRequest();
    }
}

}  // namespace
