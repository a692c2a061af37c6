// The compact fact that a run whose module class failed keeps from the file
// it replaces, so that one failed run never leaves a host with no modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What a fact file gives such a run: its modules as they were written, with
// their kernel release and the time of the run that collected them.
struct TFactCarry {
    std::string Collected;             // the end of that run, as written; empty: nothing carried
    std::string KernelRelease;         // a JSON string literal, quotes included
    std::vector<std::string> Modules;  // each member of "modules" as written: "KEY":[...]
    std::string Refused;               // why a file that was there gave nothing; empty otherwise
};

// The most of a previous fact file that is read: some fifty times the fact
// of the full amd64 tree (153 KB), little enough that a hostile file cannot
// fill memory.
constexpr std::size_t kMaxFactFileBytes = std::size_t(8) << 20;

// The carry of a fact file as PrintFact writes it, line by line. Nothing is
// carried unless the file is whole and of exactly that layout, every string
// in it spelled as PrintFact spells it (so that a key is the same key only
// when it is the same text) and every module there once; a refusal then
// says why, naming the line. A fact without collected modules (a failed
// first run's) carries nothing and is no refusal. Modules collected later
// than notAfter (this run's time) are refused: they would never age.
TFactCarry ParseFactCarry(const std::string& text, std::int64_t notAfter = INT64_MAX);

// What the fact file at path carries over: read only when it is a regular
// file (a link is not followed) of at most kMaxFactFileBytes. A missing file
// carries nothing and is no refusal.
TFactCarry FactCarryOver(const std::string& path, std::int64_t notAfter);

// The fields of each module's array, in order, as the fact names them.
constexpr char kFactFields[] = R"(["loaded", "version", "srcversion", "license", "in_tree", "signed", "taint"])";
