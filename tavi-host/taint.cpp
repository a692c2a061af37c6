/*
 * Reads which taints the kernel carries and which loaded modules cause them. ReadKernelTaint takes
 * the per-module flags from /proc/modules and the overall mask from /proc/sys/kernel/tainted, and
 * neither result depends on the other. The parsers accept only text in the form the kernel writes;
 * what does not fit is recorded as unknown and reported in a warning instead of being guessed. The
 * table in TaintBits links bit numbers, letters and reasons, and both the letter checks and the
 * mask decoding go through it.
 */
#include "tavi-host/taint.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "host/core/logger.h"
#include "host/framework/plugin.h"
#include "host/system/services.h"
#include "inventory/readers.h"
#include "tavi-host/formats/module_facts.h"
#include "tavi-host/system.h"

namespace {

// Limits how much of a malformed name or flag field is kept for messages.
constexpr std::size_t kMaxShownField = 32;
// The longest name a loaded module has: the kernel's MODULE_NAME_LEN, less
// its terminating NUL.
constexpr std::size_t kMaxModuleName = 55;
// The fields of a /proc/modules line: name, size, use count, users, state,
// address, and the flags where there are any.
constexpr std::size_t kLineFields = 6;

// Blanks between the fields, as the plug-in's reader counts them: every
// white-space character but the line feed that ends the line.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// The letters of a "(...)" field, or false when it holds anything but taint
// letters, each once, and the loading marks, or nothing at all (the kernel
// writes no parentheses then).
bool FieldLetters(const std::string& field, std::string& letters) {
    // "(OE+)" gives "OE", since the marks are dropped, and "(+)" gives an empty text and still
    // succeeds. "()" is too short, and "(OO)" fails because a letter repeats.
    letters.clear();
    if (field.size() < 3 || field.front() != '(' || field.back() != ')')
        return false;
    for (size_t i = 1; i + 1 < field.size(); ++i)
        if (field[i] != '+' && field[i] != '-')
            letters += field[i];
    return AreTaintLetters(letters);
}

}  // namespace

// The table is built on the first call and lives until the program ends, so pointers to its
// entries stay valid. Each bit and each letter must occur once, because lookups in either
// direction take the first match.
const std::vector<TTaintBit>& TaintBits() {
    static const std::vector<TTaintBit> bits = {
        {0, 'P', "proprietary module loaded", true},
        {1, 'F', "module force-loaded", true},
        {2, 'S', "hardware run outside what it is rated for", false},
        {3, 'R', "module force-unloaded", false},
        {4, 'M', "machine check exception", false},
        {5, 'B', "bad page seen", false},
        {6, 'U', "tainted at a user's request", false},
        {7, 'D', "kernel died (oops or BUG)", false},
        {8, 'A', "ACPI table overridden", false},
        {9, 'W', "kernel warning issued", false},
        {10, 'C', "staging driver loaded", true},
        {11, 'I', "firmware bug worked around", false},
        {12, 'O', "externally-built module loaded", true},
        {13, 'E', "unsigned module loaded", true},
        {14, 'L', "soft lockup seen", false},
        {15, 'K', "kernel live-patched", true},
        {16, 'X', "auxiliary taint (a distribution's own)", true},
        {17, 'T', "built with struct randomization", true},
        {18, 'N', "in-kernel test run", true},
        {19, 'J', "mutating debug operation through fwctl", false},
    };
    return bits;
}

// Null means that the letter is not in the table, which is how the checks below recognise a
// foreign character.
const TTaintBit* FindTaintFlag(char flag) {
    for (const TTaintBit& bit : TaintBits())
        if (bit.Flag == flag)
            return &bit;
    return nullptr;
}

bool AreTaintLetters(const std::string& letters) {
    // Each letter is compared with those after it, which is enough to find a repeat. An empty text
    // passes.
    for (size_t i = 0; i < letters.size(); ++i)
        if (!FindTaintFlag(letters[i]) || letters.find(letters[i], i + 1) != std::string::npos)
            return false;
    return true;
}

