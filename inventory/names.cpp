/*
 * Lower-cases ASCII letters alone, whatever the locale, and leaves key making to BaseModuleName,
 * so records and lookups share one form.
 */
#include "plugin/modinfo.h"

#include <utility>

#include "inventory/readers.h"

std::string TModInfoPluginCallbacks::ToLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
    return text;
}

std::string TModInfoPluginCallbacks::GetBaseModuleName(std::string path) {
    return BaseModuleName(std::move(path));
}
