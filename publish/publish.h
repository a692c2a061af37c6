// What the class handlers share, and their text rules, pure so that tests
// and fuzzers call them directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/framework/cim.h"

// The element ID of every ordinary kernel-module instance and reference.
extern const char* const kKernelModuleElementId;
// The CIM operating-system code for Linux.
constexpr std::uint16_t kTargetOperatingSystemLinux = 36;

// A list of strings as one array value of type code 13.
NVEXOTAVI20::TCIMValue StringList(const std::vector<std::string>& list);

// The driver version of an nvidia-smi header: after "Driver Version: " (or,
// from driver 610 on, "KMD Version: ") up to the first "|", line feed or
// "CUDA", without the padding blanks before it. False when the output has
// neither label, ends before the version starts, or has nothing between the
// label and its end; version is then left as it was.
bool NvidiaDriverVersion(const std::string& output, std::string& version);

// Whether path names the NVIDIA driver's own module file: its last component
// is nvidia.ko, alone or with a suffix of kModuleCompressions.
// typec_nvidia.ko, a USB-C driver of every Debian kernel, is not it.
bool IsNvidiaDriverFile(const std::string& path);

// The lines of /etc/modules.conf, each without its line feed; text after the
// last line feed is a line too when it is not empty.
std::vector<std::string> SplitConfigurationLines(const std::string& text);
