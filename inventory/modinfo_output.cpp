// The module detail reader: modinfo output to a record's detail fields.
#include <algorithm>

#include "host/framework/os.h"
#include "inventory/readers.h"
#include "plugin/modinfo.h"

using namespace NVEXOTAVI20;

namespace {

constexpr int kModinfoTimeoutSeconds = 360;

// Every byte other than CR, LF and 0x20..0x7F becomes a space.
void CleanValue(std::string& value) {
    for (char& c : value) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u != '\r' && u != '\n' && (u < 0x20 || u > 0x7F))
            c = ' ';
    }
}

void Join(std::string& field, const std::string& value) {
    if (!field.empty())
        field += ", ";
    field += value;
}

void Apply(const std::string& key, const std::string& value, TModule& module) {
    if (key == "filename" || key == "depends")
        return;  // Path and Dependencies come from modules.dep alone
    if (key == "license")
        Join(module.License, value);
    else if (key == "author")
        Join(module.Author, value);
    else if (key == "description")
        Join(module.Description, value);
    else if (key == "version")
        Join(module.Version, value);
    else if (key == "vermagic")
        Join(module.Vermagic, value);
    else if (key == "srcversion")
        Join(module.SrcVersion, value);
    else if (key == "supported")
        Join(module.Supported, value);
    else if (key == "parm")
        module.Parms.push_back(value);
    else if (key == "parmtype")
        module.ParmTypes.push_back(value);
    else if (key == "alias")
        module.Aliases.push_back(value);
    else {
        module.UnknownFields.push_back(key);
        module.UnknownFieldValues.push_back(value);
    }
}

// The be2iscsi driver states its version only in its description.
void ApplyVersionRule(TModule& module) {
    if (!module.Version.empty() || module.Description.empty() || module.Path.find("be2iscsi") == std::string::npos)
        return;
    size_t driver = module.Description.rfind("Driver");
    if (driver != std::string::npos && driver + 7 < module.Description.size())
        module.Version = module.Description.substr(driver + 7);
}

}  // namespace

void ReadModinfoOutput(const std::string& output, TModule& module) {
    // Every pair but the last ends where the next line begins with a key;
    // the last runs to the last line feed of the output.
    static const boost::regex pair("(?:^(\\w+): *(.*?)\\n(?=\\w+:))|(?:^(\\w+): *(.*)\\n)");
    auto flags = boost::match_continuous;
    std::string key, value;
    boost::smatch match;
    for (auto position = output.begin(); boost::regex_search(position, output.end(), match, pair, flags);
         position = match[0].second) {
        const int first = match[1].matched ? 1 : 3;
        key.assign(match[first].first, match[first].second);
        value.assign(match[first + 1].first, match[first + 1].second);
        CleanValue(value);
        Apply(key, value, module);
        ApplyVersionRule(module);
        // "^" now matches only because a line feed precedes the position.
        flags = boost::match_continuous | boost::match_prev_avail | boost::match_not_bob;
    }
}

void TModInfoPluginCallbacks::GetModuleInfo(TModule& module) {
    std::string output;
    int status = TOSSpecific::SpawnProcess("modinfo", {module.Path}, output, kModinfoTimeoutSeconds);
    if (status != 0) {
        TRootObject::GetCoreLogger()->Log(
            1, "modinfo returned rc=" + std::to_string(status) + " for module" + module.Path);
        return;
    }
    ReadModinfoOutput(output, module);
}
