// A path as its folder and its last name, for opening the one through the
// other: what a file is replaced or read beside.
#pragma once

#include <string>

namespace NVEXOTAVI20 {

struct TPathParts {
    std::string Folder;  // "." for a bare name, "/" for a name at the top
    std::string Name;    // empty for a path that ends in "/"
};

inline TPathParts SplitPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace NVEXOTAVI20
