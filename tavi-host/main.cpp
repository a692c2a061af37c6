// tavi-host: loads the kernel-module plug-in, serves it this machine (or a
// root folder), asks it for classes and prints what it publishes.
#include <dlfcn.h>
#include <getopt.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include "host/core/posix.h"
#include "host/core/services.h"
#include "host/framework/exception.h"
#include "host/framework/os.h"
#include "host/framework/plugin.h"
#include "tavi-host/console.h"
#include "tavi-host/print.h"
#include "tavi-host/summary.h"
#include "tavi-host/system.h"
#include "tavi-host/text.h"

using namespace NVEXOTAVI20;

namespace {

constexpr int kExitClassFailed = 1;
constexpr int kExitUsage = 2;

const char* const kDefaultClasses[] = {
    "VEXOSG_LinuxKernelModule",
    "VEXOSG_LinuxKernelModuleDependency",
    "VEXOSG_LinuxModulesConfigurationSetting",
    "VEXOSG_LinuxModulesConfiguration",
};

struct TOptions {
    std::string Plugin;
    std::string Root;
    std::vector<std::string> Classes;
    std::string Format = "mof";
    int LogLevel = 1;
    long TimeoutSeconds = 0;  // for the whole run; 0: none
};

constexpr long kMaxTimeoutSeconds = 366L * 24 * 60 * 60;

void PrintHelp() {
    std::cout << "Usage: tavi-host [OPTION]...\n"
                 "Load the kernel-module inventory plug-in, collect this machine's kernel modules\n"
                 "and print the CIM instances it publishes.\n"
                 "\n"
                 "  -c, --class NAME     ask for class NAME; repeatable, in the order given\n"
                 "                       (default: the four classes the plug-in serves)\n"
                 "  -r, --root DIR       show the plug-in DIR as \"/\" (an unpacked image or package)\n"
                 "  -f, --format FORMAT  output format: mof (default), json, or dot (the dependency\n"
                 "                       graph, for Graphviz: tavi-host -f dot | dot -Tsvg > modules.svg)\n"
                 "  -l, --log-level N    show messages up to level N on standard error:\n"
                 "                       0 errors only, 1 warnings and a summary (default), 3 progress\n"
                 "  -t, --timeout SECONDS  bound the whole run: each command gets at most the time\n"
                 "                       left, and none starts once it is spent\n"
                 "  -p, --plugin PATH    the plug-in library (default: libmodinfo.pi.so beside tavi-host)\n"
                 "  -h, --help           show this help and exit\n"
                 "  -V, --version        show the version and exit\n"
                 "\n"
                 "With --root, the tree of the running kernel is read from DIR/lib/modules/$(uname -r),\n"
                 "the loaded modules from DIR/proc/modules (none, when it is missing) and the host\n"
                 "name from DIR/etc/hostname. Every path, links included, is resolved inside DIR\n"
                 "as in a chroot: nothing outside DIR is read or handed to a command.\n"
                 "\n"
                 "Exit status: 0 when every class was served and nothing was reported as an\n"
                 "error; 1 when a class failed, an error was reported, a command could not be\n"
                 "started or the --timeout ran out (what was published is still printed); 2 for\n"
                 "usage errors and a plug-in that cannot be loaded.\n";
}

[[noreturn]] void UsageError(const std::string& message) {
    std::cerr << "tavi-host: " << TerminalText(message) << "\nTry 'tavi-host --help' for more information.\n";
    std::exit(kExitUsage);
}

long ParseTimeout(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    long seconds = text.empty() || text[0] < '0' || text[0] > '9' ? 0 : std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || !end || *end != '\0' || seconds < 1 || seconds > kMaxTimeoutSeconds)
        UsageError("--timeout takes a whole number of seconds from 1 to " + std::to_string(kMaxTimeoutSeconds) +
                   ", not '" + text + "'");
    return seconds;
}

