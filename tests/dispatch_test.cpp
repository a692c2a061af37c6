// The plug-in object's identity, registration and GetData's class dispatch.
#include "tests/plugin_support.h"

using namespace NVEXOTAVI20;

namespace {

// Gives these tests a suite name of their own over the shared fixture.
typedef TPluginTest Dispatch;

TEST_F(Dispatch, ConstructionRegistersTheObjectOnce) {
    // An ASSERT, since the lines below index the first element.
    ASSERT_EQ(1u, Manager->GetPlugins().size());
    // The cast turns the object's pointer into the interface's before comparing, as a base's
    // address can differ from the object's. The dynamic_cast below goes the other way and shows
    // that the host can get back to the full type.
    EXPECT_EQ(static_cast<IPluginCallbacks*>(Plugin.get()), Manager->GetPlugins()[0]);
    EXPECT_EQ(Plugin.get(), dynamic_cast<TModInfoPluginCallbacks*>(Manager->GetPlugins()[0]));
}

TEST_F(Dispatch, IdentityIsFixedAndLifecycleCallsChangeNothing) {
    // State that a careless Init or DeInit would reset; it is looked at again after the loop.
    Plugin->ModConfExists = true;
    Plugin->Modules["x"] = TModule();
    // Over two rounds DeInit comes before the first Init and twice in a row, so neither call may
    // count on the other having run.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(0, Plugin->GetType());
        EXPECT_EQ("Linux module information collector", Plugin->GetName());
        EXPECT_EQ("1.0", Plugin->GetVersion());
        EXPECT_EQ("1.0", Plugin->GetInterfaceVersion());
        Plugin->DeInit();
        Plugin->Init();
        Plugin->DeInit();
    }
    EXPECT_TRUE(Plugin->ModConfExists);
    EXPECT_EQ(1u, Plugin->Modules.size());
}

TEST_F(Dispatch, EmptyListDoesNothing) {
    std::vector<boost::shared_ptr<ICIMClass>> none;
    Plugin->GetData(Host(), none);
    EXPECT_TRUE(Logged().empty());
    EXPECT_TRUE(Ns->GetCommitted().empty());
}

TEST_F(Dispatch, EachServedClassIsLoggedInListOrder) {
    // The first class is asked for twice and must be answered twice: repeats in a list are not
    // merged.
    auto classes = Request({"VEXOSG_LinuxModulesConfiguration", "VEXOSG_LinuxModulesConfigurationSetting",
                            "VEXOSG_LinuxModulesConfiguration"});
    Plugin->GetData(Host(), classes);
    EXPECT_EQ(TLogLines({{3, "Core asked for class VEXOSG_LinuxModulesConfiguration"},
                         {3, "Core asked for class VEXOSG_LinuxModulesConfigurationSetting"},
                         {3, "Core asked for class VEXOSG_LinuxModulesConfiguration"}}),
              Logged());
}

TEST_F(Dispatch, UnhandledClassEndsTheRequestWithStatus2) {
    auto classes = Request({"VEXOSG_LinuxModulesConfiguration", "Foo", "VEXOSG_LinuxModulesConfigurationSetting"});
    // The list is not checked ahead: the class before Foo is taken up as usual, and the request
    // ends when Foo is reached.
    EXPECT_EQ(TTAVIStatusCode::kClassNotServed, StatusThrownBy([&] { Plugin->GetData(Host(), classes); }));
    EXPECT_EQ(TLogLines({{3, "Core asked for class VEXOSG_LinuxModulesConfiguration"},
                         {3, "Core asked for class Foo"},
                         {0, "ERROR: Core asked for unhandled class Foo"}}),
              Logged());
    EXPECT_TRUE(Os->GetReads().empty());  // the setting class after Foo was never served
}

TEST_F(Dispatch, OnlyTheWholeExactNameIsServed) {
    // Near misses of served names: other letter case, a blank before or after, a letter short, a
    // letter too many, and no name at all. A match by prefix or without regard to case would let
    // some through.
    for (const char* name : {"vexosg_linuxkernelmodule", "VEXOSG_LinuxKernelModulE", "VEXOSG_LinuxKernelModule ",
                             "VEXOSG_LinuxKernelModul", "VEXOSG_LinuxKernelModuleDependencyX",
                             "VEXOSG_LinuxModulesConfigurationSettings", " VEXOSG_LinuxModulesConfiguration", ""}) {
        auto classes = Request({name});
        EXPECT_EQ(TTAVIStatusCode::kClassNotServed, StatusThrownBy([&] { Plugin->GetData(Host(), classes); })) << name;
        // The log is not cleared between names, and the line that names the class asked for comes
        // before the error, so the last line alone is compared.
        EXPECT_EQ(TLogLines({{0, std::string("ERROR: Core asked for unhandled class ") + name}}),
                  TLogLines(Logged().end() - 1, Logged().end()));
    }
}

TEST_F(Dispatch, EmptyClassPointerIsReportedNotFollowed) {
    std::vector<boost::shared_ptr<ICIMClass>> classes{boost::shared_ptr<ICIMClass>()};
    EXPECT_EQ(TTAVIStatusCode::kEmptyPointer, StatusThrownBy([&] { Plugin->GetData(Host(), classes); }));
    ASSERT_EQ(1u, Logged().size());
    // The text of the assertion in boost::shared_ptr that a dereference of an empty pointer fails.
    // The test expects it as a log line and a status, not as an abort.
    EXPECT_NE(std::string::npos, Logged()[0].second.find("px != 0"));
}

TEST_F(Dispatch, AFailingNameLookupEndsTheRequest) {
    auto classes = Request({"VEXOSG_LinuxModulesConfiguration", "VEXOSG_LinuxModulesConfiguration"});
    // The first class asks for its name five times; the second's first ask fails.
    TFaultInjector::Arm(EHostCall::GetClassName, 6);
    EXPECT_EQ(9, StatusThrownBy([&] { Plugin->GetData(Host(), classes); }));
    // One line, for the first class: the second request's name was never obtained, so there was
    // nothing to log.
    EXPECT_EQ(1u, Logged().size());
}

class Registration : public THostTest {};

// A host other than ours may hand out no plug-in manager, or a namespace of
// another kind.
TEST_F(Registration, WithoutAPluginManagerTheHookIsToldAndNothingRegisters) {
    // Constructing the object registers it with the fixture's manager. It is taken out again so
    // that the final check sees just what Register adds.
    TModInfoPluginCallbacks plugin;
    Manager->ForgetPlugin(&plugin);
    // A null pointer, and a namespace that is no plug-in manager. Both must end in the same
    // report, so the wrong kind has to be treated like none.
    for (boost::shared_ptr<ICIMNamespace> manager :
         {boost::shared_ptr<ICIMNamespace>(), boost::shared_ptr<ICIMNamespace>(TMemoryNamespace::Create("x"))}) {
        Logger->Lines.clear();
        EXPECT_EQ(TTAVIStatusCode::kEmptyPointer, StatusThrownBy([&] { plugin.Register(manager); }));
        ASSERT_EQ(1u, Logged().size());
        EXPECT_NE(std::string::npos, Logged()[0].second.find("px != 0"));
    }
    EXPECT_TRUE(Manager->GetPlugins().empty());
}

}  // namespace
