// The BIOS pseudo-module and its texts from the host's BIOS elements.
#include "tests/plugin_support.h"

using namespace NVEXOTAVI20;

namespace {

// Runs the plug-in's BIOS lookup against an in-memory namespace. AddElements puts instances into
// Ns. Bios then calls GetSystemBIOS through Host(), which puts the fault injector in front of Ns,
// and folds the three texts and the return value into one string that a table can hold. Elements
// have to be in Ns before Bios is called. The last test leaves the namespace alone and works on
// the plug-in's Modules map.
class SystemBios : public TPluginTest {
protected:
    struct TElement {
        const char* version;
        const char* manufacturer;
        const char* id;
    };

    // Elements of the BIOS class; a null text leaves that property unset.
    void AddElements(std::initializer_list<TElement> elements) {
        auto bios = Ns->AddClass("VEXOSG_SystemBIOSElement");
        for (const TElement& e : elements) {
            boost::shared_ptr<ICIMInstance> instance(new TMemoryInstance("VEXOSG_SystemBIOSElement", Ns));
            // A null text and an empty one are different inputs: null skips SetProperty, so the
            // property is missing, while "" sets a property that holds an empty text.
            if (e.version)
                instance->SetProperty("Version", e.version, TContextMap());
            if (e.manufacturer)
                instance->SetProperty("Manufacturer", e.manufacturer, TContextMap());
            if (e.id)
                instance->SetProperty("SoftwareElementID", e.id, TContextMap());
            bios->AddInstance(instance);
        }
    }

    // manufacturer|id|version, then the result.
    std::string Bios() {
        // The texts start as "stale" so that an output GetSystemBIOS leaves untouched shows up in
        // the result instead of passing for an empty one.
        std::string manufacturer = "stale", id = "stale", version = "stale";
        bool found = Plugin->GetSystemBIOS(Host(), manufacturer, id, version);
        return manufacturer + "|" + id + "|" + version + (found ? " true" : " false");
    }
};

TEST_F(SystemBios, WithoutTheClassAllTextsAreEmpty) {
    EXPECT_EQ("|| false", Bios());
    EXPECT_EQ(TLogLines({{3, "modinfo: Can't get any instance of VEXOSG_SystemBIOSElement"}}), Logged());
    // The lookup must also hand the host a context that names the plug-in's namespace; the
    // decorator keeps the last one it was given.
    EXPECT_EQ((TContextMap{{TCIMSchemaHelper::kContextName, TCIMValue(TCIMSchemaHelper::kPluginNSPName)}}),
              Host()->LastGetClassContext);
}

TEST_F(SystemBios, WithoutInstancesAllTextsAreEmpty) {
    // An empty list still adds the class, so the lookup gets past GetClass and fails one step
    // later, with a different message.
    AddElements({});
    EXPECT_EQ("|| false", Bios());
    EXPECT_EQ(TLogLines({{3, "modinfo: There is no VEXOSG_SystemBIOSElement instance."}}), Logged());
}

TEST_F(SystemBios, TheFirstElementWithAVersionGivesAllThreeTexts) {
    // The result is true as soon as instances exist, even when none has a version. Once a version
    // is found, a missing manufacturer also leaves the identifier empty: {"1", null, "A1"} gives
    // "||1 true".
    const struct {
        const char* why;
        std::initializer_list<TElement> elements;
        const char* expected;
    } cases[] = {
        {"one complete element", {{"1.2", "Vendor", "Vendor 1.2 2020"}}, "Vendor|Vendor 1.2 2020|1.2 true"},
        {"an empty version passes over the element",
         {{"", "Old", "Old"}, {"2.0", "New", "New 2.0"}},
         "New|New 2.0|2.0 true"},
        {"a missing version passes over the element", {{nullptr, "Old", "Old"}, {"2.0", "New", "N"}}, "New|N|2.0 true"},
        {"only the first complete element is read", {{"1", "A", "A1"}, {"2", "B", "B2"}}, "A|A1|1 true"},
        {"an unreadable identifier stays empty", {{"1", "A", nullptr}}, "A||1 true"},
        {"an unreadable manufacturer ends the reading", {{"1", nullptr, "A1"}}, "||1 true"},
        {"no element has a version", {{"", "A", "A"}, {nullptr, "B", "B"}}, "|| true"},
    };
    for (const auto& c : cases) {
        // A new namespace keeps the elements of earlier cases out of this one; Host() notices that
        // Ns was replaced and wraps the new one.
        Ns = TMemoryNamespace::Create("root/cimv2");
        AddElements(c.elements);
        EXPECT_EQ(c.expected, Bios()) << c.why;
        EXPECT_TRUE(Logged().empty()) << c.why;
    }
}

TEST_F(SystemBios, HostFailuresAtEachStep) {
    // Two elements are needed to tell passing over an element from giving up: when the first
    // version property can't be obtained, the second element supplies all three texts.
    AddElements({{"1", "A", "A1"}, {"2", "B", "B2"}});
    const struct {
        EHostCall call;
        unsigned nth;
        const char* expected;  // nullptr: the exception leaves GetSystemBIOS
    } cases[] = {
        {EHostCall::GetClass, 1, "|| false"},       {EHostCall::EnumerateInstances, 1, nullptr},
        {EHostCall::GetProperty, 1, "B|B2|2 true"},  // the first element's version
        {EHostCall::GetValue, 1, nullptr},           // reading a version that was obtained
        {EHostCall::GetProperty, 2, "||1 true"},     // the manufacturer
        {EHostCall::GetValue, 2, "||1 true"},       {EHostCall::GetProperty, 3, "A||1 true"},  // the identifier
        {EHostCall::GetValue, 3, "A||1 true"},
    };
    for (const auto& c : cases) {
        // Armed anew for each case, right before the lookup, because nth refers to the calls that
        // the lookup itself makes.
        TFaultInjector::Arm(c.call, c.nth);
        if (c.expected)
            EXPECT_EQ(c.expected, Bios()) << static_cast<int>(c.call) << " #" << c.nth;
        else
            EXPECT_EQ(9, StatusThrownBy([&] { Bios(); })) << static_cast<int>(c.call) << " #" << c.nth;
    }
}

TEST_F(SystemBios, AddedOnceAsAnEmptyRecord) {
    // A record already stored under the key must survive the call, which its description shows;
    // after the clear, the same call has to create the record and set its name.
    TModule existing;
    existing.Name = "system bios";
    existing.Description = "kept";
    Plugin->Modules["system bios"] = existing;
    Plugin->AddSystemBIOSModule();
    EXPECT_EQ("kept", Plugin->Modules["system bios"].Description);
    Plugin->Modules.clear();
    Plugin->AddSystemBIOSModule();
    ASSERT_EQ(1u, Plugin->Modules.size());
    EXPECT_EQ("system bios", Plugin->Modules["system bios"].Name);
}

}  // namespace
