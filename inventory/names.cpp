#include "plugin/modinfo.h"

#include <cstring>

#include <boost/algorithm/string/predicate.hpp>

std::string TModInfoPluginCallbacks::ToLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
    return text;
}

std::string TModInfoPluginCallbacks::GetBaseModuleName(std::string path) {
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
