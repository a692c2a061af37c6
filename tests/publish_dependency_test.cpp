// "VEXOSG_LinuxKernelModuleDependency": associations between table records.
#include <set>

#include "tests/plugin_support.h"

using namespace NVEXOTAVI20;

namespace {

// These tests fill the plug-in's module table by hand, request the association class and compare
// what the in-memory namespace has committed. Edges reduces an association to a short text, so a
// test can check order, duplicates and omissions in one comparison. The tests about references
// look at all four keys, because an association is only useful if its ends match published module
// instances, version included. The last test arms a host failure at a chosen call and counts what
// was committed before it.
const char* const kClass = "VEXOSG_LinuxKernelModuleDependency";

typedef TPublishTest Dependencies;

// "dependent -> antecedent" for each association, in commit order.
std::vector<std::string> Edges(const std::vector<boost::shared_ptr<TMemoryInstance>>& published) {
    std::vector<std::string> edges;
    for (const auto& instance : published) {
        // The inner parentheses keep the commas of the braced list from splitting the macro's
        // arguments.
        EXPECT_EQ((std::vector<std::string>{"Dependent", "Antecedent"}), PropertyNames(*instance));
        const TCIMReference& dependent = Property(*instance, "Dependent").GetReference();
        const TCIMReference& antecedent = Property(*instance, "Antecedent").GetReference();
        // Key 0 is the module name; the key order is pinned by the test of the four keys below.
        edges.push_back(dependent.GetKeyBindings().at(0).second.GetString() + " -> " +
                        antecedent.GetKeyBindings().at(0).second.GetString());
    }
    return edges;
}

TEST_F(Dependencies, OneAssociationPerKnownDependencyInTableAndListOrder) {
    // A name without a record gives no edge, while a repeated one gives an edge each time: these
    // four entries yield three edges.
    AddModule("nfs").Dependencies = {"sunrpc", "missing", "lockd", "sunrpc"};
    AddModule("lockd").Dependencies = {"sunrpc"};
    AddModule("sunrpc");
    AddModule("loop").Dependencies = {"loop"};
    Plugin->AddSystemBIOSModule();
    Serve({kClass});
    // The table is walked in name order, not in the order of the AddModule calls, so lockd comes
    // first. Within nfs the order is that of its own list.
    EXPECT_EQ(
        (std::vector<std::string>{"lockd -> sunrpc", "loop -> loop", "nfs -> sunrpc", "nfs -> lockd", "nfs -> sunrpc"}),
        Edges(Published(kClass)));
    EXPECT_EQ(2u, Logged().size());  // the dispatch line and "already collected", nothing about "missing"
}

TEST_F(Dependencies, ReferencesCarryFourKeysWithTheVersionTheInstanceHas) {
    TModule& nfs = AddModule("nfs");
    nfs.Version = "1.0";
    nfs.Dependencies = {"nvidia"};
    TModule& nvidia = AddModule("nvidia");
    // The file name nvidia.ko is what makes the version come from nvidia-smi. If "record" turned
    // up in the antecedent, the reference would disagree with the published instance.
    nvidia.Path = "/lib/modules/6.1/nvidia.ko";
    nvidia.Version = "record";
    Os->AddCommand({"nvidia-smi"}, 0, "Driver Version: 550.40.07 |");
    Serve({kClass});
    ASSERT_EQ(1u, Published(kClass).size());
    const TMemoryInstance& association = *Published(kClass)[0];
    EXPECT_EQ(
        "root/cimv2:VEXOSG_LinuxKernelModule.Name=\"nfs\",SoftwareElementID=\"VEXO TAVI Kernel Modules "
        "Collector\",TargetOperatingSystem=36,Version=\"1.0\"",
        Property(association, "Dependent").ToString());
    const TCIMReference& antecedent = Property(association, "Antecedent").GetReference();
    EXPECT_EQ("root/cimv2", antecedent.GetNamespaceName());
    EXPECT_EQ("VEXOSG_LinuxKernelModule", antecedent.GetClassName());
    EXPECT_EQ((TCIMReference::TKeyBindings{{"Name", "nvidia"},
                                           {"SoftwareElementID", "VEXO TAVI Kernel Modules Collector"},
                                           {"TargetOperatingSystem", std::uint16_t(36)},
                                           {"Version", "550.40.07"}}),
              antecedent.GetKeyBindings());
}

// A newer driver installed, awaiting a reboot: nvidia-smi and the module
// file disagree, and still every end of every association names an instance.
TEST_F(Dependencies, EveryReferenceNamesAPublishedInstance) {
    AddModule("nvidia-drm").Dependencies = {"nvidia", "drm"};
    AddModule("nvidia-modeset").Dependencies = {"nvidia"};
    AddModule("drm").Version = "1.2";
    TModule& nvidia = AddModule("nvidia");
    nvidia.Path = "/lib/modules/6.1/updates/dkms/nvidia.ko.zst";
    nvidia.Version = "535.0";
    Os->AddCommand({"nvidia-smi"}, 0, "| NVIDIA-SMI 550.40.07   Driver Version: 550.40.07   CUDA Version: 12.4 |\n");
    // The associations are requested before the instances, so the references must get the right
    // version without the instances having been published first.
    Serve({kClass, "VEXOSG_LinuxKernelModule"});
    std::set<std::pair<std::string, std::string>> instances;
    for (const auto& instance : Published("VEXOSG_LinuxKernelModule"))
        instances.emplace(Property(*instance, "Name").GetString(), Property(*instance, "Version").GetString());
    // Two associations come from nvidia-drm and one from nvidia-modeset.
    ASSERT_EQ(3u, Published(kClass).size());
    for (const auto& association : Published(kClass))
        for (const char* end : {"Antecedent", "Dependent"}) {
            const auto& keys = Property(*association, end).GetReference().GetKeyBindings();
            // Keys 0 and 3 are Name and Version. An end that carried 535.0 from the record would
            // find no partner in the set, which holds nvidia with 550.40.07.
            const auto named = std::make_pair(keys.at(0).second.GetString(), keys.at(3).second.GetString());
            EXPECT_EQ(1u, instances.count(named)) << end << " " << named.first << " " << named.second;
        }
    // Both classes share one answer from nvidia-smi.
    EXPECT_EQ(1u, Os->GetSpawns().size());
}

TEST_F(Dependencies, EveryRequestPublishesTheFullSetAgain) {
    AddModule("a").Dependencies = {"b"};
    AddModule("b");
    // A class named twice in one request is served twice, so the single edge is committed 2 + 1 =
    // 3 times.
    Serve({kClass, kClass});
    Serve({kClass});
    EXPECT_EQ(3u, Published(kClass).size());
}

TEST_F(Dependencies, AHostFailureEndsTheRequestKeepingWhatWasCommitted) {
    AddModule("a").Dependencies = {"c", "c"};
    AddModule("b").Dependencies = {"c"};
    AddModule("c");
    // Without a failure there would be three associations: a to c twice, then b to c. Each sets
    // two properties, so the fourth SetProperty falls in the second association and leaves one.
    // The namespace name is asked for once for a, once for each of its two antecedents, and the
    // fourth time for b, which leaves two. Were a's reference built anew for each association, the
    // fourth call would leave only one.
    const struct {
        EHostCall call;
        unsigned nth;
        size_t committed;
    } cases[] = {
        {EHostCall::CreateInstance, 3, 2}, {EHostCall::SetProperty, 4, 1},
        {EHostCall::Commit, 2, 1},         {EHostCall::NamespaceName, 4, 2},  // the reference of b
        {EHostCall::NamespaceName, 1, 0},
    };
    for (const auto& c : cases) {
        // A fresh namespace for each case keeps earlier commits out of the count.
        Ns = TMemoryNamespace::Create("root/cimv2");
        TFaultInjector::Arm(c.call, c.nth);
        auto classes = Request({kClass});
        EXPECT_EQ(9, StatusThrownBy([&] { Plugin->GetData(Host(), classes); })) << static_cast<int>(c.call);
        EXPECT_EQ(c.committed, Published(kClass).size()) << static_cast<int>(c.call);
    }
}

}  // namespace
