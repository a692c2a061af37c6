// "VEXOSG_LinuxKernelModule": one instance per table record.
#include "publish/publish.h"
#include "tests/plugin_support.h"

using namespace NVEXOTAVI20;

namespace {

// These tests check how module records become instances: they put records in the plug-in's table,
// or let it collect them from fake files and commands, then request the class and read back the
// committed instances. Ordinary records supply their own texts, BIOS records take theirs from a
// BIOS element in the same namespace, and records whose file is the NVIDIA driver take the version
// nvidia-smi reports. The table outlives a request, so several tests serve more than once and
// count reads or spawns to show that the work is not repeated. The closing tests show where a
// request stops when a host call fails or a class is unknown.
const char* const kClass = "VEXOSG_LinuxKernelModule";
typedef std::vector<std::string> TList;

class KernelModules : public TPublishTest {
protected:
    // Puts the element straight into the test's namespace, where the plug-in looks for it. It must
    // be called before Serve, or the BIOS records are published with empty texts.
    void AddBiosElement(const char* version, const char* manufacturer, const char* id) {
        boost::shared_ptr<ICIMInstance> element(new TMemoryInstance("VEXOSG_SystemBIOSElement", Ns));
        element->SetProperty("Version", version, TContextMap());
        element->SetProperty("Manufacturer", manufacturer, TContextMap());
        element->SetProperty("SoftwareElementID", id, TContextMap());
        Ns->AddClass("VEXOSG_SystemBIOSElement")->AddInstance(element);
    }
    std::string Text(const TMemoryInstance& instance, const std::string& name) {
        return Property(instance, name).GetString();
    }
};

TEST_F(KernelModules, SeventeenPropertiesInOrderWithTheirTypes) {
    TModule& e1000 = AddModule("e1000");
    e1000.Aliases = {"pci:a", "pci:b"};
    e1000.Description = "Intel(R) PRO/1000 Network Driver";
    e1000.License = "GPL v2";
    // Author has no property of its own name: it is published as Manufacturer.
    e1000.Author = "Intel";
    e1000.Parms = {"debug:Debug level (int)"};
    e1000.ParmTypes = {"debug:int"};
    e1000.Path = "/lib/modules/6.1/kernel/e1000.ko";
    e1000.SrcVersion = "C521B8";
    e1000.Supported = "yes";
    e1000.Vermagic = "6.1.0 SMP";
    e1000.Version = "7.3.21";
    e1000.UnknownFields = {"intree"};
    e1000.UnknownFieldValues = {"Y"};
    // Dependencies do not appear among the seventeen properties; they are published through the
    // association class instead.
    e1000.Dependencies = {"unpublished"};
    Serve({kClass});

    auto published = Published(kClass);
    ASSERT_EQ(1u, published.size());
    const TMemoryInstance& m = *published[0];
    // The order is compared as well as the names, so adding or moving a property in the publisher
    // has to be matched here.
    EXPECT_EQ((TList{"Aliases", "Description", "License", "Name", "Parms", "ParmTypes", "Path", "SoftwareElementState",
                     "SrcVersion", "Supported", "TargetOperatingSystem", "UnknownFields", "UnknownFieldValues",
                     "Vermagic", "Manufacturer", "SoftwareElementID", "Version"}),
              PropertyNames(m));
    EXPECT_EQ(StringList({"pci:a", "pci:b"}), Property(m, "Aliases"));
    EXPECT_EQ(eCIMTypeStringArray, Property(m, "Aliases").GetType());
    EXPECT_EQ("Intel(R) PRO/1000 Network Driver", Text(m, "Description"));
    EXPECT_EQ("GPL v2", Text(m, "License"));
    EXPECT_EQ("e1000", Text(m, "Name"));
    EXPECT_EQ(StringList({"debug:Debug level (int)"}), Property(m, "Parms"));
    EXPECT_EQ(StringList({"debug:int"}), Property(m, "ParmTypes"));
    EXPECT_EQ("/lib/modules/6.1/kernel/e1000.ko", Text(m, "Path"));
    // The state is 2 for a module that is not running and 3 for a running one.
    EXPECT_EQ(TCIMValue(std::uint16_t(2)), Property(m, "SoftwareElementState"));
    EXPECT_EQ("C521B8", Text(m, "SrcVersion"));
    EXPECT_EQ("yes", Text(m, "Supported"));
    EXPECT_EQ(TCIMValue(std::uint16_t(36)), Property(m, "TargetOperatingSystem"));
    EXPECT_EQ(StringList({"intree"}), Property(m, "UnknownFields"));
    EXPECT_EQ(StringList({"Y"}), Property(m, "UnknownFieldValues"));
    EXPECT_EQ("6.1.0 SMP", Text(m, "Vermagic"));
    EXPECT_EQ("Intel", Text(m, "Manufacturer"));
    // For an ordinary module this text is fixed and does not come from the record. It is also a
    // key in the association references, so the two must stay equal.
    EXPECT_EQ("VEXO TAVI Kernel Modules Collector", Text(m, "SoftwareElementID"));
    EXPECT_EQ("7.3.21", Text(m, "Version"));
}

TEST_F(KernelModules, TableOrderEmptyListsAndRunningState) {
    // The names are added out of order and one starts with a capital, to show which ordering the
    // table uses.
    for (const char* name : {"e1000", "system bios", "Zebra", "ac97"})
        AddModule(name);
    Plugin->Modules["ac97"].IsRunning = true;
    Serve({kClass});
    auto published = Published(kClass);
    std::vector<std::string> names;
    for (const auto& instance : published) {
        names.push_back(Text(*instance, "Name"));
        // An empty list is still published, as an empty array, rather than left out of the
        // instance.
        for (const char* list : {"Aliases", "Parms", "ParmTypes", "UnknownFields", "UnknownFieldValues"})
            EXPECT_EQ(StringList({}), Property(*instance, list)) << list;
        // The last name was added just above in this same pass, so it is the name of the current
        // instance.
        EXPECT_EQ(TCIMValue(std::uint16_t(names.back() == "ac97" ? 3 : 2)),
                  Property(*instance, "SoftwareElementState"));
        EXPECT_EQ(TCIMValue(std::uint16_t(36)), Property(*instance, "TargetOperatingSystem"));
    }
    // The comparison is by character code, so the capital Z sorts before every lower-case name.
    EXPECT_EQ((TList{"Zebra", "ac97", "e1000", "system bios"}), names);
}

TEST_F(KernelModules, BiosRecordsTakeTheHostsBiosTexts) {
    AddBiosElement("1.16.3-debian", "SeaBIOS", "SeaBIOS 1.16.3-debian 04/01/2014");
    // In an ordinary record Author and Version would be published. Here the element's texts must
    // replace them, so either "not used" showing up means that the record won.
    AddModule("system bios").Author = "not used";
    AddModule("My System BIOS").Version = "not used";  // any capitalisation
    Serve({kClass});
    for (const auto& instance : Published(kClass)) {
        EXPECT_EQ("SeaBIOS", Text(*instance, "Manufacturer"));
        EXPECT_EQ("SeaBIOS 1.16.3-debian 04/01/2014", Text(*instance, "SoftwareElementID"));
        EXPECT_EQ("1.16.3-debian", Text(*instance, "Version"));
        EXPECT_EQ(TCIMValue(std::uint16_t(2)), Property(*instance, "SoftwareElementState"));
    }
    // The loop above would pass with nothing published, so the count is needed to show that both
    // records were seen.
    EXPECT_EQ(2u, Published(kClass).size());
}

TEST_F(KernelModules, WithoutAHostBiosTheBiosRecordIsStillPublished) {
    AddModule("system bios");
    Serve({kClass});
    ASSERT_EQ(1u, Published(kClass).size());
    const TMemoryInstance& bios = *Published(kClass)[0];
    EXPECT_EQ("", Text(bios, "Manufacturer"));
    EXPECT_EQ("", Text(bios, "SoftwareElementID"));
    EXPECT_EQ("", Text(bios, "Version"));
    // The missing element is reported in the log only; the request itself completes.
    EXPECT_EQ(3, Logged().back().first);
    EXPECT_EQ("modinfo: Can't get any instance of VEXOSG_SystemBIOSElement", Logged().back().second);
}

TEST_F(KernelModules, NvidiaDriverModulesAskNvidiaSmiForTheirVersion) {
    const std::string header =
        "| NVIDIA-SMI 550.40.07              Driver Version: 550.40.07      CUDA Version: 12.4     |\n";
    Os->AddCommand({"nvidia-smi"}, 0, header);
    // The last part of the path decides, not the record's name: it must be exactly nvidia.ko,
    // alone or followed by .xz or .zst. The other three are near misses: different capitals, a
    // longer file name that merely ends in nvidia.ko.xz, and nvidia.ko as a folder. A plain search
    // for the text or a test of the ending would wrongly accept some of them.
    AddModule("nvidia").Path = "/lib/modules/6.1/updates/dkms/nvidia.ko";
    AddModule("nvidia-compressed").Path = "/lib/modules/6.1/updates/dkms/nvidia.ko.xz";
    AddModule("nvidia-zstd").Path = "/lib/modules/6.1/updates/dkms/nvidia.ko.zst";
    AddModule("nvidia-capital").Path = "/lib/modules/6.1/updates/dkms/NVIDIA.ko";
    AddModule("typec-nvidia").Path = "/lib/modules/6.1/kernel/drivers/usb/typec/altmodes/typec_nvidia.ko.xz";
    AddModule("nvidia-folder").Path = "/lib/modules/6.1/nvidia.ko/other.ko";
    // All six start with the same version, so a changed one can only come from nvidia-smi.
    for (auto& entry : Plugin->Modules)
        entry.second.Version = "record";
    Serve({kClass, kClass});
    // Two requests of three such modules: asked once for the table, so that
    // every instance and reference carries the same version.
    EXPECT_EQ(1u, Os->GetSpawns().size());
    // The limit is in seconds, as Spawn takes it.
    EXPECT_EQ(300, Os->GetSpawnTimeouts().at(0));
    std::map<std::string, std::string> versions;
    // Both requests publish the same names, so the twelve instances fold into six entries and the
    // later request's version stays.
    for (const auto& instance : Published(kClass))
        versions[Text(*instance, "Name")] = Text(*instance, "Version");
    EXPECT_EQ((std::map<std::string, std::string>{{"nvidia", "550.40.07"},
                                                  {"nvidia-compressed", "550.40.07"},
                                                  {"nvidia-zstd", "550.40.07"},
                                                  {"nvidia-capital", "record"},
                                                  {"typec-nvidia", "record"},
                                                  {"nvidia-folder", "record"}}),
              versions);
    // Six records in each of two requests.
    EXPECT_EQ(12u, Published(kClass).size());
}

TEST_F(KernelModules, NvidiaModuleWithoutADriverVersionKeepsItsOwn) {
    const struct {
        int status;  // 127: nvidia-smi is not installed
        const char* output;
    } cases[] = {
        {127, ""},
        {9,
         "NVIDIA-SMI has failed because it couldn't communicate with the NVIDIA driver. "
         "Make sure that the latest NVIDIA driver is installed and running.\n"},
        {0, "| NVIDIA-SMI without a version label |\n"},
        {0, "| NVIDIA-SMI 550.40.07              Driver Version: |\n"},
    };
    // The cases cover a command that is not installed, one that fails, one that succeeds without
    // the label, and one with the label but nothing after it.
    for (const auto& c : cases) {
        Ns = TMemoryNamespace::Create("root/cimv2");
        // The table remembers that it has asked. Without this reset only the first case would run
        // nvidia-smi, and the others would pass without testing anything.
        Plugin->NvidiaVersionAsked = false;  // as for a table collected anew
        Os->AddCommand({"nvidia-smi"}, c.status, c.output);
        AddModule("nvidia").Path = "/lib/modules/6.1/kernel/nvidia.ko";
        // The suffix tells the record's version from the 550.40.07 that the last case prints as
        // the tool's own version. A parser that picked up that number would fail here.
        Plugin->Modules["nvidia"].Version = "550.40.07-record";
        Serve({kClass});
        ASSERT_EQ(1u, Published(kClass).size());
        // A failed lookup must not cost the instance its Version property.
        EXPECT_EQ(17u, Published(kClass)[0]->GetProperties().size()) << c.output;
        EXPECT_EQ("550.40.07-record", Text(*Published(kClass)[0], "Version")) << c.output;
    }
}

TEST(NvidiaDriverVersion, ReadsEveryHeaderForm) {
    // The version is the text after the label up to the next bar or line feed, whichever comes
    // first, with the blanks and tabs around it removed. "Driver Version" is preferred even when
    // "KMD Version" stands earlier: from "KMD Version: 1 | Driver Version: 2 |" the result is 2.
    // If nothing is left after trimming, there is no version and the function returns false.
    const struct {
        const char* why;
        std::string output;
        const char* version;  // nullptr: no version
    } cases[] = {
        {"old header, 79 columns", "| NVIDIA-SMI 375.66                 Driver Version: 375.66                    |\n",
         "375.66"},
        {"old header, 56 columns, four blanks", "| NVIDIA-SMI 340.108        Driver Version: 340.108    |\n",
         "340.108"},
        {"current header with CUDA",
         "| NVIDIA-SMI 550.40.07              Driver Version: 550.40.07      CUDA Version: 12.4     |\n", "550.40.07"},
        {"KMD header from driver 610",
         "| NVIDIA-SMI 610.57.04              KMD Version: 610.57.04     CUDA UMD Version: 13.3     |\n", "610.57.04"},
        {"Driver Version wins over KMD Version", "KMD Version: 1 | Driver Version: 2 |", "2"},
        {"no bar: the line feed ends it", "Driver Version: 550.40.07  \nmore | text", "550.40.07"},
        {"no bar and no line feed", "Driver Version: 550.40.07", "550.40.07"},
        {"a tab of padding", "Driver Version: 1.0\t|", "1.0"},
        {"nothing between label and bar", "Driver Version: |", nullptr},
        {"only blanks before the bar", "Driver Version:    |", nullptr},
        {"empty output", "", nullptr},
        {"an error text", "NVIDIA-SMI has failed because it couldn't communicate with the NVIDIA driver.\n", nullptr},
        {"ends at the label", "| Driver Version", nullptr},
        {"ends right after the colon and blank", "| Driver Version: ", nullptr},
    };
    for (const auto& c : cases) {
        // A call that returns true without storing a version is caught, because "unset" matches no
        // expected value.
        std::string version = "unset";
        bool found = NvidiaDriverVersion(c.output, version);
        EXPECT_EQ(c.version != nullptr, found) << c.why;
        // Comparing a null pointer with a string would be undefined, so the text is checked only
        // where a version is expected.
        if (c.version) {
            EXPECT_EQ(c.version, version) << c.why;
        }
    }
}

TEST_F(KernelModules, CollectsOnTheFirstRequestOnly) {
    const std::string folder = RunningModuleFolder();
    // The entry has nothing after the colon, so the module has no dependencies. Its path is
    // relative to the module folder, which is why modinfo is expected with the folder put in
    // front.
    Os->AddFile(folder + "modules.dep", "kernel/a.ko:\n");
    Os->AddFile("/proc/modules", "a 1 0\n");
    Os->AddCommand({"modinfo", folder + "kernel/a.ko"}, 0, "license: GPL\n");
    Serve({kClass});
    Serve({kClass});
    // Collecting also adds the "system bios" record, so each of the two requests publishes two
    // instances.
    EXPECT_EQ(4u, Published(kClass).size());
    // One read of modules.dep and one of /proc/modules, although two requests were served.
    EXPECT_EQ(2u, Os->GetReads().size());
    // Instance 0 is "a", which sorts before "system bios"; it is running because /proc/modules
    // lists it.
    EXPECT_EQ(TCIMValue(std::uint16_t(3)), Property(*Published(kClass)[0], "SoftwareElementState"));
}

TEST_F(KernelModules, AHostFailureEndsTheRequestKeepingWhatWasCommitted) {
    for (const char* name : {"a", "b", "c"})
        AddModule(name);
    const struct {
        EHostCall call;
        // An instance takes 17 SetProperty calls, so call 22 is the fifth of the second instance,
        // and only the first has been committed by then.
        unsigned nth;
        size_t committed;
    } cases[] = {
        {EHostCall::CreateInstance, 2, 1},
        {EHostCall::SetProperty, 17 + 5, 1},  // in the second instance
        {EHostCall::Commit, 3, 2},
    };
    for (const auto& c : cases) {
        Ns = TMemoryNamespace::Create("root/cimv2");
        TFaultInjector::Arm(c.call, c.nth);
        // The association class comes second so that its absence from the log shows that the
        // failure ended the whole request, not just the first class.
        auto classes = Request({kClass, "VEXOSG_LinuxKernelModuleDependency"});
        EXPECT_EQ(9, StatusThrownBy([&] { Plugin->GetData(Host(), classes); }));
        EXPECT_EQ(c.committed, Published(kClass).size());
        // A failed request leaves the table whole, so the next case can publish from the same
        // three records.
        EXPECT_EQ(3u, Plugin->Modules.size());
    }
    for (const auto& line : Logged())  // the next class never ran
        EXPECT_EQ(std::string::npos, line.second.find("Dependency")) << line.second;
}

TEST_F(KernelModules, ServedThenUnhandledThenNeverReached) {
    // The module depends on itself, so the association class would publish one instance if it were
    // reached. Without that, the empty result below would prove nothing.
    AddModule("a").Dependencies = {"a"};
    auto classes = Request({kClass, "Foo", "VEXOSG_LinuxKernelModuleDependency"});
    EXPECT_EQ(TTAVIStatusCode::kClassNotServed, StatusThrownBy([&] { Plugin->GetData(Host(), classes); }));
    // What was committed before the unknown class stays committed.
    EXPECT_EQ(1u, Published(kClass).size());
    EXPECT_TRUE(Published("VEXOSG_LinuxKernelModuleDependency").empty());
    EXPECT_EQ("ERROR: Core asked for unhandled class Foo", Logged().back().second);
}

}  // namespace
