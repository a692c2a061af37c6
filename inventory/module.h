// The record of one kernel module and the table of them, keyed by name.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/framework/module_files.h"

struct TModule {
    std::string Name;  // the table key, as GetBaseModuleName makes it
    // Beside the key: marking the loaded ones touches each record's first
    // bytes only.
    bool IsRunning = false;
    std::vector<std::string> Aliases;
    std::string Description;
    std::string License;
    std::string Author;
    std::vector<std::string> Parms;
    std::vector<std::string> ParmTypes;
    std::string Path;  // the file modinfo is asked about
    std::string SrcVersion;
    std::string Supported;
    std::string Vermagic;
    std::string Version;
    std::vector<std::string> UnknownFields;
    std::vector<std::string> UnknownFieldValues;  // entry i belongs to UnknownFields[i]
    std::vector<std::string> Dependencies;        // base names, in modules.dep order
};

// Byte-wise key order; insertion keeps the first record under a key.
typedef std::map<std::string, TModule> TModuleMap;
