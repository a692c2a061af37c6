// What tavi-host shows of a plug-in's messages on standard error.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "tavi-host/console.h"
#include "tests/plugin_support.h"

using namespace NVEXOTAVI20;

namespace {

size_t CountOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A command that cannot be started is said once: the plug-in's warning for
// the first module shows what it makes of it, the rest are counted.
TEST_F(TPluginTest, WarningsForACommandThatCannotStartAreCountedNotRepeated) {
    TConsole console(false);
    auto logger = boost::make_shared<TConsoleLogger>(1, console);
    SetCoreLogger(logger);
    std::string dep;
    for (int i = 0; i < 5; ++i)
        dep += "kernel/m" + std::to_string(i) + ".ko:\n";
    Os->AddFile(RunningModuleFolder() + "modules.dep", dep);
    Os->AddFile("/proc/modules", "");
    // modinfo is in no table: every run of it gives 127, as one not found does.
    SetOSServices(boost::make_shared<TProgressServices>(Os, console, *logger));
    ::testing::internal::CaptureStderr();
    Plugin->RefreshModuleInformation();
    logger->Log(1, "a warning after the host's next call");
    const std::string shown = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(1u, CountOf(shown, "modinfo returned rc=127")) << shown;
    EXPECT_EQ(4u, logger->GetHeldWarnings());
    EXPECT_EQ(1u, CountOf(shown, "a warning after the host's next call")) << "held past the plug-in's answer";
}

}  // namespace
