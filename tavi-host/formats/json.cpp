/*
 * Writes instances as one JSON object, with separators and closing brackets chosen from running
 * counts of classes and instances, so nothing has to be held back. TFullFactFormat needs the run's
 * status in front, so it only notes the class names and, in Finish, replays the kept namespace
 * through a TJsonFormat that starts with the status. JsonValue turns each property into text,
 * calling itself for reference keys and array elements.
 */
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
        // Arrays alone leave the switch; each element is rendered by the loop below, so an empty
        // array gives [] and two strings give ["a", "b"].
        case eCIMTypeStringArray:
            break;
    }
    std::string list;
    for (const TCIMValue& element : value.GetElements())
        list += (list.empty() ? "" : ", ") + JsonValue(element);
    return "[" + list + "]";
}

// One JSON object keyed by class, written as the instances come; first, when
// not empty, is its first member.
class TJsonFormat : public TFormat {
public:
    explicit TJsonFormat(std::ostream& out, std::string first = std::string()) : Out(out), First(std::move(first)) {}
    void BeginClass(const std::string& name) override {
        Open();
        // Classes++ stands first so that it runs whatever First holds. Without a first member the
        // first class follows the brace directly; with one, even the first class needs the comma.
        Out << (Classes++ || !First.empty() ? ",\n  " : "\n  ") << JsonString(name) << ": [";
        Instances = 0;
    }
    void Instance(const TMemoryInstance& instance) override {
        Out << (Instances++ ? ",\n    {" : "\n    {");
        const auto& properties = instance.GetProperties();
        for (size_t p = 0; p < properties.size(); ++p)
            Out << (p ? ", " : "") << JsonString(*properties[p].first) << ": " << JsonValue(properties[p].second);
        Out << "}";
    }
    void EndClass() override { Out << (Instances == 0 ? "]" : "\n  ]"); }
    void Finish(const TMemoryNamespace&, const TRunEnd&) override {
        // Needed when no class was begun: the brace is still unwritten, and without a first member
        // the output becomes {} on one line.
        Open();
        Out << (Classes == 0 && First.empty() ? "}\n" : "\n}\n");
    }

private:
    void Open() {
        if (Opened)
            return;
        Opened = true;
        Out << "{";
        if (!First.empty())
            Out << "\n  " << First;
    }

    std::ostream& Out;
    std::string First;
    bool Opened = false;
    size_t Classes = 0;
    size_t Instances = 0;
};

// The full fact: the json object with the run's status first, which only the
// run's end can give, so every instance is kept until then.
class TFullFactFormat : public TFormat {
public:
    TFullFactFormat(std::ostream& out, std::string kernelRelease) : Out(out), KernelRelease(std::move(kernelRelease)) {}
    bool KeepsInstances() const override { return true; }
    void BeginClass(const std::string& name) override { Classes.push_back(name); }
    // Nothing to store: KeepsInstances makes the run hold them, and Finish reads them from ns.
    void Instance(const TMemoryInstance&) override {}
    void Finish(const TMemoryNamespace& ns, const TRunEnd& end) override {
        // Two members already joined by a comma go in as First, which Open writes verbatim.
        TJsonFormat json(
            Out, "\"status\": " + RunStatusJson(end.Status) + ", \"kernel_release\": " + JsonString(KernelRelease));
        Replay(json, ns, Classes, end);
    }

private:
    std::ostream& Out;
    std::string KernelRelease;
    std::vector<std::string> Classes;
};

}  // namespace

std::unique_ptr<TFormat> MakeJsonFormat(std::ostream& out) {
    return std::make_unique<TJsonFormat>(out);
}

std::unique_ptr<TFormat> MakeFullFactFormat(std::ostream& out, const std::string& kernelRelease) {
    return std::make_unique<TFullFactFormat>(out, kernelRelease);
}

void PrintJson(std::ostream& out, const TMemoryNamespace& ns, const std::vector<std::string>& classes) {
    TJsonFormat format(out);
    Replay(format, ns, classes, TRunEnd());
}

void PrintFullFact(std::ostream& out, const TMemoryNamespace& ns, const std::vector<std::string>& classes,
                   const TRunStatus& status, const std::string& kernelRelease) {
    TFullFactFormat format(out, kernelRelease);
    TRunEnd end;
    end.Status = status;
    // The replay happens twice: this one only gathers the class names, and its closing Finish
    // starts the inner one that writes from the same ns.
    Replay(format, ns, classes, end);
}
