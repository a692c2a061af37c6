// Every host call the plug-in makes, failing at each of its uses in one
// request for all four classes: what GetData lets through, and that the same
// object serves the next request in full.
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
        FreshNamespace();
        TFaultInjector::Disarm();  // count only what the plug-in does
    }

    // A namespace with nothing committed, and the host's BIOS element.
    void FreshNamespace() {
        Ns = TMemoryNamespace::Create("root/cimv2");
        boost::shared_ptr<ICIMInstance> bios(new TMemoryInstance("VEXOSG_SystemBIOSElement", Ns));
        for (const char* property : {"Version", "Manufacturer", "SoftwareElementID"})
            bios->SetProperty(property, "1.0", TContextMap());
        Ns->AddClass("VEXOSG_SystemBIOSElement")->AddInstance(bios);
    }

    // Everything a request for the four classes commits, in words.
    std::string ServeAll() {
        FreshNamespace();
        Serve({kModule, kDependency, kSetting, kConfiguration});
        std::string text;
        for (const char* name : {kModule, kDependency, kSetting, kConfiguration})
            for (const auto& instance : Published(name)) {
                text += name;
                for (const auto& property : instance->GetProperties())
                    text += " " + *property.first + "=" + property.second.ToString();
                text += "\n";
            }
        return text;
    }

    // The fixture's whole answer: a, b, nvidia and the BIOS; a->b and
    // nvidia->a; the setting and its association. A table a failure left
    // behind would publish less, or "a" not loaded.
    void ExpectFullRequest(const std::string& where) {
        const std::string text = ServeAll();
        EXPECT_EQ(4u, Published(kModule).size()) << where;
        EXPECT_EQ(2u, Published(kDependency).size()) << where;
        EXPECT_EQ(1u, Published(kSetting).size()) << where;
        EXPECT_EQ(1u, Published(kConfiguration).size()) << where;
        if (!Reference.empty()) {
            EXPECT_EQ(Reference, text) << where;
        }
        EXPECT_NE(std::string::npos, text.find(" Name=a Parms={} ParmTypes={} Path=" + RunningModuleFolder() +
                                               "kernel/a.ko SoftwareElementState=3 "))
            << where << ":\n"
            << text;
    }

    std::string Reference;  // what a clean request commits
};

// Every use of every host call a clean request makes, failing in turn: the
// failure either leaves GetData as the host raised it or is caught, and the
// same object then answers the next request in full, as a clean one does.
TEST_F(HostFailures, EveryUseOfEveryCallFailingInTurn) {
    ExpectFullRequest("a clean request");
    Reference = ServeAll();
    Restart();
    TFaultInjector::Disarm();
    ServeAll();
    std::vector<std::pair<EHostCall, unsigned>> uses;
    for (size_t i = 0; i < static_cast<size_t>(EHostCall::Count); ++i)
        uses.emplace_back(static_cast<EHostCall>(i), TFaultInjector::Uses(static_cast<EHostCall>(i)));
    size_t rows = 0;
    for (const auto& use : uses) {
        for (unsigned nth = 1; nth <= use.second; ++nth, ++rows) {
            const std::string where = std::string(HostCallName(use.first)) + " #" + std::to_string(nth);
            Restart();
            TFaultInjector::Arm(use.first, nth);
            auto classes = Request({kModule, kDependency, kSetting, kConfiguration});
            const long status = StatusThrownBy([&] { Plugin->GetData(Host(), classes); });
            EXPECT_TRUE(status == 9 || status == -1) << where << " gave status " << status;
            TFaultInjector::Disarm();
            Logger->Lines.clear();
            ExpectFullRequest(where);
            for (const auto& line : Logged())
                EXPECT_GE(line.first, 3) << where << ", then: " << line.second;
        }
    }
    EXPECT_GT(rows, 100u) << "the clean request made fewer host calls than it does";
}

TEST_F(HostFailures, AFailedModuleListIsReadAgainByTheNextRequest) {
    TFaultInjector::Arm(EHostCall::CaptureFile, 2);  // /proc/modules
    EXPECT_EQ(9, StatusThrownBy([&] { Serve({kModule}); }));
    EXPECT_TRUE(Plugin->Modules.empty());
    TFaultInjector::Disarm();
    ExpectFullRequest("after /proc/modules failed");
}

TEST_F(HostFailures, AFailureInsideTheCollectionLeavesNoPartialTable) {
    TFaultInjector::Arm(EHostCall::Spawn, 3);  // the last modinfo
    EXPECT_EQ(9, StatusThrownBy([&] { Serve({kModule}); }));
    EXPECT_TRUE(Plugin->Modules.empty());
    TFaultInjector::Disarm();
    ExpectFullRequest("after the last modinfo failed");
}

TEST_F(HostFailures, EmptyPointersFromTheHostAreReportedNotFollowed) {
    for (EHostCall call : {EHostCall::CreateInstance, EHostCall::GetClass, EHostCall::GetProperty}) {
        Restart();
        TFaultInjector::Arm(call, 1, EFaultKind::EmptyResult);
        auto classes = Request({kModule});
        EXPECT_EQ(TTAVIStatusCode::kEmptyPointer, StatusThrownBy([&] { Plugin->GetData(Host(), classes); }))
            << HostCallName(call);
        bool reported = false;
        for (const auto& line : Logged())
            reported |= line.first == 0 && line.second.find("px != 0") != std::string::npos;
        EXPECT_TRUE(reported) << static_cast<int>(call);
        TFaultInjector::Disarm();
        ExpectFullRequest(HostCallName(call));
    }
}

}  // namespace
