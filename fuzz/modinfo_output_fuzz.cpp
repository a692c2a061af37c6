// modinfo output through the detail reader, under a be2iscsi path so the
// version rule runs too. The reader must not throw, and must read every
// output as the Boost.Regex reader it replaced did wherever Boost answers in
// reasonable time without giving up.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>

#include <boost/regex.hpp>

#include "fuzz/fuzz_support.h"
#include "inventory/readers.h"

namespace {

const char* const kPath = "/lib/modules/6.1.0/kernel/drivers/scsi/be2iscsi/be2iscsi.ko";

bool Clean(const std::string& value) {
    for (unsigned char c : value)
        if (c != '\r' && c != '\n' && (c < 0x20 || c > 0x7F))
            return false;
    return true;
}

// Boost's work on the pattern grows with the blanks after the last pair's
// colon times the text after them: each blank it gives back starts a new try
// over the rest. It is the oracle where that stays below this many steps,
// which keeps every run fast; long blank runs in long outputs are pinned by
// the unit tests, and past about 10^8 steps Boost gives up anyway.
constexpr std::size_t kRegexBudget = std::size_t(1) << 22;

bool RegexAffordable(const std::string& output) {
    std::size_t longest = 0, run = 0;
    for (char c : output) {
        run = c == ' ' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return (longest + 1) * output.size() <= kRegexBudget;
}

// The reader as it was; false where Boost gave up on the output.
bool ReadWithRegex(const std::string& output, TModule& module) {
    static const boost::regex pair("(?:^(\\w+): *(.*?)\\n(?=\\w+:))|(?:^(\\w+): *(.*)\\n)");
    auto flags = boost::match_continuous;
    std::string key, value;
    boost::smatch match;
    try {
        for (auto position = output.begin(); boost::regex_search(position, output.end(), match, pair, flags);
             position = match[0].second) {
            const int first = match[1].matched ? 1 : 3;
            key.assign(match[first].first, match[first].second);
            value.assign(match[first + 1].first, match[first + 1].second);
            ApplyModinfoPair(key, value, module);
            flags = boost::match_continuous | boost::match_prev_avail | boost::match_not_bob;
        }
    } catch (const std::runtime_error&) {
        // How Boost gives up while matching (complexity or memory exceeded);
        // the pattern itself is fixed and compiles.
        return false;
    }
    return true;
}

void CheckInvariants(const TModule& module) {
    FUZZ_CHECK(module.UnknownFields.size() == module.UnknownFieldValues.size());
    FUZZ_CHECK(module.Path == kPath);
    for (const std::string* field : {&module.Description, &module.License, &module.Author, &module.Version,
                                     &module.Vermagic, &module.SrcVersion, &module.Supported})
        FUZZ_CHECK(Clean(*field));
    for (const auto* list : {&module.Aliases, &module.Parms, &module.ParmTypes, &module.UnknownFieldValues})
        for (const std::string& value : *list)
            FUZZ_CHECK(Clean(value));
}

void CheckSameRecord(const TModule& read, const TModule& reference) {
    FUZZ_CHECK(read.Name == reference.Name);
    FUZZ_CHECK(read.Aliases == reference.Aliases);
    FUZZ_CHECK(read.Description == reference.Description);
    FUZZ_CHECK(read.License == reference.License);
    FUZZ_CHECK(read.Author == reference.Author);
    FUZZ_CHECK(read.Parms == reference.Parms);
    FUZZ_CHECK(read.ParmTypes == reference.ParmTypes);
    FUZZ_CHECK(read.Path == reference.Path);
    FUZZ_CHECK(read.IsRunning == reference.IsRunning);
    FUZZ_CHECK(read.SrcVersion == reference.SrcVersion);
    FUZZ_CHECK(read.Supported == reference.Supported);
    FUZZ_CHECK(read.Vermagic == reference.Vermagic);
    FUZZ_CHECK(read.Version == reference.Version);
    FUZZ_CHECK(read.UnknownFields == reference.UnknownFields);
    FUZZ_CHECK(read.UnknownFieldValues == reference.UnknownFieldValues);
    FUZZ_CHECK(read.Dependencies == reference.Dependencies);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string output(reinterpret_cast<const char*>(data), size);
    TModule module;
    module.Path = kPath;
    try {
        ReadModinfoOutput(output, module);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ReadModinfoOutput threw: %s\n", e.what());
        std::abort();
    } catch (...) {
        std::fprintf(stderr, "ReadModinfoOutput threw something else\n");
        std::abort();
    }
    CheckInvariants(module);
    TModule reference;
    reference.Path = kPath;
    if (RegexAffordable(output) && ReadWithRegex(output, reference))
        CheckSameRecord(module, reference);
    return 0;
}