void CheckRoot(const std::string& root) {
    struct stat info;
    if (root.empty())
        UsageError("--root needs a folder, not an empty name");
    if (::stat(root.c_str(), &info) != 0)
        UsageError("root folder '" + root + "': " + std::strerror(errno));
    if (!S_ISDIR(info.st_mode))
        UsageError("root folder '" + root + "' is not a folder");
}

// The option getopt stopped at: a long one as written, a short one alone,
// even inside a bundle such as -qz.
std::string OffendingOption(const char* word) {
    if (std::string(word).compare(0, 2, "--") == 0 || optopt == 0)
        return word;
    return std::string("-") + static_cast<char>(optopt);
}

TOptions ParseOptions(int argc, char** argv) {
    static const option longOptions[] = {
        {"class", required_argument, nullptr, 'c'},
        {"root", required_argument, nullptr, 'r'},
        {"format", required_argument, nullptr, 'f'},
        {"log-level", required_argument, nullptr, 'l'},
        {"plugin", required_argument, nullptr, 'p'},
        {"timeout", required_argument, nullptr, 't'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    TOptions options;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":c:r:f:l:p:t:hV", longOptions, nullptr)) != -1) {
        switch (c) {
            case 'c':
                // Each class once, in the order first named: asked again, it would
                // publish its instances a second time.
                if (std::find(options.Classes.begin(), options.Classes.end(), optarg) == options.Classes.end())
                    options.Classes.push_back(optarg);
                break;
            case 'r':
                options.Root = optarg;
                CheckRoot(options.Root);
                break;
            case 't':
                options.TimeoutSeconds = ParseTimeout(optarg);
                break;
            case 'f':
                options.Format = optarg;
                break;
            case 'p':
                options.Plugin = optarg;
                break;
            case 'l': {
                std::string level = optarg;
                if (level.size() != 1 || level[0] < '0' || level[0] > '3')
                    UsageError("--log-level takes a number from 0 to 3, not '" + level + "'");
                options.LogLevel = level[0] - '0';
                break;
            }
            case 'h':
                PrintHelp();
                std::exit(0);
            case 'V':
                std::cout << "tavi-host " TAVI_VERSION " (plug-in interface " << fdrPluginInterfaceVersion << ")\n";
                std::exit(0);
            case ':':
                UsageError("option '" + OffendingOption(argv[optind - 1]) + "' needs an argument");
            default:
                UsageError("unknown option '" + OffendingOption(argv[optind - 1]) + "'");
        }
    }
    if (optind < argc)
        UsageError(std::string("unexpected argument '") + argv[optind] + "'");
    if (options.Format != "mof" && options.Format != "json" && options.Format != "dot")
        UsageError("unknown format '" + options.Format + "' (known: mof, json, dot)");
    if (options.Classes.empty())
        options.Classes.assign(std::begin(kDefaultClasses), std::end(kDefaultClasses));
    return options;
}

std::string DefaultPluginPath() {
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "libmodinfo.pi.so";
    std::string dir(self, static_cast<size_t>(n));
    dir.resize(dir.rfind('/') + 1);
    std::string beside = dir + "libmodinfo.pi.so";
    if (::access(beside.c_str(), F_OK) == 0)
        return beside;
    return dir + "../lib/tavi/libmodinfo.pi.so";
}

// Loads the library and returns the one plug-in it registered.
IPluginCallbacks* LoadPlugin(const std::string& path, TPluginManagerNamespace& manager) {
    size_t before = manager.GetPlugins().size();
    try {
        if (!::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            const char* reason = ::dlerror();
            UsageError("cannot load plug-in: " + std::string(reason ? reason : path));
        }
    } catch (const std::exception& e) {
        UsageError("plug-in " + path + " failed while loading: " + e.what());
    }
    if (manager.GetPlugins().size() != before + 1)
        UsageError("plug-in " + path + " registered " + std::to_string(manager.GetPlugins().size() - before) +
                   " plug-in objects, not one");
    return manager.GetPlugins().back();
}

