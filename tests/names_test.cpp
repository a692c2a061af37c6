// The table key of a module path or loaded-module name, and ASCII lower-casing.
#include "tests/plugin_support.h"

namespace {

// Checks how names become table keys. GetBaseModuleName cuts a path down to its last part, drops
// the extension and turns underscores into hyphens, so that a file and a loaded module meet under
// one key. ToLower is tried on bytes outside the ASCII capitals, and ParseModulesDep shows the
// keys at work in the table.
typedef TPluginTest Names;

TEST_F(Names, BaseModuleName) {
    // One extension is dropped, or two where a known compression follows .ko at the very end:
    // "/a/x.ko.xz.ko" loses only its last .ko. The folder goes first, so a dot in it is never
    // taken for an extension.
    const struct {
        const char* in;
        const char* out;
        const char* why;
    } cases[] = {
        {"/lib/modules/2.6.16/kernel/drivers/usb/storage/usb-storage.ko", "usb-storage", "a full path"},
        {"snd_hda_intel", "snd-hda-intel", "a loaded name: underscores become hyphens"},
        {"kernel/fs/nfs/nfs.ko", "nfs", "a path relative to the module folder"},
        {"/lib/modules/2.6.16/kernel/fs/ext3", "ext3", "the last dot is in a folder name"},
        {"floppy.ko.gz", "floppy", "gzip-compressed module"},
        {"/lib/modules/6.1/kernel/fs/nfs/nfs.ko.xz", "nfs", "xz-compressed module"},
        {"kernel/drivers/net/e1000.ko.zst", "e1000", "zstd-compressed module"},
        {"floppy.gz", "floppy", "only .ko.gz loses two extensions"},
        {"floppy.ko.bz2", "floppy.ko", "other compressions keep the rule of one extension"},
        {"/a/x.ko.xz.ko", "x.ko.xz", "a compression in the middle is an ordinary extension"},
        {"/lib/modules/", "", "a folder"},
        {"", "", "empty"},
        {".ko", "", "an extension alone"},
        {".ko.zst", "", "a compressed extension alone"},
        {"Foo_Bar.ko", "Foo-Bar", "case is kept"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.out, Plugin->GetBaseModuleName(c.in)) << c.in << " (" << c.why << ")";
}

TEST_F(Names, ToLowerChangesOnlyAsciiCapitals) {
    EXPECT_EQ("system bios", Plugin->ToLower("System BIOS"));
    // "@" and "[" are the neighbours of A and Z in ASCII and would show a range that is one too
    // wide.
    EXPECT_EQ("az[@]09_-\x80\xC3\x84\xFF", Plugin->ToLower("AZ[@]09_-\x80\xC3\x84\xFF"));
    // The length is given because a plain literal would end at the zero byte.
    EXPECT_EQ(std::string("a\0b", 3), Plugin->ToLower(std::string("A\0B", 3)));
}

// The table the dependency reader fills: keys in byte order, and a name
// listed twice keeps the record of its first entry.
TEST_F(Names, TheFirstEntryOfANameWinsAndKeysSortByteWise) {
    Plugin->ParseModulesDep("kernel/e1000.ko:\nupdates/e1000.ko:\nkernel/Zebra.ko:\nkernel/ac97.ko.xz:\n",
                            "/lib/modules/6.1/");
    std::vector<std::string> keys;
    for (const auto& entry : Plugin->Modules)
        keys.push_back(entry.first);
    // "Z" is 0x5A and "a" is 0x61, so a capital sorts before the small letters.
    EXPECT_EQ((std::vector<std::string>{"Zebra", "ac97", "e1000", "system bios"}), keys);
    EXPECT_EQ("/lib/modules/6.1/kernel/e1000.ko", Plugin->Modules["e1000"].Path);
}

}  // namespace
