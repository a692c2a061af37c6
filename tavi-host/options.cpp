/*
 * Turns the command line into a TOptions whose values have been checked, or ends the process.
 * ParseOptions walks argv once with getopt_long and checks most values as it meets them; what
 * depends on several options, or on defaults, waits until the loop is over, because options may
 * come in any order. Refusals go through UsageError, which does not return, so the code after a
 * check can rely on the value being good. The checks look at the file system but create nothing
 * there.
 */
#include "tavi-host/options.h"

#include <getopt.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "host/framework/plugin.h"
#include "host/system/paths.h"
#include "tavi-host/text.h"

using namespace NVEXOTAVI20;

namespace {

// Asked for in this order when no --class is given. The help text says "four classes", so it has
// to follow a change here.
const char* const kDefaultClasses[] = {
    "VEXOSG_LinuxKernelModule",
    "VEXOSG_LinuxKernelModuleDependency",
    "VEXOSG_LinuxModulesConfigurationSetting",
    "VEXOSG_LinuxModulesConfiguration",
};

}  // namespace

namespace {

// 366 days, 31622400 seconds. The L makes the whole product a long.
constexpr long kMaxTimeoutSeconds = 366L * 24 * 60 * 60;
// Long options only, beyond every character.
constexpr int kPromModules = 256;
constexpr int kFactOutput = 257;

// The text repeats by hand what the code decides elsewhere: the formats, the limit kMaxJobs, the
// ceiling of 4 in DefaultJobs, the default log level and classes. A change to one of those needs
// the same change here.
void PrintHelp() {
    std::cout << "Usage: tavi-host [OPTION]...\n"
                 "Load the kernel-module inventory plug-in, collect this machine's kernel modules\n"
                 "and print the CIM instances it publishes.\n"
                 "\n"
                 "  -c, --class NAME     ask for class NAME; repeatable, in the order given\n"
                 "                       (default: the four classes the plug-in serves)\n"
                 "  -r, --root DIR       show the plug-in DIR as \"/\" (an unpacked image or package)\n"
                 "  -f, --format FORMAT  output format: mof (default), json, dot (the dependency\n"
                 "                       graph, for Graphviz: tavi-host -f dot | dot -Tsvg > modules.svg),\n"
                 "                       prom (Prometheus metrics, for node_exporter's textfile collector),\n"
                 "                       fact (an Ansible local fact: the run's status and, per module,\n"
                 "                       loaded, version, srcversion, licence, in-tree and signed) or\n"
                 "                       fact-full\n"
                 "                       (the run's status and the json output's classes)\n"
                 "  -o, --output FILE    write the output to FILE, replacing it only once the run has\n"
                 "                       finished (default: standard output); with --format prom, a\n"
                 "                       run that fails keeps the module series of FILE's last good run\n"
                 "      --fact-output FILE  in the same run, write the fact (as --format fact prints\n"
                 "                       it) to FILE as well, as --output writes; neither file is\n"
                 "                       replaced unless both are written, and a run whose module\n"
                 "                       class fails keeps the modules of FILE's last run that had them\n"
                 "      --prom-modules WHICH  with --format prom, series for the loaded modules\n"
                 "                       (loaded, the default) or for every module of the tree (all)\n"
                 "  -l, --log-level N    show messages up to level N on standard error:\n"
                 "                       0 errors only, 1 warnings and a summary (default), 3 progress\n"
                 "  -t, --timeout SECONDS  bound the whole run: each command gets at most the time\n"
                 "                       left, and once it is spent the plug-in's next command\n"
                 "                       fails the class it serves\n"
                 "  -m, --modinfo HOW    builtin (default): read each module with the kernel's module\n"
                 "                       library in a worker process, with modinfo's very output, and\n"
                 "                       ask the modinfo command only for what it cannot read;\n"
                 "                       command: run modinfo once per module\n"
                 "  -j, --jobs N         builtin: N worker processes, 1 to 64 (default: the usable\n"
                 "                       CPUs, at most 4); the output is the same whatever N is\n"
                 "  -p, --plugin PATH    the plug-in library (default: libmodinfo.pi.so beside tavi-host)\n"
                 "  -h, --help           show this help and exit\n"
                 "  -V, --version        show the version and exit\n"
                 "\n"
                 "With --root, the tree of the running kernel is read from DIR/lib/modules/$(uname -r),\n"
                 "the loaded modules from DIR/proc/modules (none, when it is missing) and the host\n"
                 "name from DIR/etc/hostname. Every path, links included, is resolved inside DIR\n"
                 "as in a chroot: nothing outside DIR is read or handed to a command, and\n"
                 "nvidia-smi is not run. Commands are looked for on PATH, then in /usr/sbin\n"
                 "and /sbin.\n"
                 "\n"
                 "Exit status: 0 when every class was served and nothing was reported as an\n"
                 "error; 1 when a class failed, an error was reported, a command could not be\n"
                 "started or the --timeout ran out (what was published is still printed); 2 for\n"
                 "usage errors and a plug-in that cannot be loaded; 3 when the output could not\n"
                 "be written.\n";
}

}  // namespace

