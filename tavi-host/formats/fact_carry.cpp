// The modules a run whose module class failed carries over from the fact
// file it replaces. That file lies in a folder another user may write:
// nothing in it is taken but what has exactly the layout PrintFact writes.
#include <set>
#include <string>

#include "tavi-host/formats/fact.h"
#include "tavi-host/formats/previous_file.h"
#include "tavi-host/text.h"

namespace {

int HexDigit(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The JSON string literal at line[i], i then past it; false unless it is
// spelled as JsonString spells its text, the one spelling of each text.
bool ReadString(const std::string& line, size_t& i, std::string& literal) {
    if (i >= line.size() || line[i] != '"')
        return false;
    std::string text;
    size_t j = i + 1;
    for (; j < line.size() && line[j] != '"'; ++j) {
        if (line[j] != '\\') {
            text += line[j];
            continue;
        }
        if (++j == line.size())
            return false;
        switch (line[j]) {
            case '"':
            case '\\':
                text += line[j];
                break;
            case 'n':
                text += '\n';
                break;
            case 'r':
                text += '\r';
                break;
            case 't':
                text += '\t';
                break;
            case 'b':
                text += '\b';
                break;
            case 'f':
                text += '\f';
                break;
            case 'u': {
                // JsonString writes \u00xx for the other control characters only.
                if (j + 4 >= line.size() || line.compare(j + 1, 2, "00") != 0)
                    return false;
                const int high = HexDigit(line[j + 3]), low = HexDigit(line[j + 4]);
                if (high < 0 || low < 0)
                    return false;
                text += static_cast<char>(high * 16 + low);
                j += 4;
                break;
            }
            default:
                return false;
        }
    }
    if (j == line.size())
        return false;
    literal = line.substr(i, j + 1 - i);
    i = j + 1;
    return JsonString(text) == literal;
}

bool ReadLiteral(const std::string& line, size_t& i, const char* literal) {
    const std::string expected(literal);
    if (line.compare(i, expected.size(), expected) != 0)
        return false;
    i += expected.size();
    return true;
}

// One of the words allowed, at line[i].
bool ReadWord(const std::string& line, size_t& i, std::initializer_list<const char*> words) {
    for (const char* word : words)
        if (ReadLiteral(line, i, word))
            return true;
    return false;
}

// A module's member as PrintFact writes it: "KEY":[loaded,"version",
// "srcversion","license",in_tree,signed,"taint"], loaded 1 or 0, in_tree and
// signed 1, 0 or null, taint a string or null.
bool ReadModule(const std::string& line, size_t& i, std::string& key) {
    std::string text;
    if (!ReadString(line, i, key) || !ReadLiteral(line, i, ":[") || !ReadWord(line, i, {"1", "0"}))
        return false;
    for (int field = 0; field < 3; ++field)
        if (!ReadLiteral(line, i, ",") || !ReadString(line, i, text))
            return false;
    for (int field = 0; field < 2; ++field)
        if (!ReadLiteral(line, i, ",") || !ReadWord(line, i, {"1", "0", "null"}))
            return false;
    if (!ReadLiteral(line, i, ",") || (!ReadLiteral(line, i, "null") && !ReadString(line, i, text)))
        return false;
    return ReadLiteral(line, i, "]");
}

// The end of a run in whole seconds, as written: digits, no leading zero.
bool IsTime(const std::string& text) {
    return !text.empty() && text.size() <= 18 && (text == "0" || text[0] != '0') &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

TFactCarry Refusal(size_t line, const std::string& why) {
    TFactCarry refused;
    refused.Refused = "line " + std::to_string(line) + " " + why;
    return refused;
}

}  // namespace

TFactCarry ParseFactCarry(const std::string& text, std::int64_t notAfter) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos)
            return Refusal(lines.size() + 1, "is cut short");
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.empty())
        return Refusal(1, "is cut short");
    // The status is the new run's own: only its place is checked.
    const std::string& status = lines[0];
    if (status.compare(0, 12, "{\"status\": {") != 0 || status.size() < 14 ||
        status.compare(status.size() - 2, 2, "},") != 0)
        return Refusal(1, "is not the status line of a fact as tavi-host writes it");
    // The kernel's taint is this run's own, read beside the modules: only its
    // place is checked.
    const char* const heads[] = {
        " \"collected\": ", " \"kernel_release\": ", " \"kernel_taint\": ", " \"fields\": ", " \"modules\": {"};
    for (size_t n = 1; n <= 5; ++n)
        if (n >= lines.size() || lines[n].compare(0, std::string(heads[n - 1]).size(), heads[n - 1]) != 0)
            return Refusal(n + 1, std::string("is not the") + heads[n - 1] + "line of a fact as tavi-host writes it");
    TFactCarry carry;
    const std::string& collected = lines[1];
    carry.Collected = collected.substr(14, collected.size() > 15 ? collected.size() - 15 : 0);
    if (collected.back() != ',' || (carry.Collected != "null" && !IsTime(carry.Collected)))
        return Refusal(2, "does not give the time the modules were collected");
    size_t i = 19;
    if (!ReadString(lines[2], i, carry.KernelRelease) || lines[2].substr(i) != ",")
        return Refusal(3, "does not give the kernel release as tavi-host writes it");
    if (lines[4] != std::string(" \"fields\": ") + kFactFields + ",")
        return Refusal(5, "names other fields than this release's");
    std::set<std::string> keys;
    size_t number = 6;
    if (lines[5] != " \"modules\": {}}") {
        if (lines[5] != " \"modules\": {")
            return Refusal(6, "is not the modules line of a fact as tavi-host writes it");
        for (bool last = false; !last;) {
            if (++number > lines.size())
                return Refusal(number, "is missing: the file ends inside its modules");
            const std::string& line = lines[number - 1];
            std::string key;
            i = 2;
            if (line.compare(0, 2, "  ") != 0 || !ReadModule(line, i, key))
                return Refusal(number, "is not a module as tavi-host writes them");
            last = i == line.size();
            if (!last && line.substr(i) != ",")
                return Refusal(number, "is not a module as tavi-host writes them");
            if (!keys.insert(key).second)
                return Refusal(number, "repeats a module");
            carry.Modules.push_back(line.substr(2, i - 2));
        }
        if (++number > lines.size() || lines[number - 1] != " }}")
            return Refusal(number, "is not the end of a fact as tavi-host writes it");
    }
    if (lines.size() > number)
        return Refusal(number + 1, "follows the end of the fact");
    if (carry.Collected == "null") {
        // A failed first run's: nothing to carry, and nothing wrong.
        if (!carry.Modules.empty())
            return Refusal(2, "says no modules were collected, but the file has some");
        return TFactCarry();
    }
    if (std::stoll(carry.Collected) > notAfter)
        return Refusal(2, "says its modules were collected later than this run");
    return carry;
}

TFactCarry FactCarryOver(const std::string& path, std::int64_t notAfter) {
    std::string text, why;
    if (ReadPreviousFile(path, kMaxFactFileBytes, text, why))
        return ParseFactCarry(text, notAfter);
    TFactCarry none;
    none.Refused = why;
    return none;
}
