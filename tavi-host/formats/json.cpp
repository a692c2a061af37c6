#include "tavi-host/formats/formats.h"
#include "tavi-host/text.h"

using namespace NVEXOTAVI20;

namespace {

std::string JsonValue(const TCIMValue& value) {
    switch (value.GetType()) {
        case eCIMTypeNull:
            return "null";
        case eCIMTypeUint16:
            return value.ToString();
        case eCIMTypeString:
            return JsonString(value.GetString());
        case eCIMTypeReference: {
            const TCIMReference& reference = value.GetReference();
            std::string keys;
            for (const auto& key : reference.GetKeyBindings())
                keys += (keys.empty() ? "" : ", ") + JsonString(key.first) + ": " + JsonValue(key.second);
            return "{\"namespace\": " + JsonString(reference.GetNamespaceName()) +
                   ", \"class\": " + JsonString(reference.GetClassName()) + ", \"keys\": {" + keys + "}}";
        }
        case eCIMTypeStringArray:
            break;
    }
    std::string list;
    for (const TCIMValue& element : value.GetElements())
        list += (list.empty() ? "" : ", ") + JsonValue(element);
    return "[" + list + "]";
}

// The object of PrintJson, with first as its first member when not empty.
void PrintObject(std::ostream& out, const TMemoryNamespace& ns, const std::vector<std::string>& classes,
                 const std::string& first) {
    out << "{";
    if (!first.empty())
        out << "\n  " << first << (classes.empty() ? "" : ",");
    for (size_t c = 0; c < classes.size(); ++c) {
        out << (c ? ",\n  " : "\n  ") << JsonString(classes[c]) << ": [";
        const auto instances = ns.GetCommitted(classes[c]);
        for (size_t i = 0; i < instances.size(); ++i) {
            out << (i ? ",\n    {" : "\n    {");
            const auto& properties = instances[i]->GetProperties();
            for (size_t p = 0; p < properties.size(); ++p)
                out << (p ? ", " : "") << JsonString(*properties[p].first) << ": " << JsonValue(properties[p].second);
            out << "}";
        }
        out << (instances.empty() ? "]" : "\n  ]");
    }
    out << (classes.empty() && first.empty() ? "}\n" : "\n}\n");
}

}  // namespace

void PrintJson(std::ostream& out, const TMemoryNamespace& ns, const std::vector<std::string>& classes) {
    PrintObject(out, ns, classes, "");
}

void PrintFullFact(std::ostream& out, const TMemoryNamespace& ns, const std::vector<std::string>& classes,
                   const TRunStatus& status, const std::string& kernelRelease) {
    PrintObject(out, ns, classes,
                "\"status\": " + RunStatusJson(status) + ", \"kernel_release\": " + JsonString(kernelRelease));
}