// Sorts the lines into two maps: Flags for modules whose letters are known and Unreadable for the
// others. The line "m 16384 0 - Live 0x0 (OE)" has seven fields and gives the letters OE; without
// the last field it has six, and the module is known to have no flags. Both maps stop growing at
// kMaxTaintedModules.
TModuleTaints ParseModuleTaints(const std::string& text) {
    TModuleTaints taints;
    // Removing the key from Flags first keeps a module from being known and unknown at once.
    auto unknown = [&](const std::string& key, std::string shown) {
        taints.Flags.erase(key);
        if (taints.Unreadable.size() < kMaxTaintedModules)
            taints.Unreadable.emplace(key, std::move(shown));
    };
    std::string letters;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // The bounds of the first fields, and how many there are.
        std::pair<size_t, size_t> fields[kLineFields + 1];
        size_t count = 0;
        // Counts every field of the line but stores the bounds of the first seven only, so a line
        // with too many fields is noticed without writing past the array.
        for (size_t at = start; at < end;) {
            while (at < end && IsBlank(text[at]))
                ++at;
            if (at == end)
                break;
            const size_t fieldStart = at;
            while (at < end && !IsBlank(text[at]))
                ++at;
            if (count <= kLineFields)
                fields[count] = {fieldStart, at};
            ++count;
        }
        const size_t lineStart = start;
        // Moves on to the next line before the checks, so that each continue below makes progress.
        start = end + 1;
        // The plug-in reads no line past one that does not start with a name.
        if (count == 0 || fields[0].first != lineStart)
            break;
        const size_t nameSize = fields[0].second - fields[0].first;
        if (nameSize > kMaxModuleName) {
            if (taints.Unreadable.size() < kMaxTaintedModules)
                taints.Unreadable.emplace(text.substr(fields[0].first, kMaxShownField),
                                          "(a name longer than the kernel's)");
            continue;  // no record of the plug-in's has a key it could be looked up by
        }
        // Names that these two calls turn into the same key are treated as one module in the
        // duplicate checks below.
        const std::string key = KernelModuleName(BaseModuleName(text.substr(fields[0].first, nameSize)));
        if (taints.Unreadable.count(key))
            continue;  // once unknown, unknown
        letters.clear();
        // Exactly six fields means that no flags were written, which is a valid answer with empty
        // letters. Seven need a valid flag field, and other counts are rejected.
        bool kernels = count == kLineFields;
        std::string field;
        if (count == kLineFields + 1) {
            // Cut short where no field of the kernel's is that long.
            field = text.substr(fields[kLineFields].first,
                                std::min(fields[kLineFields].second - fields[kLineFields].first, kMaxShownField + 1));
            kernels = FieldLetters(field, letters);
        }
        if (!kernels) {
            // The note shows the flag field when there was one, and otherwise the number of
            // fields, such as "(4 fields)".
            unknown(key, count == kLineFields + 1 ? field.substr(0, kMaxShownField)
                                                  : "(" + std::to_string(count) + " fields)");
            continue;
        }
        // A repeated module is accepted when its letters are identical. The comparison is of the
        // text, so "OE" and "EO" count as different.
        auto known = taints.Flags.find(key);
        if (known == taints.Flags.end()) {
            if (taints.Flags.size() < kMaxTaintedModules)
                taints.Flags.emplace(key, letters);
        } else if (known->second != letters) {
            unknown(key, "(listed twice)");  // with two taints: which is the kernel's is unknown
        }
    }
    return taints;
}

// Null means that nothing is known of the module, while a pointer to an empty text means it is
// known to carry no flags. Callers must keep the two apart.
const std::string* TModuleTaints::Find(const std::string& name) const {
    auto found = Flags.find(name);
    return found == Flags.end() ? nullptr : &found->second;
}

