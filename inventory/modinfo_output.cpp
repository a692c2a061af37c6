// The module detail reader: modinfo output to a record's detail fields.
#include <algorithm>
#include <exception>
#include <utility>

#include "host/framework/os.h"
#include "inventory/readers.h"
#include "plugin/modinfo.h"

using namespace NVEXOTAVI20;

namespace {

constexpr int kModinfoTimeoutSeconds = 360;

typedef std::string::const_iterator TIterator;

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

// \w of the "C" locale: ASCII letters, digits and "_", never a byte of 0x80
// or above.
bool IsKeyByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The colon of the "key:" that begins at position, or position when none does.
TIterator KeyColon(TIterator position, TIterator end) {
    TIterator colon = std::find_if_not(position, end, IsKeyByte);
    return colon != position && colon != end && *colon == ':' ? colon : position;
}

// The pair that begins at position, and position moved past it; false where
// none begins. The value starts after the spaces that follow the colon and
// ends at the first line feed directly followed by a key and a colon; lacking
// one, at the last line feed of the output, and what follows that is never
// read. Each byte is looked at a bounded number of times, so no output can
// make reading slow.
bool NextPair(TIterator& position, TIterator end, std::string& key, std::string& value) {
    const TIterator colon = KeyColon(position, end);
    if (colon == position)
        return false;
    const TIterator first = std::find_if(colon + 1, end, [](char c) { return c != ' '; });
    TIterator last = end;
    for (TIterator lineFeed = std::find(first, end, '\n'); lineFeed != end;
         lineFeed = std::find(lineFeed + 1, end, '\n')) {
        last = lineFeed;
        if (KeyColon(lineFeed + 1, end) != lineFeed + 1)
            break;
    }
    if (last == end)
        return false;
    key.assign(position, colon);
    value.assign(first, last);
    position = last + 1;
    return true;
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

void ApplyModinfoPair(const std::string& key, std::string& value, TModule& module) {
    CleanValue(value);
    Apply(key, value, module);
    ApplyVersionRule(module);
}

void ReadModinfoOutput(const std::string& output, TModule& module) {
    std::string key, value;
    for (auto position = output.begin(); NextPair(position, output.end(), key, value);)
        ApplyModinfoPair(key, value, module);
}

void TModInfoPluginCallbacks::GetModuleInfo(TModule& module) {
    std::string output;
    int status = TOSSpecific::SpawnProcess("modinfo", {module.Path}, output, kModinfoTimeoutSeconds);
    if (status != 0) {
        TRootObject::GetCoreLogger()->Log(
            1, "modinfo returned rc=" + std::to_string(status) + " for module" + module.Path);
        return;
    }
    // Output that cannot be read costs this module its details, never the
    // collection: the copy keeps a reading stopped halfway out of the record.
    try {
        TModule read = module;
        ReadModinfoOutput(output, read);
        module = std::move(read);
        // The table keeps each record for the plug-in's life: no room to spare.
        for (std::vector<std::string>* list :
             {&module.Aliases, &module.Parms, &module.ParmTypes, &module.UnknownFields, &module.UnknownFieldValues})
            list->shrink_to_fit();
    } catch (const std::exception& e) {
        TRootObject::GetCoreLogger()->Log(
            1, "modinfo output could not be read for module " + module.Path + ": " + e.what());
    }
}
