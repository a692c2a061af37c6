// How kernel module files are named: what the plug-in strips to find a
// module's name, and what the host and its modinfo worker take for a module
// file when they answer `modinfo PATH` in modinfo's place.
#pragma once

#include <cstring>
#include <string>

namespace NVEXOTAVI20 {

// A module file's name ends in ".ko" and, when compressed, one of these.
struct TModuleCompression {
    const char* Suffix;  // after ".ko"
    // Whether modinfo takes "NAME.ko<Suffix>" for a file. Debian's kmod is
    // built with xz and zstd but without zlib, and its modinfo looks any other
    // name up as a module's name in the running kernel's tree (and finds none).
    bool ModinfoTakesFile;
};

inline constexpr TModuleCompression kModuleCompressions[] = {{".gz", false}, {".xz", true}, {".zst", true}};

// Whether modinfo takes path for a module file by its name, rather than for
// a module's name to look up: "NAME.ko", or compressed as it reads.
inline bool ModinfoTakesForFile(const std::string& path) {
    auto endsWith = [&](const std::string& suffix) {
        return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (endsWith(".ko"))
        return true;
    for (const TModuleCompression& compression : kModuleCompressions)
        if (compression.ModinfoTakesFile && endsWith(std::string(".ko") + compression.Suffix))
            return true;
    return false;
}

}  // namespace NVEXOTAVI20
