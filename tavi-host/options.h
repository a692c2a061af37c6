// The command line of tavi-host.
#pragma once

#include <string>
#include <vector>

constexpr int kExitUsage = 2;

struct TOptions {
    std::string Plugin;
    std::string Root;
    std::vector<std::string> Classes;
    std::string Format = "mof";
    int LogLevel = 1;
    long TimeoutSeconds = 0;      // for the whole run; 0: none
    std::string Output;           // a file to replace when the run has finished; empty: standard output
    std::string FactOutput;       // a file for the run's compact fact too, replaced with Output; empty: none
    bool BuiltinModinfo = true;   // answer modinfo through the worker; false: the modinfo command for every module
    unsigned Jobs = 0;            // modinfo workers; 0: DefaultJobs()
    bool PromAllModules = false;  // --format prom: series for every module of the tree, not only the loaded ones
};

// The modinfo workers a run has unless told: the CPUs it may use, at most 4
// (past that, the plug-in's own work is the floor).
unsigned DefaultJobs();

// The most modinfo workers --jobs takes.
constexpr unsigned kMaxJobs = 64;
// The release, as CMake's project(VERSION) sets it.
const char* TaviHostVersion();

// The options of argv; prints the help or the version and exits, or exits
// with kExitUsage after naming what is wrong.
TOptions ParseOptions(int argc, char** argv);

// Names what is wrong on standard error, with the hint to --help, and exits
// with kExitUsage.
[[noreturn]] void UsageError(const std::string& message);
