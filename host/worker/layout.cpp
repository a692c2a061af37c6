/*
 * Builds the text in one pass over the fields. Plain fields are written at once, while parameter
 * fields are gathered by name and written after the loop, when both description and type are
 * known. A gathered parameter points to its texts in a separate vector.
 */
#include "host/worker/layout.h"

#include <cstdlib>

namespace {

constexpr int kKeyColumns = 16;

struct TParameter {
    std::string Name;
    const std::string* Description = nullptr;
    const std::string* Type = nullptr;
};

std::string Padded(const std::string& label) {
    // "filename:" has 9 characters and gets 7 blanks. The comparison keeps the unsigned
    // subtraction from wrapping on a longer label.
    return label + std::string(label.size() < kKeyColumns ? kKeyColumns - label.size() : 0, ' ');
}

}  // namespace

void LayOutModinfo(const std::string& filename, const TModinfoFields& fields, std::string& output,
                   std::string& errors) {
    output = Padded("filename:") + filename + "\n";
    errors.clear();
    // Newest first: a parameter met for the first time goes to the front.
    std::vector<TParameter> parameters;
    std::vector<std::string> texts;  // the parts after the colon, kept for the pointers
    // Each field adds at most one text, so this reserve rules out a reallocation that would leave
    // the parameters' pointers dangling.
    texts.reserve(fields.size());
    for (const auto& field : fields) {
        const std::string& key = field.first;
        const std::string& value = field.second;
        if (key != "parm" && key != "parmtype") {
            // Negative for long keys: 7 characters give 8 blanks, 20 give -5 and so 5 blanks.
            const int width = kKeyColumns - 1 - static_cast<int>(key.size());
            output += key + ":" + std::string(static_cast<size_t>(std::abs(width)), ' ') + value + "\n";
            continue;
        }
        const size_t colon = value.find(':');
        if (colon == std::string::npos) {
            errors += "modinfo: ERROR: Found invalid \"" + key + "=" + value + "\": missing ':'\n";
            continue;
        }
        const std::string name = value.substr(0, colon);
        auto parameter = parameters.begin();
        while (parameter != parameters.end() && parameter->Name != name)
            ++parameter;
        if (parameter == parameters.end())
            parameter = parameters.insert(parameters.begin(), TParameter{name});
        texts.push_back(value.substr(colon + 1));
        (key == "parm" ? parameter->Description : parameter->Type) = &texts.back();
    }
    for (const TParameter& parameter : parameters) {
        output += Padded("parm:") + parameter.Name + ":";
        // An entry is created only by a field that then sets one of its pointers, so Type is set
        // here.
        if (!parameter.Description)
            output += *parameter.Type;
        else if (parameter.Type)
            output += *parameter.Description + " (" + *parameter.Type + ")";
        else
            output += *parameter.Description;
        output += "\n";
    }
}
