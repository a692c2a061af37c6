// tavi-host: loads the kernel-module plug-in, serves it this machine (or a
// root folder), asks it for classes and prints what it publishes.
#include <dlfcn.h>
#include <getopt.h>
#include <signal.h>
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
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include "host/core/logger.h"
#include "host/framework/exception.h"
#include "host/framework/os.h"
#include "host/framework/plugin.h"
#include "host/system/posix.h"
#include "host/system/services.h"
#include "inventory/readers.h"
#include "tavi-host/console.h"
#include "tavi-host/formats/fact.h"
#include "tavi-host/formats/formats.h"
#include "tavi-host/formats/prom.h"
#include "tavi-host/options.h"
#include "tavi-host/output.h"
#include "tavi-host/summary.h"
#include "tavi-host/system.h"
#include "tavi-host/text.h"

using namespace NVEXOTAVI20;

namespace {

// Apart from status 1 (TRunStatus::ExitStatus), which says that what was
// published was printed: a caller such as an Ansible fact can tell an
// incomplete run from one that gave no output.
constexpr int kExitNotWritten = 3;

// A file of the package's: beside tavi-host, else in its private folder.
std::string PackageFile(const std::string& name) {
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return name;
    std::string dir(self, static_cast<size_t>(n));
    dir.resize(dir.rfind('/') + 1);
    std::string beside = dir + name;
    if (::access(beside.c_str(), F_OK) == 0)
        return beside;
    return dir + TAVI_PLUGIN_DIR_FROM_BIN "/" + name;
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

// Every signal whose default action ends the process.
const int kTerminatingSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
                                   SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                                   SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

// A signal that ends tavi-host ends the command it is running first, and
// whatever that command left behind.
void OnTerminatingSignal(int signal) {
    RemoveOutputTemporary();
    TPosixServices::EndCommandsOnSignal();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void TakeChargeOfCommands(TPosixServices& system) {
    // Whatever a command leaves behind becomes ours, to be killed and reaped.
    system.TakeChargeOfChildren();
    // An ignored SIGCHLD, inherited across exec, would have the kernel reap
    // commands before their status is read.
    ::signal(SIGCHLD, SIG_DFL);
    std::vector<int> signals(std::begin(kTerminatingSignals), std::end(kTerminatingSignals));
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        signals.push_back(signal);
    for (int signal : signals) {
        // Only where the default would end us: a signal the caller ignores
        // (nohup) stays ignored, and a handler already there (a sanitizer's)
        // stays in place.
        struct sigaction current;
        if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
            (current.sa_flags & SA_SIGINFO))
            continue;
        struct sigaction handler = {};
        handler.sa_handler = OnTerminatingSignal;
        sigemptyset(&handler.sa_mask);
        ::sigaction(signal, &handler, nullptr);
    }
}

// The plug-in's own version, as its identity gives it; empty when asking fails.
std::string PluginVersion(IPluginCallbacks& plugin) {
    try {
        return plugin.GetVersion();
    } catch (...) {
        return std::string();
    }
}

TRunFigures RunFigures(std::chrono::steady_clock::time_point start, bool clean, long long now, const TOptions& options,
                       const std::string& pluginVersion, const TKernelState& kernel) {
    TRunFigures run;
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.Success = clean;
    run.Now = now;
    run.KernelRelease = kernel.Release;
    run.Taint = &kernel.Taint;
    run.AllModules = options.PromAllModules;
    run.HostVersion = TaviHostVersion();
    run.PluginVersion = pluginVersion;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const auto start = std::chrono::steady_clock::now();
    TOptions options = ParseOptions(argc, argv);
    TConsole console(options.LogLevel > 0);
    auto logger = boost::make_shared<TConsoleLogger>(options.LogLevel, console);
    SetCoreLogger(logger);
    auto system = boost::make_shared<TPosixServices>(options.Root);
    TakeChargeOfCommands(*system);
    if (options.BuiltinModinfo)
        system->SetModinfoWorker(PackageFile("tavi-modinfo-worker"), options.Jobs);
    if (options.TimeoutSeconds > 0)
        system->SetRunDeadline(start + std::chrono::seconds(options.TimeoutSeconds));
    const bool rooted = !options.Root.empty();
    // A container's root may hold a live /proc and /sys: the DMI files and
    // /proc/modules may rightly come from there, but these would describe
    // this machine or tavi-host itself.
    if (rooted)
        system->SetRootOwnPaths({"/etc/hostname", "/etc/os-release", "/usr/lib/os-release", "/etc/modules.conf"});
    auto image = boost::make_shared<TImageServices>(system, rooted);
    TProgressServices::TExpect expect;
    if (options.BuiltinModinfo)
        expect = [system](std::vector<std::string> files) { system->ExpectModinfo(std::move(files)); };
    SetOSServices(boost::make_shared<TProgressServices>(image, console, *logger, expect));

    boost::shared_ptr<TPluginManagerNamespace> manager =
        boost::dynamic_pointer_cast<TPluginManagerNamespace>(TRootObject::GetPluginManager());
    std::string pluginPath = options.Plugin.empty() ? PackageFile("libmodinfo.pi.so") : options.Plugin;
    IPluginCallbacks* plugin = LoadPlugin(pluginPath, *manager);
    IPluginBasicQueryCallbacks* query = dynamic_cast<IPluginBasicQueryCallbacks*>(plugin);
    if (!query)
        UsageError("plug-in " + pluginPath + " does not answer data queries");

    TUnreadIdentity unreadIdentity;
    boost::shared_ptr<TMemoryNamespace> ns = MakeSystemNamespace(rooted, unreadIdentity);
    TRunFacts facts;
    facts.Rooted = rooted;
    std::map<std::string, std::string>& failures = facts.Failures;
    const std::string pluginVersion = PluginVersion(*plugin);
    // The kernel's own word on its taint, read by the host itself: the
    // plug-in takes only the first word of each /proc/modules line. Read
    // first, as the formats take each module's letters as it comes.
    TKernelState kernel;
    kernel.Release = RunningKernelRelease();
    if (std::count(options.Classes.begin(), options.Classes.end(), "VEXOSG_LinuxKernelModule")) {
        kernel.Taint = ReadKernelTaint(*system);
        facts.Taint = &kernel.Taint;
    }

    // The output is written as the instances come, into files that replace
    // their names only once the run is over.
    TOutput output(options.Output);
    std::vector<TOutput*> outputs{&output};
    std::unique_ptr<TOutput> factOutput;
    if (!options.FactOutput.empty()) {
        factOutput = std::make_unique<TOutput>(options.FactOutput);
        outputs.push_back(factOutput.get());
    }
    std::unique_ptr<TFormat> format = MakeFormat(options.Format, output.Stream(), kernel, options.PromAllModules);
    std::unique_ptr<TFormat> fact = factOutput ? MakeFormat("fact", factOutput->Stream(), kernel, false) : nullptr;
    TFoundCounts found;
    std::vector<TFormat*> formats{format.get(), &found};
    if (fact)
        formats.push_back(fact.get());
    const std::string* asked = nullptr;
    // Once each format has seen it, an instance is let go, unless the format
    // prints it only at the end.
    ns->SetCommitSink([&](const TMemoryInstance& instance) {
        if (!asked || instance.GetClassName() != *asked)
            return true;
        for (TFormat* each : formats)
            each->Instance(instance);
        return format->KeepsInstances();
    });

    plugin->Init();
    for (const std::string& name : options.Classes) {
        std::vector<boost::shared_ptr<ICIMClass>> request{ns->AddClass(name)};
        for (TFormat* each : formats)
            each->BeginClass(name);
        asked = &name;
        try {
            query->GetData(ns, request);
        } catch (const std::exception& e) {
            failures[name] = e.what();
        } catch (...) {
            failures[name] = "an exception of unknown type";
        }
        asked = nullptr;
        for (TFormat* each : formats)
            each->EndClass();
        // A failure the plug-in kept to itself is still the host's error.
        FlushHostError();
        console.ClearProgress();
        if (failures.count(name))
            console.Say("class " + name + " failed: " + failures[name]);
    }
    plugin->DeInit();
    manager->ForgetPlugin(plugin);
    plugin->PrepareForUnload();
    FlushHostError();

    TRunEnd end;
    TRunStatus& status = end.Status;
    status.Failures = failures;
    status.Errors = logger->GetErrors();
    status.FirstErrors = logger->GetFirstErrors();
    status.RanOut = system->RanOutOfTime();
    status.TimeoutSeconds = options.TimeoutSeconds;
    status.NotStarted = system->GetCommandsNotStarted();
    status.Unread = unreadIdentity;
    status.Time =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const bool ranOut = status.RanOut;
    const size_t errors = status.Errors;
    const bool clean = status.Complete();

    // What a failed run did publish may be half of it: the metrics keep the
    // last good run's instead, which only the file being replaced holds.
    if (options.Format == "prom" && !clean && !options.Output.empty()) {
        end.PromCarry = CarryOver(options.Output, status.Time);
        if (!end.PromCarry.Refused.empty())
            console.Say(options.Output + ": its module series were not carried over: " + end.PromCarry.Refused);
    }
    // A fact with no modules would blank the last good one: a run whose
    // module class failed keeps those of the file it replaces.
    const bool moduleClassFailed = failures.count("VEXOSG_LinuxKernelModule") > 0;
    const auto factCarry = [&](const std::string& path) {
        TFactCarry carried;
        if (!moduleClassFailed || path.empty())
            return carried;
        carried = FactCarryOver(path, status.Time);
        if (!carried.Refused.empty())
            console.Say(path + ": its modules were not carried over: " + carried.Refused);
        return carried;
    };
    end.FactCarry = options.Format == "fact" ? factCarry(options.Output) : TFactCarry();
    end.Figures = RunFigures(start, clean, status.Time, options, pluginVersion, kernel);
    format->Finish(*ns, end);
    if (fact) {
        // The main output is done with its own carry: no copy of the run's end.
        end.FactCarry = factCarry(options.FactOutput);
        fact->Finish(*ns, end);
    }
    std::string writeError;
    if (!CommitOutputs(outputs, writeError)) {
        console.Say(writeError);
        return kExitNotWritten;
    }
    facts.MissingProcModules = image->ReadMissingProcModules();
    if (options.LogLevel >= 1)
        PrintSummary(console, found, options.Classes, facts);
    if (ranOut)
        console.Say("the run's time limit of " + std::to_string(options.TimeoutSeconds) +
                    " s ran out: what it cut short was not published");
    for (const auto& command : system->GetCommandsNotStarted())
        console.Say(command.first + " could not be started: " + command.second);
    if (const size_t held = logger->GetHeldWarnings())
        console.Say("and " + std::to_string(held) + " more warnings like the first it caused were not shown");
    for (const auto& file : unreadIdentity)
        console.Say(file.first + " could not be read: " + file.second);
    if (errors > 0)
        console.Say(std::to_string(errors) + (errors == 1 ? " error was" : " errors were") + " reported");
    return status.ExitStatus();
}
