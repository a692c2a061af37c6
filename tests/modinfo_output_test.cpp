// The module detail reader: how modinfo output lands in a record.
#include "inventory/readers.h"
#include "tests/plugin_support.h"

namespace {

TModule Read(const std::string& output, const std::string& path = "/lib/modules/6.1/kernel/x.ko") {
    TModule module;
    module.Path = path;
    ReadModinfoOutput(output, module);
    return module;
}

typedef std::vector<std::string> TList;

TEST(ModinfoOutput, RealOutputFillsEveryField) {
    TModule m = Read(
        "filename:       /lib/modules/6.1.0-59-cloud-amd64/kernel/drivers/net/ethernet/intel/e1000/e1000.ko.xz\n"
        "version:        7.3.21-k8-NAPI\n"
        "license:        GPL v2\n"
        "description:    Intel(R) PRO/1000 Network Driver\n"
        "author:         Intel Corporation, <linux.nics@intel.com>\n"
        "srcversion:     C521B82214E3F1A3A9A7B35\n"
        "alias:          pci:v00008086d00002E6Esv*sd*bc*sc*i*\n"
        "alias:          pci:v00008086d000010B5sv*sd*bc*sc*i*\n"
        "depends:        \n"
        "retpoline:      Y\n"
        "intree:         Y\n"
        "name:           e1000\n"
        "vermagic:       6.1.0-59-cloud-amd64 SMP preempt mod_unload modversions \n"
        "sig_hashalgo:   sha256\n"
        "signature:      31:92:6F\n"
        "\t\tA1:B2\n"
        "parm:           TxDescriptors:Number of transmit descriptors (array of int)\n"
        "parm:           debug:Debug level (0=none,...,16=all) (int)\n"
        "parmtype:       debug:int\n");
    EXPECT_EQ("7.3.21-k8-NAPI", m.Version);
    EXPECT_EQ("GPL v2", m.License);
    EXPECT_EQ("Intel(R) PRO/1000 Network Driver", m.Description);
    EXPECT_EQ("Intel Corporation, <linux.nics@intel.com>", m.Author);
    EXPECT_EQ("C521B82214E3F1A3A9A7B35", m.SrcVersion);
    EXPECT_EQ((TList{"pci:v00008086d00002E6Esv*sd*bc*sc*i*", "pci:v00008086d000010B5sv*sd*bc*sc*i*"}), m.Aliases);
    EXPECT_EQ("6.1.0-59-cloud-amd64 SMP preempt mod_unload modversions ", m.Vermagic);
    EXPECT_EQ((TList{"TxDescriptors:Number of transmit descriptors (array of int)",
                     "debug:Debug level (0=none,...,16=all) (int)"}),
              m.Parms);
    EXPECT_EQ((TList{"debug:int"}), m.ParmTypes);
    EXPECT_EQ((TList{"retpoline", "intree", "name", "sig_hashalgo", "signature"}), m.UnknownFields);
    EXPECT_EQ((TList{"Y", "Y", "e1000", "sha256", "31:92:6F\n  A1:B2"}), m.UnknownFieldValues);
    EXPECT_EQ("/lib/modules/6.1/kernel/x.ko", m.Path);  // filename never replaces the path
    EXPECT_TRUE(m.Dependencies.empty());                // nor depends the dependencies
    EXPECT_TRUE(m.Supported.empty());
}

TEST(ModinfoOutput, ValuesAndKeysAtTheEdges) {
    const struct {
        const char* why;
        std::string output;
        std::string author, license, description;
        TList unknown;
    } cases[] = {
        {"empty output", "", "", "", "", {}},
        {"a leading blank line stops everything", "\nlicense: GPL\n", "", "", "", {}},
        {"a leading blank stops everything", " license: GPL\n", "", "", "", {}},
        {"repeated keys join in order",
         "author: Alpha\nauthor: Beta\nlicense: GPL\nlicense: MIT\n",
         "Alpha, Beta",
         "GPL, MIT",
         "",
         {}},
        {"a repeated empty value still adds the separator", "license: GPL\nlicense:\n", "", "GPL, ", "", {}},
        {"a continuation line keeps its line feed, a tab becomes a space",
         "description: First\n\tsecond\nauthor: A\n",
         "A",
         "",
         "First\n second",
         {}},
        {"every line after the last key belongs to it",
         "license: GPL\nmore\n and more\n",
         "",
         "GPL\nmore\n and more",
         "",
         {}},
        {"non-ASCII bytes become one space each", "description: caf\xC3\xA9 \x7F\x01\n", "", "", "caf   \x7F ", {}},
        {"a final line without line feed is not read", "license: GPL\nauthor: A", "", "GPL", "", {}},
        {"keys are case-sensitive", "License: GPL\n", "", "", "", {"License"}},
        {"no space after the colon", "license:GPL\n", "", "GPL", "", {}},
        {"a key must start the line", "license: GPL\n: x\nauthor: A\n", "A", "GPL\n: x", "", {}},
    };
    for (const auto& c : cases) {
        TModule m = Read(c.output);
        EXPECT_EQ(c.author, m.Author) << c.why;
        EXPECT_EQ(c.license, m.License) << c.why;
        EXPECT_EQ(c.description, m.Description) << c.why;
        EXPECT_EQ(c.unknown, m.UnknownFields) << c.why;
        EXPECT_EQ(m.UnknownFields.size(), m.UnknownFieldValues.size()) << c.why;
    }
}

TEST(ModinfoOutput, ListEntriesKeepEmptyAndRepeatedValues) {
    TModule m = Read("alias: a\nalias: a\nalias:\nparm: debug:Debug level (int)\n");
    EXPECT_EQ((TList{"a", "a", ""}), m.Aliases);
    EXPECT_EQ((TList{"debug:Debug level (int)"}), m.Parms);
}

TEST(ModinfoOutput, Be2iscsiTakesItsVersionFromTheDescription) {
    const struct {
        const char* path;
        const char* output;
        const char* version;
    } cases[] = {
        {"/k/be2iscsi.ko", "description: Emulex OneConnectOpen-iSCSI Driver 4.2.1\n", "4.2.1"},
        {"/k/be2iscsi.ko", "description: Driver one Driver 11.4.0.1\nlicense: GPL\n", "11.4.0.1"},
        {"/k/be2iscsi.ko", "description: Emulex iSCSI Driver\n", ""},
        {"/k/be2iscsi.ko", "description: Emulex iSCSI Driver \n", ""},
        {"/k/be2iscsi.ko", "version: 9.9\ndescription: Emulex iSCSI Driver 4.2.1\n", "9.9"},
        {"/k/be2iscsi.ko", "description: Emulex iSCSI Driver 4.2.1\nversion: 9.9\n", "4.2.1, 9.9"},
        {"/k/other.ko", "description: Emulex OneConnectOpen-iSCSI Driver 4.2.1\n", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.version, Read(c.output, c.path).Version) << c.path << ": " << c.output;
}

}  // namespace