const char* TaviHostVersion() {
    return TAVI_VERSION;
}

// Messages quote words from the command line as typed, which is why they pass through TerminalText
// before they reach the terminal. Callers have no error path of their own: they count on this not
// returning.
[[noreturn]] void UsageError(const std::string& message) {
    std::cerr << "tavi-host: " << TerminalText(message) << "\nTry 'tavi-host --help' for more information.\n";
    std::exit(kExitUsage);
}

namespace {

long ParseTimeout(const std::string& text) {
    // No blank and no "+" is taken; a "-" is, and gives a number below 1.
    long seconds = 0;
    const char* const end = text.data() + text.size();
    const std::from_chars_result parsed = std::from_chars(text.data(), end, seconds);
    // An overflowing number sets ec, as does an empty text. The test of ptr refuses a number with
    // something after it: "10s" parses as 10 but stops at the "s", short of end.
    if (parsed.ec != std::errc() || parsed.ptr != end || seconds < 1 || seconds > kMaxTimeoutSeconds)
        UsageError("--timeout takes a whole number of seconds from 1 to " + std::to_string(kMaxTimeoutSeconds) +
                   ", not '" + text + "'");
    return seconds;
}

// An empty Root is also what a run without --root has, so an explicit empty name is refused rather
// than mistaken for no root at all. stat follows links, so a link to a folder is accepted.
void CheckRoot(const std::string& root) {
    struct stat info;
    if (root.empty())
        UsageError("--root needs a folder, not an empty name");
    if (::stat(root.c_str(), &info) != 0)
        UsageError("root folder '" + root + "': " + std::strerror(errno));
    if (!S_ISDIR(info.st_mode))
        UsageError("root folder '" + root + "' is not a folder");
}

// The file's folder must be there to hold the new file beside the old one.
void CheckOutput(const std::string& option, const std::string& file) {
    struct stat info;
    // An empty name would look like the option not being given, and a name ending in "/" has no
    // last component to create.
    if (file.empty() || file.back() == '/')
        UsageError(option + " needs a file name, not '" + file + "'");
    const std::string folder = NVEXOTAVI20::SplitPath(file).Folder;
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        UsageError(option + " " + file + ": no folder '" + folder + "' to write it in");
    // A failing stat is fine here, since the file need not exist yet. Only an existing folder, or
    // a link to one, is refused.
    if (::stat(file.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        UsageError(option + " " + file + " is a folder");
}

// One name in one folder, as the rename that replaces each file sees it.
bool SameFile(const std::string& a, const std::string& b) {
    // Fills folder with the identity of the file's folder and returns the name within it. The file
    // itself is not looked at, so it may be missing, and two hard links to one file still count as
    // two places.
    const auto place = [](const std::string& file, struct stat& folder) {
        const NVEXOTAVI20::TPathParts parts = NVEXOTAVI20::SplitPath(file);
        ::stat(parts.Folder.c_str(), &folder);
        return parts.Name;
    };
    // Zeroed so that a stat that fails leaves defined values to compare. CheckOutput has already
    // found both folders by the time ParseOptions gets here.
    struct stat folderA = {}, folderB = {};
    const std::string nameA = place(a, folderA), nameB = place(b, folderB);
    // Device and inode identify a folder however its path is spelt: "out/m" and "./out/../out/m"
    // are the same place, while "out/m" and "out/n" are not.
    return nameA == nameB && folderA.st_dev == folderB.st_dev && folderA.st_ino == folderB.st_ino;
}

// Which modules are loaded is known only from their class: without it,
// dependencies between loaded modules cannot be told from the others.
void CheckPromModules(const TOptions& options, const std::string& promModules) {
    // The option's text is passed in because PromAllModules is false both by default and after
    // "--prom-modules loaded". Only a text that is not empty shows that the option was given, and
    // so can be refused with another format.
    if (!promModules.empty() && options.Format != "prom")
        UsageError("--prom-modules applies to --format prom only");
    if (options.Format != "prom" || options.PromAllModules)
        return;
    const auto asked = [&](const char* name) {
        return std::find(options.Classes.begin(), options.Classes.end(), name) != options.Classes.end();
    };
    // For example, "-f prom -c VEXOSG_LinuxKernelModuleDependency" alone is refused; adding the
    // module class, or "--prom-modules all", lets it through.
    if (asked("VEXOSG_LinuxKernelModuleDependency") && !asked("VEXOSG_LinuxKernelModule"))
        UsageError(
            "the dependencies between loaded modules need --class VEXOSG_LinuxKernelModule as well, "
            "or --prom-modules all");
}

// The option getopt stopped at: a long one as written, a short one alone,
// even inside a bundle such as -qz.
std::string OffendingOption(const char* word) {
    if (std::string(word).compare(0, 2, "--") == 0 || optopt == 0)
        return word;
    return std::string("-") + static_cast<char>(optopt);
}

}  // namespace

TOptions ParseOptions(int argc, char** argv) {
    // An option with a short form returns that letter, so both spellings share one case below. The
    // entry of nulls ends the table. A new option needs a row here, a case and, if it has a
    // letter, a place in the short option string.
    static const option longOptions[] = {
        {"class", required_argument, nullptr, 'c'},
        {"root", required_argument, nullptr, 'r'},
        {"format", required_argument, nullptr, 'f'},
        {"log-level", required_argument, nullptr, 'l'},
        {"plugin", required_argument, nullptr, 'p'},
        {"timeout", required_argument, nullptr, 't'},
        {"output", required_argument, nullptr, 'o'},
        {"modinfo", required_argument, nullptr, 'm'},
        {"jobs", required_argument, nullptr, 'j'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {"prom-modules", required_argument, nullptr, kPromModules},
        {"fact-output", required_argument, nullptr, kFactOutput},
        {nullptr, 0, nullptr, 0},
    };
    TOptions options;
    std::string promModules;
    // Silences getopt's own messages, so that UsageError words them all.
    opterr = 0;
    int c;
    // The leading ":" makes getopt return ":" for a missing argument instead of the "?" it gives
    // for an unknown option, which lets the two have different messages. A ":" after a letter
    // means that it takes an argument.
    while ((c = getopt_long(argc, argv, ":c:r:f:l:p:t:o:m:j:hV", longOptions, nullptr)) != -1) {
        switch (c) {
            case 'c':
                // Each class once, in the order first named: asked again, it would
                // publish its instances a second time.
                if (std::find(options.Classes.begin(), options.Classes.end(), optarg) == options.Classes.end())
                    options.Classes.push_back(optarg);
                break;
            // Given twice, the last value wins, but each one is checked when it is met: a bad
            // first --root ends the run even if a good one follows.
            case 'r':
                options.Root = optarg;
                CheckRoot(options.Root);
                break;
            case 'o':
                options.Output = optarg;
                CheckOutput("--output", options.Output);
                break;
            case kFactOutput:
                options.FactOutput = optarg;
                CheckOutput("--fact-output", options.FactOutput);
                break;
            case 't':
                options.TimeoutSeconds = ParseTimeout(optarg);
                break;
            // Stored unchecked; the list after the loop judges only the last format given.
            case 'f':
                options.Format = optarg;
                break;
            case 'p':
                options.Plugin = optarg;
                break;
            case 'm':
                if (std::string(optarg) != "builtin" && std::string(optarg) != "command")
                    UsageError("--modinfo takes builtin or command, not '" + std::string(optarg) + "'");
                options.BuiltinModinfo = std::string(optarg) == "builtin";
                break;
            case 'j': {
                unsigned jobs = 0;
                const std::string text = optarg;
                const std::from_chars_result parsed = std::from_chars(text.data(), text.data() + text.size(), jobs);
                // Parsed as unsigned, so "-1" is no number at all here. Zero must be refused,
                // because Jobs == 0 stands for "not given" and is replaced by DefaultJobs() below.
                if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || jobs < 1 || jobs > kMaxJobs)
                    UsageError("--jobs takes a number from 1 to " + std::to_string(kMaxJobs) + ", not '" + text + "'");
                options.Jobs = jobs;
                break;
            }
            case kPromModules:
                promModules = optarg;
                if (promModules != "loaded" && promModules != "all")
                    UsageError("--prom-modules takes loaded or all, not '" + promModules + "'");
                options.PromAllModules = promModules == "all";
                break;
            case 'l': {
                std::string level = optarg;
                // Exactly one digit is taken, so "03" and "-1" are refused and the subtraction
                // below gives 0 to 3.
                if (level.size() != 1 || level[0] < '0' || level[0] > '3')
                    UsageError("--log-level takes a number from 0 to 3, not '" + level + "'");
                options.LogLevel = level[0] - '0';
                break;
            }
            // Acts as soon as it is met: a bad value earlier on the line has already been refused,
            // and whatever follows is not looked at.
            case 'h':
                PrintHelp();
                std::exit(0);
            case 'V':
                std::cout << "tavi-host " << TaviHostVersion() << " (plug-in interface " << fdrPluginInterfaceVersion
                          << ")\n";
                std::exit(0);
            case ':':
                UsageError("option '" + OffendingOption(argv[optind - 1]) + "' needs an argument");
            default:
                UsageError("unknown option '" + OffendingOption(argv[optind - 1]) + "'");
        }
    }
    // Words that are no option are left from optind on; the program takes none.
    if (optind < argc)
        UsageError(std::string("unexpected argument '") + argv[optind] + "'");
    const char* const formats[] = {"mof", "json", "dot", "prom", "fact", "fact-full"};
    if (std::find(std::begin(formats), std::end(formats), options.Format) == std::end(formats))
        UsageError("unknown format '" + options.Format + "' (known: mof, json, dot, prom, fact, fact-full)");
    // The defaults fill in only for a run that named no class: a single --class replaces the whole
    // list instead of adding to it.
    if (options.Classes.empty())
        options.Classes.assign(std::begin(kDefaultClasses), std::end(kDefaultClasses));
    if (options.Jobs == 0)
        options.Jobs = DefaultJobs();
    // The second rename would undo the first.
    if (!options.FactOutput.empty() && !options.Output.empty() && SameFile(options.Output, options.FactOutput))
        UsageError("--fact-output " + options.FactOutput + " is the file --output writes");
    CheckPromModules(options, promModules);
    return options;
}

// Counts the CPUs in the affinity mask, not those of the machine, so a run bound to 2 CPUs of 16
// gets 2 workers, and an unbound one there gets 4. If the mask cannot be read, for instance
// because the kernel's is larger than cpu_set_t, one worker is used.
unsigned DefaultJobs() {
    cpu_set_t usable;
    CPU_ZERO(&usable);
    const int cpus = ::sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 1;
    return static_cast<unsigned>(std::clamp(cpus, 1, 4));
}
