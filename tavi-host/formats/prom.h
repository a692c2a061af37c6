// The metric families of --format prom, shared by the printer and by the
// reader of the file that a failed run replaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The classes a family's series come from.
constexpr unsigned kPromModuleClass = 1;
constexpr unsigned kPromDependencyClass = 2;

// What a sample's value may be.
enum class EPromValue {
    One,      // "1": an _info series
    Flag,     // "0" or "1"
    Count,    // a whole number from 0
    Seconds,  // a duration, as the run measured it
};

struct TPromFamily {
    const char* Name;
    const char* Help;
    std::vector<std::string> Labels;  // in the order printed
    EPromValue Value;
    unsigned Classes;  // printed only when one of these was asked for; 0: every run
    bool Inventory;    // what a failed run carries over from the last good one
    // Whether the last label is one the previous release did not write: a
    // series of its files without it is carried over with it "unknown", so
    // that a failed first run after an upgrade keeps the last good inventory
    // (and its in_tree and signed "false", which that release also wrote for
    // unknown, as "unknown").
    bool LastLabelAdded = false;
};

// Every family, in the order printed; the last one is kPromLastSuccess.
const std::vector<TPromFamily>& PromFamilies();

// The schema of the families' labels, as tavi_host_build_info's
// kernel_module_schema label says it, so that rules and dashboards can tell
// which labels a host's series have while a fleet is upgraded. Raise it with
// any change to the labels of a family of PromFamilies(): one added, removed
// or renamed, or a value it takes that it did not. 1 was the first 0.1.0's
// (tavi_kernel_module_info by name, state and path); 2 is module, version,
// srcversion, license, in_tree and signed, with "unknown".
constexpr char kKernelModuleSchema[] = "2";

constexpr char kPromBuildInfo[] = "tavi_host_build_info";

constexpr char kPromLastSuccess[] = "tavi_kernel_modules_last_success_timestamp_seconds";

// Samples by family name, then by label values in the family's order: one
// series per label set by construction. Values as printed.
using TPromSamples = std::map<std::string, std::map<std::vector<std::string>, std::string>>;

// What a failed run keeps of the file it replaces.
struct TPromCarry {
    TPromSamples Inventory;   // the inventory families' series
    std::string LastSuccess;  // the last good run's time as written; empty: nothing carried
    std::string Refused;      // why a file that was there gave nothing; empty otherwise
};

// The most of a previous file that is read: five times what the full amd64
// tree gives with every module (1.5 MB), little enough that a hostile file
// cannot fill memory.
constexpr std::size_t kMaxPromFileBytes = std::size_t(8) << 20;

// The inventory of a metrics file as tavi-host writes it. Nothing is carried
// (LastSuccess empty) unless the file is whole, ending with its last-success
// time, and every sample in it is of our families, well formed, valid
// UTF-8 and each series once, and its last success no later than notAfter
// (this run's time: one yet to come would never let the file age); a
// refusal then says why, naming the line.
TPromCarry ParsePromCarry(const std::string& text, std::int64_t notAfter = INT64_MAX);

// What the file at path carries over: read only when it is a regular file
// (a link is not followed) of at most kMaxPromFileBytes. A missing file
// carries nothing and is no refusal.
TPromCarry CarryOver(const std::string& path, std::int64_t notAfter);