// A signal that ends tavi-host ends the command it is running too.
void OnTerminatingSignal(int signal) {
    TPosixServices::KillRunningCommand();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void TakeChargeOfCommands() {
    // Whatever a command leaves behind becomes ours, to be killed and reaped.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::signal(signal, OnTerminatingSignal);
}

}  // namespace

int main(int argc, char** argv) {
    const auto start = std::chrono::steady_clock::now();
    TOptions options = ParseOptions(argc, argv);
    TConsole console(options.LogLevel > 0);
    auto logger = boost::make_shared<TConsoleLogger>(options.LogLevel, console);
    SetCoreLogger(logger);
    TakeChargeOfCommands();
    auto system = boost::make_shared<TPosixServices>(options.Root);
    if (options.TimeoutSeconds > 0)
        system->SetRunDeadline(start + std::chrono::seconds(options.TimeoutSeconds));
    const bool rooted = !options.Root.empty();
    auto image = boost::make_shared<TImageServices>(system, rooted);
    SetOSServices(boost::make_shared<TProgressServices>(image, console));

    boost::shared_ptr<TPluginManagerNamespace> manager =
        boost::dynamic_pointer_cast<TPluginManagerNamespace>(TRootObject::GetPluginManager());
    std::string pluginPath = options.Plugin.empty() ? DefaultPluginPath() : options.Plugin;
    IPluginCallbacks* plugin = LoadPlugin(pluginPath, *manager);
    IPluginBasicQueryCallbacks* query = dynamic_cast<IPluginBasicQueryCallbacks*>(plugin);
    if (!query)
        UsageError("plug-in " + pluginPath + " does not answer data queries");

    boost::shared_ptr<TMemoryNamespace> ns = MakeSystemNamespace(rooted);
    TRunFacts facts;
    facts.Rooted = rooted;
    std::map<std::string, std::string>& failures = facts.Failures;
    plugin->Init();
    for (const std::string& name : options.Classes) {
        std::vector<boost::shared_ptr<ICIMClass>> request{ns->AddClass(name)};
        try {
            query->GetData(ns, request);
        } catch (const std::exception& e) {
            failures[name] = e.what();
        } catch (...) {
            failures[name] = "an exception of unknown type";
        }
        console.ClearProgress();
        if (failures.count(name))
            console.Say("class " + name + " failed: " + failures[name]);
    }
    plugin->DeInit();
    manager->ForgetPlugin(plugin);
    plugin->PrepareForUnload();

    const std::vector<std::string>& printed = options.Classes;
    if (options.Format == "json")
        PrintJson(std::cout, *ns, printed);
    else if (options.Format == "dot")
        PrintDot(std::cout, *ns, printed);
    else
        PrintMof(std::cout, *ns, printed);
    std::cout.flush();
    if (!std::cout) {
        console.Say("cannot write the output");
        return kExitClassFailed;
    }
    facts.MissingProcModules = image->ReadMissingProcModules();
    if (options.LogLevel >= 1)
        PrintSummary(console, *ns, printed, facts);
    bool ranOut = system->GetCommandsNotRun() > 0;
    if (ranOut)
        console.Say("the run's time limit of " + std::to_string(options.TimeoutSeconds) +
                    " s ran out: " + std::to_string(system->GetCommandsNotRun()) + " commands were not run");
    for (const auto& command : system->GetCommandsNotStarted())
        console.Say(command.first + " could not be started: " + command.second);
    const size_t errors = logger->GetErrors();
    if (errors > 0)
        console.Say(std::to_string(errors) + (errors == 1 ? " error was" : " errors were") + " reported");
    const bool clean = failures.empty() && !ranOut && errors == 0 && system->GetCommandsNotStarted().empty();
    return clean ? 0 : kExitClassFailed;
}
