// The host's own identity (operating-system name, computer-system name, the
// BIOS) from os-release, /etc/hostname and the DMI files: what is published
// when one is missing, and when one exists but cannot be read.
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <boost/pointer_cast.hpp>

#include "tavi-host/system.h"
#include "tests/support.h"

using namespace NVEXOTAVI20;

namespace {

// Checks which names and BIOS data the host publishes about its machine when identity files are
// present, missing or unreadable. Each case lays out a table of files, has MakeSystemNamespace
// build a namespace from it, and compares the published values, the map of unread files and the
// logged warnings. The flag passed to MakeSystemNamespace selects whether the files belong to a
// separate root or to this machine. Lay must run before each build, because it replaces the file
// table and empties the log that the case is judged by.
const std::string kDmi = "/sys/class/dmi/id/";
// These texts are compared whole with the values in the unread map, so rewording them in the host
// means changing them here too.
const char kHostEmpty[] = "the computer system's name is published empty";
const char kOsEmpty[] = "the operating system's name is published empty";

std::string ThisHost() {
    // One byte more than the longest name, zeroed, and gethostname is told of one byte less, so
    // the last byte stays zero and the result is terminated even if the name was cut.
    char name[HOST_NAME_MAX + 1] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

class Identity : public THostTest {
protected:
    struct TFile {
        std::string Path;
        std::string Content;
        int Error;  // 0: readable, with Content
    };

    void Lay(const std::vector<TFile>& files) {
        // A new table for each case keeps files of an earlier row from showing up in a later one.
        // A path that is not listed counts as missing, which is a different case from unreadable.
        Os = boost::make_shared<TTableServices>();
        SetOSServices(boost::make_shared<TFaultingServices>(Os));
        Logger->Lines.clear();
        for (const TFile& file : files) {
            if (file.Error)
                Os->AddUnreadableFile(file.Path, file.Error);
            else
                Os->AddFile(file.Path, file.Content);
        }
    }

    // vendor|id|version of the one BIOS element; "none" without the class.
    static std::string Bios(TMemoryNamespace& ns) {
        // This has to be asked first: AddClass below would create the class, and a missing BIOS
        // would then look like a class without instances.
        if (!ns.HasClass("VEXOSG_SystemBIOSElement"))
            return "none";
        std::string text;
        ns.AddClass("VEXOSG_SystemBIOSElement")
            ->EnumerateInstances(
                [&](boost::shared_ptr<ICIMInstance> instance) {
                    // FindProperty belongs to the concrete instance. It returns null for an absent
                    // property, so the element must carry all three properties read here, even if
                    // one is empty.
                    auto element = boost::dynamic_pointer_cast<TMemoryInstance>(instance);
                    auto get = [&](const char* name) { return element->FindProperty(name)->GetString(); };
                    text = get("Manufacturer") + "|" + get("SoftwareElementID") + "|" + get("Version");
                    return true;
                },
                0, TContextMap());
        return text;
    }

    // The warnings an unread map calls for, one per file.
    static TLogLines WarningsFor(const std::map<std::string, std::string>& reasons) {
        // The lines come out in path order because the map is sorted, and the comparison with the
        // log depends on that order.
        TLogLines lines;
        for (const auto& file : reasons)
            lines.emplace_back(1, "cannot read " + file.first + ": " + file.second);
        return lines;
    }
};

TEST_F(Identity, UnderARootAFileThatCannotBeReadIsNamedAndNeverReplaced) {
    // One byte over the limit, the smallest size that must be refused.
    const std::string big(kMaxIdentityFileSize + 1, 'x');
    // The rows contrast two outcomes: a missing file falls back to the next source, while one that
    // exists but fails to read leaves the name empty. With /etc/os-release missing, "Lib" is
    // published; with it unreadable, the name is "" although the /usr/lib file is there.
    const struct {
        const char* why;
        std::vector<TFile> files;
        std::string os, host;                        // "THIS": this machine's name
        std::map<std::string, std::string> reasons;  // path: the warning's reason
        std::map<std::string, std::string> unread;   // path: what was published instead
    } cases[] = {
        {"the image's own names",
         {{"/etc/hostname", "img\n", 0}, {"/etc/os-release", "PRETTY_NAME=Img\n", 0}},
         "Img",
         "img",
         {},
         {}},
        {"an unreadable host name is not this machine's",
         {{"/etc/hostname", "", EACCES}, {"/etc/os-release", "PRETTY_NAME=Img\n", 0}},
         "Img",
         "",
         {{"/etc/hostname", "Permission denied"}},
         {{"/etc/hostname", kHostEmpty}}},
        {"a host name onto procfs",
         {{"/etc/hostname", "", kOnKernelFileSystem}},
         "Linux",
         "",
         {{"/etc/hostname", ReadFailureText(kOnKernelFileSystem, kMaxIdentityFileSize)}},
         {{"/etc/hostname", kHostEmpty}}},
        {"a host name past the limit",
         {{"/etc/hostname", big, 0}},
         "Linux",
         "",
         {{"/etc/hostname", "larger than 64 KiB"}},
         {{"/etc/hostname", kHostEmpty}}},
        {"a missing host name is this machine's, as documented", {}, "Linux", "THIS", {}, {}},
        {"an unreadable /etc/os-release is not replaced by /usr/lib's",
         {{"/etc/os-release", "", EISDIR}, {"/usr/lib/os-release", "PRETTY_NAME=Lib\n", 0}},
         "",
         "THIS",
         {{"/etc/os-release", "Is a directory"}},
         {{"/etc/os-release", kOsEmpty}}},
        {"a missing /etc/os-release gives /usr/lib's",
         {{"/usr/lib/os-release", "PRETTY_NAME=Lib\n", 0}},
         "Lib",
         "THIS",
         {},
         {}},
        {"an unreadable /usr/lib/os-release after a missing /etc one",
         {{"/usr/lib/os-release", "", EIO}},
         "",
         "THIS",
         {{"/usr/lib/os-release", "Input/output error"}},
         {{"/usr/lib/os-release", kOsEmpty}}},
        {"an os-release without PRETTY_NAME means Linux", {{"/etc/os-release", "ID=x\n", 0}}, "Linux", "THIS", {}, {}},
    };
    for (const auto& c : cases) {
        Lay(c.files);
        TUnreadIdentity unread;
        boost::shared_ptr<TMemoryNamespace> ns = MakeSystemNamespace(true, unread);
        EXPECT_EQ(c.os, ns->Schema.OperatingSystemName) << c.why;
        // The machine's name is known only at run time, so the table holds a marker that is
        // swapped for it here.
        EXPECT_EQ(c.host == "THIS" ? ThisHost() : c.host, ns->Schema.SystemName) << c.why;
        // The map tells what was published instead of the file's content; the reason for the
        // failure is only in the log. Comparing the whole log also catches a warning too many.
        EXPECT_EQ(c.unread, unread) << c.why;
        EXPECT_EQ(WarningsFor(c.reasons), Logged()) << c.why;
    }
}

TEST_F(Identity, AnUnreadableDmiFileLeavesItsPartOut) {
    // The version decides whether there is a BIOS at all, while a lost vendor only empties its
    // field. The middle part joins vendor, version and date with blanks, "V 1.0 2020", and shrinks
    // to "1.0" without a stray blank when only the version is left.
    const struct {
        const char* why;
        std::vector<TFile> files;
        const char* bios;
        std::map<std::string, std::string> unread;
    } cases[] = {
        {"all three",
         {{kDmi + "bios_version", "1.0\n", 0}, {kDmi + "bios_vendor", "V\n", 0}, {kDmi + "bios_date", "2020\n", 0}},
         "V|V 1.0 2020|1.0",
         {}},
        {"no version: no BIOS", {{kDmi + "bios_vendor", "V\n", 0}}, "none", {}},
        {"an unreadable version: no BIOS",
         {{kDmi + "bios_version", "", EISDIR}, {kDmi + "bios_vendor", "V\n", 0}},
         "none",
         {{kDmi + "bios_version", "no BIOS is published"}}},
        {"an unreadable vendor",
         {{kDmi + "bios_version", "1.0\n", 0}, {kDmi + "bios_vendor", "", kNotRegularFile}},
         "|1.0|1.0",
         {{kDmi + "bios_vendor", "the BIOS is published without its vendor"}}},
    };
    for (const auto& c : cases) {
        Lay(c.files);
        TUnreadIdentity unread;
        boost::shared_ptr<TMemoryNamespace> ns = MakeSystemNamespace(true, unread);
        EXPECT_EQ(c.bios, Bios(*ns)) << c.why;
        // A missing and an unreadable version both give "none"; only this map tells them apart.
        EXPECT_EQ(c.unread, unread) << c.why;
        // Only the number of warnings is checked here, one for each unread file.
        EXPECT_EQ(c.unread.size(), Logged().size()) << c.why;
    }
}

// On this machine itself the host name is never read from a file, and an
// unreadable os-release falls back as before.
TEST_F(Identity, WithoutARootFailuresAreNotRecorded) {
    // Under a root these same failures would empty both names and be recorded. Here the system
    // name comes from gethostname and the other name from the /usr/lib file, with no entry in the
    // map and no warning.
    Lay({{"/etc/hostname", "", EACCES},
         {"/etc/os-release", "", EISDIR},
         {"/usr/lib/os-release", "PRETTY_NAME=Lib\n", 0}});
    TUnreadIdentity unread;
    boost::shared_ptr<TMemoryNamespace> ns = MakeSystemNamespace(false, unread);
    EXPECT_EQ("Lib", ns->Schema.OperatingSystemName);
    EXPECT_EQ(ThisHost(), ns->Schema.SystemName);
    EXPECT_TRUE(unread.empty());
    EXPECT_TRUE(Logged().empty());
}

}  // namespace
