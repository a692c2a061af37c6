#include "tavi-host/formats/formats.h"

#include "tavi-host/text.h"

using namespace NVEXOTAVI20;

namespace {

std::string MofValue(const TCIMValue& value) {
    switch (value.GetType()) {
        case eCIMTypeNull:
            return "NULL";
        case eCIMTypeUint16:
            return value.ToString();
        case eCIMTypeString:
            return MofString(value.GetString());
        case eCIMTypeReference:
            return MofString(value.GetReference().ToObjectPath());
        case eCIMTypeStringArray:
            break;
    }
    std::string list = "{";
    const std::vector<TCIMValue>& elements = value.GetElements();
    for (size_t i = 0; i < elements.size(); ++i)
        list += (i ? ", " : "") + MofString(elements[i].GetString());
    return list + "}";
}

}  // namespace

void PrintMof(std::ostream& out, const TMemoryNamespace& ns, const std::vector<std::string>& classes) {
    for (const std::string& name : classes) {
        for (const auto& instance : ns.GetCommitted(name)) {
            out << "instance of " << ToValidUtf8(instance->GetClassName()) << "\n{\n";
            for (const auto& property : instance->GetProperties())
                out << "    " << ToValidUtf8(*property.first) << " = " << MofValue(property.second) << ";\n";
            out << "};\n\n";
        }
    }
}