bool ParseTaintMask(const std::string& text, std::uint64_t& mask) {
    std::string digits = text;
    // Only trailing white space is removed; a leading blank makes the check below fail.
    while (!digits.empty() && (digits.back() == '\n' || IsBlank(digits.back())))
        digits.pop_back();
    // The largest 64-bit value has 20 digits. The digits-only test also keeps out signs, which
    // strtoull would accept: it would turn "-1" into a huge mask.
    if (digits.empty() || digits.size() > 20 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good value. A 20-digit number can still be too large. The caller's mask
    // is written only on success.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(digits.c_str(), &end, 10);
    if (errno == ERANGE || *end != '\0')
        return false;
    mask = value;
    return true;
}

// Lists the set bits from lowest to highest. For 12288, which is 4096 + 8192, these are bits 12
// and 13, giving O and E. A set bit missing from the table is kept with an empty letter, so it is
// not lost.
std::vector<TSetTaint> DecodeTaintMask(std::uint64_t mask) {
    std::vector<TSetTaint> set;
    for (unsigned bit = 0; bit < 64; ++bit) {
        // The 1 is widened before the shift, because shifting a plain int by 32 or more is
        // undefined.
        if (!(mask & (std::uint64_t(1) << bit)))
            continue;
        const auto& bits = TaintBits();
        auto known = std::find_if(bits.begin(), bits.end(), [bit](const TTaintBit& b) { return b.Bit == bit; });
        if (known != bits.end())
            set.push_back({bit, std::string(1, known->Flag), known->Reason});
        else
            set.push_back({bit, "", "not known to this release"});
    }
    return set;
}

// A bit without a letter is named by its number: bit 20 reads "bit 20 (not known to this
// release)".
std::string TaintText(const TSetTaint& set) {
    return (set.Flag.empty() ? "bit " + std::to_string(set.Bit) : set.Flag) + " (" + set.Reason + ")";
}

// Unknown bits add nothing, so the result can be empty although the mask is not zero. A mask of
// 4097 gives "PO".
std::string TaintLetters(std::uint64_t mask) {
    std::string letters;
    for (const TSetTaint& taint : DecodeTaintMask(mask))
        letters += taint.Flag;
    return letters;
}

namespace {

void Warn(const std::string& text) {
    NVEXOTAVI20::TRootObject::GetCoreLogger()->Log(1, text);
}

}  // namespace

TKernelTaint ReadKernelTaint(NVEXOTAVI20::IOSServices& os) {
    TKernelTaint taint;
    std::string text;
    int err = os.ReadFile("/proc/modules", text);
    // When this read fails, Modules stays empty without a warning from here, and the mask is still
    // read.
    if (err == 0) {
        taint.Modules = ParseModuleTaints(text);
        if (!taint.Modules.Unreadable.empty()) {
            std::string shown;
            for (const auto& line : taint.Modules.Unreadable) {
                // The length is tested before an entry is added, so the list can pass 200
                // characters by one entry before it is cut. The count in the message still covers
                // all entries.
                if (shown.size() > 200) {
                    shown += ", ...";
                    break;
                }
                shown += (shown.empty() ? "" : ", ") + line.first + " " + line.second;
            }
            const size_t n = taint.Modules.Unreadable.size();
            Warn(os.Describe("/proc/modules") + ": the taint flags of " + std::to_string(n) +
                 (n == 1 ? " module are" : " modules are") + " not the kernel's, so their taint is unknown: " + shown);
        }
    }
    const std::string mask = "/proc/sys/kernel/tainted";
    err = os.ReadFile(mask, text, kMaxIdentityFileSize);
    if (err == 0) {
        // A file that was read but does not hold a plain decimal number leaves MaskRead false, so
        // that a zero Mask is not mistaken for an untainted kernel.
        taint.MaskRead = ParseTaintMask(text, taint.Mask);
        if (!taint.MaskRead)
            Warn(os.Describe(mask) + " holds no taint mask: the kernel's taint is not published");
    } else if (err != ENOENT && err != ENOTDIR) {
        // Reached for failures other than a missing file; a missing one is passed over without a
        // warning.
        Warn("cannot read " + os.Describe(mask) + ": " + NVEXOTAVI20::ReadFailureText(err, kMaxIdentityFileSize) +
             ": the kernel's taint is not published");
    }
    return taint;
}
