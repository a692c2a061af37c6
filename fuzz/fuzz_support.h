// What the fuzz targets share: a quiet host whose commands all fail fast, as
// modinfo does for a file it cannot find, and a check that stops the run.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/make_shared.hpp>

#include "host/core/logger.h"
#include "host/framework/os.h"
#include "host/framework/plugin.h"
#include "host/system/posix.h"
#include "host/system/services.h"

class TQuietLogger : public NVEXOTAVI20::ICoreLogger {
protected:
    void Log(int, const std::string&) override {}
};

// Nothing to read, and every command fails at once; nothing is recorded, so
// a long run does not grow.
class TNoSystem : public NVEXOTAVI20::IOSServices {
public:
    int ReadFile(const std::string&, std::string&, std::size_t) override { return 2; }
    bool FileExists(const std::string&) override { return false; }
    int Spawn(const std::vector<std::string>&, std::string& output, int) override {
        output.clear();
        return 127;
    }
};

// Once per process; targets keep one plug-in object and clear its table, as
// registering a new object each run would grow the plug-in manager.
inline void InstallFuzzHost() {
    static const bool installed = [] {
        using namespace NVEXOTAVI20;
        SetCoreLogger(boost::make_shared<TQuietLogger>());
        SetOSServices(boost::make_shared<TNoSystem>());
        return true;
    }();
    (void)installed;
}

// A broken invariant is a finding: report it and abort, so the fuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)
