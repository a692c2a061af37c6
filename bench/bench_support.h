// What the benchmarks share: a host that answers every command with one text
// and logs nothing, and generated inputs of a chosen size.
#pragma once

#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "host/core/logger.h"
#include "host/framework/os.h"
#include "host/framework/plugin.h"
#include "host/model/memory.h"
#include "host/system/posix.h"
#include "host/system/services.h"
#include "host/testing/plugin_manager.h"

class TSilentLogger : public NVEXOTAVI20::ICoreLogger {
protected:
    void Log(int, const std::string&) override {}
};

// Every spawn succeeds with the same output; nothing is read or tested.
class TFixedOutputServices : public NVEXOTAVI20::IOSServices {
public:
    explicit TFixedOutputServices(std::string output) : Output(std::move(output)) {}
    int ReadFile(const std::string&, std::string&, std::size_t) override { return 2; }
    bool FileExists(const std::string&) override { return false; }
    int Spawn(const std::vector<std::string>&, std::string& output, int) override {
        output = Output;
        ++Spawns;
        return 0;
    }
    size_t Spawns = 0;

private:
    std::string Output;
};

// A quiet host with the given services and a fresh plug-in manager.
inline void InstallBenchHost(boost::shared_ptr<NVEXOTAVI20::IOSServices> services) {
    using namespace NVEXOTAVI20;
    SetCoreLogger(boost::make_shared<TSilentLogger>());
    ResetPluginManager();
    SetOSServices(std::move(services));
}

// A typical modinfo output of about 3 KiB.
inline std::string TypicalModinfoOutput() {
    std::string out =
        "filename:       /lib/modules/6.1.0-59-cloud-amd64/kernel/drivers/net/ethernet/intel/e1000/e1000.ko\n"
        "version:        7.3.21-k8-NAPI\nlicense:        GPL v2\n"
        "description:    Intel(R) PRO/1000 Network Driver\nauthor:         Intel Corporation\n"
        "srcversion:     C521B82214E3F1A3A9A7B35\n";
    for (int i = 0; i < 20; ++i)
        out += "alias:          pci:v00008086d0000" + std::to_string(1000 + i) + "sv*sd*bc*sc*i*\n";
    out +=
        "depends:        \nretpoline:      Y\nintree:         Y\nname:           e1000\n"
        "vermagic:       6.1.0-59-cloud-amd64 SMP preempt mod_unload modversions \n"
        "sig_hashalgo:   sha256\nsignature:      30:81:AB:CD\n";
    for (int i = 0; i < 12; ++i)
        out += "\t\t62:1F:0D:7B:E2:4A:29:98:52:0E:1B:A6:3F:51:77:8C:0C:31:6E:9A\n";
    for (int i = 0; i < 8; ++i)
        out += "parm:           Param" + std::to_string(i) + ":A parameter of the driver (array of int)\n";
    return out;
}

// A modules.dep of n entries, three dependencies each, every tenth entry
// continued over a second line.
inline std::string GeneratedModulesDep(size_t n) {
    std::string text;
    text.reserve(n * 140);
    for (size_t i = 0; i < n; ++i) {
        text += "kernel/drivers/gen/group" + std::to_string(i % 97) + "/module_" + std::to_string(i) + ".ko.xz:";
        for (size_t d = 1; d <= 3; ++d) {
            if (i % 10 == 0 && d == 2)
                text += " \\\n";
            text += " kernel/drivers/gen/group" + std::to_string((i + d) % 97) + "/module_" +
                    std::to_string((i + d * 7) % n) + ".ko.xz";
        }
        text += "\n";
    }
    return text;
}

// A modinfo output of about `bytes`: a long signature and many parm lines.
inline std::string GeneratedModinfoOutput(size_t bytes) {
    std::string out = "license:        GPL\ndescription:    A generated module\nsignature:      30:81\n";
    while (out.size() < bytes / 2)
        out += "\t\t62:1F:0D:7B:E2:4A:29:98:52:0E:1B:A6:3F:51:77:8C:0C:31:6E:9A\n";
    for (size_t i = 0; out.size() < bytes; ++i)
        out += "parm:           param_" + std::to_string(i) + ":A generated parameter (int)\n";
    return out + "vermagic:       6.1.0 SMP\n";
}
