// The host's own objects, read from the system the plug-in is shown.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "host/model/memory.h"
#include "host/system/services.h"

// The most of an identity file read (os-release, /etc/hostname, a DMI file):
// os-release runs to a few hundred bytes, the others to a line.
constexpr std::size_t kMaxIdentityFileSize = std::size_t(64) << 10;

// Identity files that exist but could not be read, each named as messages
// name it (IOSServices::Describe), with what was published in its place.
typedef std::map<std::string, std::string> TUnreadIdentity;

// The namespace "root/cimv2" with the host's operating-system and computer-
// system names and, when the BIOS version can be read, the class
// "VEXOSG_SystemBIOSElement" with its one instance. The operating system is
// os-release's PRETTY_NAME (/etc/os-release, or /usr/lib/os-release when that
// is missing; "Linux" when both are). Under a root, the computer-system name
// is the image's /etc/hostname when it has one, else this machine's name.
//
// Under a root, an identity file that exists but cannot be read is a warning
// naming it and the reason, and is added to unread; its value is then never
// taken from anywhere else, this machine least of all: the name is empty, the
// BIOS goes without it.
boost::shared_ptr<NVEXOTAVI20::TMemoryNamespace> MakeSystemNamespace(bool rooted, TUnreadIdentity& unread);

// The value of key in an os-release text, as os-release(5) defines it: quotes
// removed, backslash escapes undone, a CR before the line feed dropped.
// Empty when the key is absent.
std::string OsReleaseValue(const std::string& text, const std::string& key);

// The host name an /etc/hostname text gives: its first line that is neither
// empty nor a comment, without surrounding blanks; empty when there is none.
std::string HostnameFileValue(const std::string& text);

// What the host program serves a plug-in beyond the system's own services:
// under a root, a missing /proc/modules reads as empty, since an image has
// nothing loaded, with an info message; and no command that would describe
// this machine instead of the image runs.
class TImageServices : public NVEXOTAVI20::IOSServices {
public:
    TImageServices(boost::shared_ptr<NVEXOTAVI20::IOSServices> inner, bool rooted)
        : Inner(std::move(inner)), Rooted(rooted) {}

    int ReadFile(const std::string& path, std::string& content, std::size_t maxSize) override;
    bool FileExists(const std::string& path) override { return Inner->FileExists(path); }
    int Lookup(const std::string& path) override { return Inner->Lookup(path); }
    // Under a root, nvidia-smi is not run: it describes this machine's
    // driver, never the image's.
    int Spawn(const std::vector<std::string>& argv, std::string& output, int timeoutSeconds) override;
    std::string Describe(const std::string& path) const override { return Inner->Describe(path); }

    // Whether a missing /proc/modules was read as empty.
    bool ReadMissingProcModules() const { return MissingProcModules; }

private:
    boost::shared_ptr<NVEXOTAVI20::IOSServices> Inner;
    bool Rooted;
    bool MissingProcModules = false;
};
