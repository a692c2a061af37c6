// The name rule the table is keyed by, shared with tavi-host, which reads
// /proc/modules beside the plug-in and must meet the same records.
#include <cstring>

#include <boost/algorithm/string/predicate.hpp>

#include "inventory/readers.h"

std::string BaseModuleName(std::string path) {
    size_t slash = path.rfind('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    // A compressed module file loses both extensions, so nfs.ko.xz meets the
    // loaded name nfs.
    for (const NVEXOTAVI20::TModuleCompression& compression : NVEXOTAVI20::kModuleCompressions) {
        if (boost::algorithm::ends_with(path, std::string(".ko") + compression.Suffix)) {
            path.resize(path.size() - std::strlen(compression.Suffix));
            break;
        }
    }
    size_t dot = path.rfind('.');
    size_t end = dot == std::string::npos ? path.size() : dot;
    std::string base = end >= start ? path.substr(start, end - start) : path.substr(start);
    for (char& c : base)
        if (c == '_')
            c = '-';
    return base;
}
