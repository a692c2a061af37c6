// The inventory a failed run carries over from the metrics file it replaces.
// That file lies in a folder another user may write: nothing in it is
// trusted but what parses as a series of our own inventory families.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>

#include "tavi-host/formats/previous_file.h"
#include "tavi-host/formats/prom.h"
#include "tavi-host/taint.h"
#include "tavi-host/text.h"

namespace {

struct TSample {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Labels;
    std::string Value;
};

bool IsNameCharacter(char c, bool first) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (!first && c >= '0' && c <= '9');
}

size_t NameEnd(const std::string& line, size_t start) {
    size_t i = start;
    while (i < line.size() && IsNameCharacter(line[i], i == start))
        ++i;
    return i;
}

// A quoted label value from line[i], the opening quote already passed; i
// ends past the closing quote.
bool ParseLabelValue(const std::string& line, size_t& i, std::string& value) {
    for (; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            ++i;
            return ToValidUtf8(value) == value;
        }
        if (c == '\\') {
            if (++i == line.size() || (line[i] != 'n' && line[i] != '\\' && line[i] != '"'))
                return false;
            c = line[i] == 'n' ? '\n' : line[i];
        }
        value += c;
    }
    return false;
}

// A sample line as PrintProm writes it: the name, the labels in braces with
// no blank between them, one blank, the value, no timestamp.
bool ParseSample(const std::string& line, TSample& sample) {
    size_t i = NameEnd(line, 0);
    if (i == 0)
        return false;
    sample.Name = line.substr(0, i);
    if (i < line.size() && line[i] == '{') {
        do {
            const size_t start = ++i;
            i = NameEnd(line, start);
            if (i == start || line.compare(i, 2, "=\"") != 0)
                return false;
            std::string label = line.substr(start, i - start), value;
            i += 2;
            if (!ParseLabelValue(line, i, value))
                return false;
            sample.Labels.emplace_back(std::move(label), std::move(value));
        } while (i < line.size() && line[i] == ',');
        if (i == line.size() || line[i++] != '}')
            return false;
    }
    if (i == line.size() || line[i] != ' ')
        return false;
    sample.Value = line.substr(i + 1);
    return true;
}

bool IsValue(EPromValue kind, const std::string& value) {
    switch (kind) {
        case EPromValue::One:
            return value == "1";
        case EPromValue::Flag:
            return value == "0" || value == "1";
        case EPromValue::Count:
            return !value.empty() && value.size() <= 20 && (value == "0" || value[0] != '0') &&
                   value.find_first_not_of("0123456789") == std::string::npos;
        case EPromValue::Seconds:
            break;
    }
    return false;
}

const TPromFamily* FindFamily(const std::string& name) {
    for (const TPromFamily& family : PromFamilies())
        if (name == family.Name)
            return &family;
    return nullptr;
}

// Why a label's value cannot be one tavi-host wrote; empty when it can.
std::string CheckLabel(const std::string& label, const std::string& value) {
    if ((label == "module" || label == "depends_on") && !IsReversibleUtf8(value))
        return "has a module name tavi-host never writes";
    if ((label == "in_tree" || label == "signed") && value != "true" && value != "false" && value != "unknown")
        return "has a value of " + label + " tavi-host never writes";
    if (label == "taint" && value != "unknown" && !AreTaintLetters(value))
        return "has a taint tavi-host never writes";
    return std::string();
}

// Why the sample cannot be carried; empty when it can.
std::string Check(const TSample& sample, const TPromFamily& family, std::vector<std::string>& values) {
    const bool earlier = family.LastLabelAdded && sample.Labels.size() + 1 == family.Labels.size();
    if (sample.Labels.size() != family.Labels.size() && !earlier)
        return "does not have the labels of " + sample.Name;
    for (size_t i = 0; i < sample.Labels.size(); ++i) {
        if (sample.Labels[i].first != family.Labels[i])
            return "does not have the labels of " + sample.Name;
        const std::string why = CheckLabel(sample.Labels[i].first, sample.Labels[i].second);
        if (!why.empty())
            return why;
        // The release before wrote "false" where modinfo told nothing: from
        // its files, a "false" is no more than unknown.
        const bool guess = earlier && sample.Labels[i].second == "false" &&
                           (family.Labels[i] == "in_tree" || family.Labels[i] == "signed");
        values.push_back(guess ? "unknown" : sample.Labels[i].second);
    }
    if (earlier)
        values.push_back("unknown");
    if (!IsValue(family.Value, sample.Value))
        return "has a value that " + sample.Name + " never takes";
    return std::string();
}

TPromCarry Refusal(size_t line, const std::string& why) {
    TPromCarry refused;
    refused.Refused = "line " + std::to_string(line) + " " + why;
    return refused;
}

}  // namespace

TPromCarry ParsePromCarry(const std::string& text, std::int64_t notAfter) {
    TPromCarry carry;
    // A module's series once a family, whatever its other labels: a second
    // would make every join on the module ambiguous.
    std::map<std::string, std::set<std::string>> modules;
    std::string last;  // the family of the last sample
    size_t number = 0;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        ++number;
        if (end == std::string::npos)
            return Refusal(number, "is cut short");
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line[0] == '#')
            continue;
        TSample sample;
        if (!ParseSample(line, sample))
            return Refusal(number, "is not a series as tavi-host writes them");
        const TPromFamily* family = FindFamily(sample.Name);
        if (!family)
            return Refusal(number, "is of a family tavi-host does not write");
        last = family->Name;
        const bool lastSuccess = last == kPromLastSuccess;
        if (!family->Inventory && !lastSuccess)
            continue;
        std::vector<std::string> values;
        const std::string why = Check(sample, *family, values);
        if (!why.empty())
            return Refusal(number, why);
        const bool byModule =
            !family->Labels.empty() && family->Labels[0] == "module" &&
            std::find(family->Labels.begin(), family->Labels.end(), "depends_on") == family->Labels.end();
        if (byModule && !modules[family->Name].insert(values[0]).second)
            return Refusal(number, "repeats a module");
        if (lastSuccess ? !carry.LastSuccess.empty()
                        : !carry.Inventory[family->Name].emplace(std::move(values), sample.Value).second)
            return Refusal(number, "repeats a series");
        if (lastSuccess) {
            carry.LastSuccess = sample.Value;
            if (!(std::strtod(sample.Value.c_str(), nullptr) <= static_cast<double>(notAfter)))
                return Refusal(number, "gives a last success later than this run");
        }
    }
    if (last == kPromLastSuccess)
        return carry;
    // A failed first run's file: nothing to carry, and nothing wrong.
    if (carry.Inventory.empty() && carry.LastSuccess.empty())
        return TPromCarry();
    return Refusal(number, "is the last, and the file ends before its last-success time");
}

TPromCarry CarryOver(const std::string& path, std::int64_t notAfter) {
    std::string text, why;
    if (ReadPreviousFile(path, kMaxPromFileBytes, text, why))
        return ParsePromCarry(text, notAfter);
    TPromCarry none;
    none.Refused = why;
    return none;
}
