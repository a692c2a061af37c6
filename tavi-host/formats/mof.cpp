/*
 * Writes each instance as a MOF declaration the moment it is shown, one property a line. The
 * format has no state beyond the stream, so class boundaries and the end of the run produce no
 * output, and a class without instances leaves no trace.
 */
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
        // A reference becomes a quoted object path, passed through the same MofString as plain
        // text.
        case eCIMTypeReference:
            return MofString(value.GetReference().ToObjectPath());
        case eCIMTypeStringArray:
            break;
    }
    // Reached only by string arrays: elements a and b give {"a", "b"}, and an empty array gives
    // {}.
    std::string list = "{";
    const std::vector<TCIMValue>& elements = value.GetElements();
    for (size_t i = 0; i < elements.size(); ++i)
        list += (i ? ", " : "") + MofString(elements[i].GetString());
    return list + "}";
}

}  // namespace

namespace {

class TMofFormat : public TFormat {
public:
    explicit TMofFormat(std::ostream& out) : Out(out) {}
    void BeginClass(const std::string&) override {}
    void Instance(const TMemoryInstance& instance) override {
        Out << "instance of " << ToValidUtf8(instance.GetClassName()) << "\n{\n";
        for (const auto& property : instance.GetProperties())
            Out << "    " << ToValidUtf8(*property.first) << " = " << MofValue(property.second) << ";\n";
        Out << "};\n\n";
    }
    void Finish(const TMemoryNamespace&, const TRunEnd&) override {}

private:
    std::ostream& Out;
};

}  // namespace

std::unique_ptr<TFormat> MakeMofFormat(std::ostream& out) {
    return std::make_unique<TMofFormat>(out);
}

void PrintMof(std::ostream& out, const TMemoryNamespace& ns, const std::vector<std::string>& classes) {
    TMofFormat format(out);
    Replay(format, ns, classes, TRunEnd());
}
