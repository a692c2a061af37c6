/*
 * Turns one published module instance into a facts record, reading strings through Text and arrays
 * through List, and taking the in-tree and signed marks from two parallel arrays.
 */
#include "tavi-host/module_facts.h"

#include <algorithm>

#include "tavi-host/print.h"

using namespace NVEXOTAVI20;

namespace {

// A missing property and one of another type both give an empty string, just as an empty value
// does.
std::string Text(const TMemoryInstance& instance, const char* name) {
    const TCIMValue* value = instance.FindProperty(name);
    return value && value->GetType() == eCIMTypeString ? value->GetString() : std::string();
}

// The values of an array property, empty when it is none.
std::vector<std::string> List(const TMemoryInstance& instance, const char* name) {
    std::vector<std::string> list;
    const TCIMValue* value = instance.FindProperty(name);
    if (value && value->GetType() == eCIMTypeStringArray)
        for (const TCIMValue& element : value->GetElements())
            list.push_back(element.GetString());
    return list;
}

}  // namespace

std::string KernelModuleName(std::string name) {
    // The kernel lists loaded modules with underscores, whatever the file is called: snd-hda-intel
    // becomes snd_hda_intel.
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

bool ReadModuleFacts(const TMemoryInstance& instance, TModuleFacts& facts) {
    const std::string name = Text(instance, "Name");
    // Returns before the reset below, so the caller's record keeps its old contents.
    if (name == "system bios")
        return false;
    facts = TModuleFacts();
    facts.Name = KernelModuleName(name);
    facts.Version = Text(instance, "Version");
    facts.SrcVersion = Text(instance, "SrcVersion");
    facts.License = Text(instance, "License");
    facts.Path = Text(instance, "Path");
    facts.Loaded = IsLoaded(instance);
    // modinfo's fields beyond the record's own arrive as unknown fields.
    const std::vector<std::string> fields = List(instance, "UnknownFields");
    const std::vector<std::string> values = List(instance, "UnknownFieldValues");
    // Name and value pair up by index; entries past the shorter list are ignored.
    for (size_t i = 0; i < fields.size() && i < values.size(); ++i) {
        if (fields[i] == "intree" && values[i] == "Y")
            facts.InTree = true;
        // Any one of these names is enough, whatever its value.
        if (fields[i] == "signer" || fields[i] == "sig_id" || fields[i] == "signature")
            facts.Signed = true;
    }
    return true;
}
