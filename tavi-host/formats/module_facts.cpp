#include "tavi-host/formats/module_facts.h"

#include <algorithm>

#include "tavi-host/formats/formats.h"
#include "tavi-host/text.h"

using namespace NVEXOTAVI20;

namespace {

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

// Whether modinfo told anything of the module: every module file it reads
// has a vermagic and a name at the least, and a module it could not read
// (or one loaded without a file in the tree) has none of these.
bool HasModinfoDetails(const TMemoryInstance& instance) {
    for (const char* text : {"Vermagic", "License", "Description", "SrcVersion", "Supported"})
        if (!Text(instance, text).empty())
            return true;
    for (const char* list : {"Aliases", "Parms", "ParmTypes", "UnknownFields"})
        if (!List(instance, list).empty())
            return true;
    return false;
}

}  // namespace

std::string KernelModuleName(std::string name) {
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

std::string ModuleKey(const std::string& published) {
    return ReversibleUtf8(KernelModuleName(published));
}

bool ReadModuleFacts(const TMemoryInstance& instance, TModuleFacts& facts, const TModuleTaints* taints) {
    const std::string name = Text(instance, "Name");
    if (name == "system bios")
        return false;
    facts = TModuleFacts();
    facts.Name = KernelModuleName(name);
    facts.Key = ReversibleUtf8(facts.Name);
    facts.Version = Text(instance, "Version");
    facts.SrcVersion = Text(instance, "SrcVersion");
    facts.License = Text(instance, "License");
    facts.Path = Text(instance, "Path");
    facts.Loaded = IsLoaded(instance);
    if (taints && facts.Loaded) {
        const std::string* letters = taints->Find(facts.Name);
        facts.TaintUnknown = !letters;
        if (letters)
            facts.Taint = *letters;
    }
    if (!HasModinfoDetails(instance))
        return true;
    facts.InTree = facts.Signed = ETruth::False;
    // modinfo's fields beyond the record's own arrive as unknown fields.
    const std::vector<std::string> fields = List(instance, "UnknownFields");
    const std::vector<std::string> values = List(instance, "UnknownFieldValues");
    for (size_t i = 0; i < fields.size() && i < values.size(); ++i) {
        if (fields[i] == "intree" && values[i] == "Y")
            facts.InTree = ETruth::True;
        if (fields[i] == "signer" || fields[i] == "sig_id" || fields[i] == "signature")
            facts.Signed = ETruth::True;
    }
    return true;
}
