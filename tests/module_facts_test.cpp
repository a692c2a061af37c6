// The fields of a kernel-module instance that metrics and facts compare.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "host/framework/cim.h"
#include "tavi-host/formats/module_facts.h"

using namespace NVEXOTAVI20;

namespace {

// Builds module instances in memory and checks which facts ReadModuleFacts draws from them. Module
// sets the properties the reader looks at, using List for the two string arrays, and the test runs
// one such instance for each row. Name, version and load state come from plain properties, while
// in-tree and signed are worked out from the modinfo fields kept as parallel names and values.
TCIMValue List(const std::vector<std::string>& texts) {
    std::vector<TCIMValue> elements(texts.begin(), texts.end());
    return TCIMValue(TCIMValue::TCIMType(eCIMTypeStringArray, 0), std::move(elements));
}

// Names and values are separate arguments so that a row can give lists of different length. The
// version is the same for each instance.
boost::shared_ptr<TMemoryInstance> Module(const std::string& name, std::uint16_t state,
                                          const std::vector<std::string>& fields,
                                          const std::vector<std::string>& values) {
    auto instance = boost::make_shared<TMemoryInstance>("VEXOSG_LinuxKernelModule", TMemoryNamespace::Create("x"));
    instance->SetProperty("Name", TCIMValue(name), TContextMap());
    instance->SetProperty("Version", TCIMValue(std::string("1.0")), TContextMap());
    instance->SetProperty("SoftwareElementState", TCIMValue(state), TContextMap());
    instance->SetProperty("UnknownFields", List(fields), TContextMap());
    instance->SetProperty("UnknownFieldValues", List(values), TContextMap());
    return instance;
}

TEST(ModuleFacts, ReadsTheKernelsSpellingInTreeAndSignedFromModinfoFields) {
    constexpr ETruth Y = ETruth::True, N = ETruth::False, U = ETruth::Unknown;
    // State 3 means loaded and 2 does not. In the row with more fields than values, intree is the
    // second name but there is no second value, so it counts as false. With no fields at all both
    // answers are unknown, since absence proves nothing there.
    const struct {
        const char* why;
        boost::shared_ptr<TMemoryInstance> instance;
        const char* name;
        bool loaded;
        ETruth inTree, isSigned;
    } cases[] = {
        {"a signed in-tree module, loaded", Module("nf-conntrack", 3, {"intree", "signer"}, {"Y", "Debian"}),
         "nf_conntrack", true, Y, Y},
        {"an out-of-tree module without a signature", Module("vbox-guest", 2, {"retpoline"}, {"Y"}), "vbox_guest",
         false, N, N},
        {"intree other than Y", Module("x", 2, {"intree"}, {"N"}), "x", false, N, N},
        {"a signature alone", Module("y", 2, {"sig_id"}, {"PKCS#7"}), "y", false, N, Y},
        {"more fields than values", Module("z", 2, {"x", "intree"}, {"1"}), "z", false, N, N},
        {"a loaded module modinfo told nothing of: unknown, not false", Module("w", 3, {}, {}), "w", true, U, U},
    };
    for (const auto& c : cases) {
        // A new object for each row, so that no fact is carried over from the row before.
        TModuleFacts facts;
        ASSERT_TRUE(ReadModuleFacts(*c.instance, facts)) << c.why;
        EXPECT_EQ(c.name, facts.Name) << c.why;
        EXPECT_EQ("1.0", facts.Version) << c.why;
        EXPECT_EQ(c.loaded, facts.Loaded) << c.why;
        EXPECT_EQ(c.inTree, facts.InTree) << c.why;
        EXPECT_EQ(c.isSigned, facts.Signed) << c.why;
    }
    TModuleFacts facts;
    // The BIOS record is published in the same class, so the reader has to turn it down by its
    // name.
    EXPECT_FALSE(ReadModuleFacts(*Module("system bios", 2, {}, {}), facts)) << "the BIOS is no module";
}

}  // namespace
