// "VEXOSG_LinuxModulesConfigurationSetting" and "VEXOSG_LinuxModulesConfiguration".
#include <cerrno>

#include "publish/publish.h"
#include "tests/plugin_support.h"

using namespace NVEXOTAVI20;

namespace {

// Checks how the content of /etc/modules.conf becomes a setting instance, and how an association
// then ties that setting to the operating system. Both go through GetData and share one piece of
// state, ModConfExists: serving the setting raises it after a successful commit and clears it
// otherwise, and the association is published only while it is raised. The order of classes,
// within a request and across requests, therefore decides the outcome. Injected faults show which
// failures leave GetData and which end as a log line.
const char* const kSetting = "VEXOSG_LinuxModulesConfigurationSetting";
const char* const kConfiguration = "VEXOSG_LinuxModulesConfiguration";
typedef std::vector<std::string> TList;

// A line feed ends a line and does not start another, so "a\nb\n" gives two lines and not three,
// while "\n\n" gives two empty ones. Carriage returns, blanks and comments stay in the text.
TEST(SplitConfigurationLines, CutsAtLineFeedsOnly) {
    const struct {
        std::string text;
        TList lines;
    } cases[] = {
        {"", {}},
        {"a\nb\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},  // the last line needs no line feed
        {"alias eth0 e1000", {"alias eth0 e1000"}},
        {"\n\n", {"", ""}},
        {"a\r\nb\r\n", {"a\r", "b\r"}},
        {"# comment\n\n  options nfs x=1  \n", {"# comment", "", "  options nfs x=1  "}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.lines, SplitConfigurationLines(c.text)) << c.text;
}

class ModulesConf : public TPublishTest {};

TEST_F(ModulesConf, TheSettingHoldsTheFileLineByLine) {
    Os->AddFile("/etc/modules.conf", "# modules\nalias eth0 e1000\noptions nfs x=1");
    Serve({kSetting});
    EXPECT_TRUE(Plugin->ModConfExists);
    ASSERT_EQ(1u, Published(kSetting).size());
    const TMemoryInstance& setting = *Published(kSetting)[0];
    // The names are compared as a list, so the order in which the properties are set is checked
    // too.
    EXPECT_EQ((TList{"ModulesConf", "InstanceID", "ElementName"}), PropertyNames(setting));
    EXPECT_EQ(StringList({"# modules", "alias eth0 e1000", "options nfs x=1"}), Property(setting, "ModulesConf"));
    EXPECT_EQ(TCIMValue("VEXO:TAVI:/etc/modules.conf"), Property(setting, "InstanceID"));
    EXPECT_EQ(TCIMValue("/etc/modules.conf"), Property(setting, "ElementName"));
}

TEST_F(ModulesConf, AnEmptyFileGivesAnEmptyList) {
    Os->AddFile("/etc/modules.conf", "");
    Serve({kSetting});
    ASSERT_EQ(1u, Published(kSetting).size());
    // An existing but empty file is still published, with a list of no elements; only a missing
    // file suppresses the setting.
    EXPECT_EQ(StringList({}), Property(*Published(kSetting)[0], "ModulesConf"));
}

TEST_F(ModulesConf, WithoutTheFileNothingIsPublishedOrSaid) {
    Serve({kSetting, kConfiguration});
    EXPECT_FALSE(Plugin->ModConfExists);
    EXPECT_TRUE(Ns->GetCommitted().empty());
    EXPECT_EQ(2u, Logged().size());  // the two dispatch lines
    // The file is tested for existence first, and a missing one is not opened, which would leave
    // an error in the host's log.
    EXPECT_TRUE(Os->GetReads().empty());
}

// One fault, one error line: the plug-in's report with the host's reason, or
// the host's alone where the plug-in keeps silent.
TEST_F(ModulesConf, AFailedReadPublishesNeitherTheSettingNorTheAssociation) {
    const struct {
        int errnum;
        std::string said;
    } cases[] = {
        // Gone between the test and the read: status 26, of which the plug-in says nothing.
        {ENOENT, "cannot read /etc/modules.conf: No such file or directory"},
        {EACCES,
         "CaptureFile threw exception file could not be read when trying to get /etc/modules.conf (cannot read "
         "/etc/modules.conf: Permission denied)"},
    };
    for (const auto& c : cases) {
        // Gives the case its own log and flag. Without it the second case would also find the
        // lines of the first.
        Restart();
        // The file exists for the existence test and fails only when read, so the fault lands in
        // the step between the two.
        Os->AddUnreadableFile("/etc/modules.conf", c.errnum);
        Plugin->ModConfExists = true;  // as a request that found the file before leaves it
        Serve({kSetting});
        EXPECT_FALSE(Plugin->ModConfExists);
        EXPECT_TRUE(Published(kSetting).empty());
        EXPECT_EQ(TLogLines({{3, "Core asked for class VEXOSG_LinuxModulesConfigurationSetting"}, {0, c.said}}),
                  Logged())
            << c.errnum;
        // A separate request, sent after the log was compared, so that its dispatch line does not
        // disturb that comparison.
        Serve({kConfiguration});
        EXPECT_TRUE(Published(kConfiguration).empty()) << "an association with a setting that was not published";
    }
}

TEST_F(ModulesConf, OtherFailuresOfTheSettingLeaveGetData) {
    Os->AddFile("/etc/modules.conf", "a\n");
    // A host exception must come out with its status unchanged, and a foreign exception as itself.
    // The CaptureFile row uses the foreign kind, since a host failure there is reported and
    // swallowed, as the test above shows.
    const struct {
        EHostCall call;
        EFaultKind kind;
    } cases[] = {
        {EHostCall::CaptureFile, EFaultKind::OtherException},   {EHostCall::FileExists, EFaultKind::HostException},
        {EHostCall::CreateInstance, EFaultKind::HostException}, {EHostCall::SetProperty, EFaultKind::HostException},
        {EHostCall::Commit, EFaultKind::HostException},
    };
    for (const auto& c : cases) {
        // The first use of the call fails, and GetData is called straight after, so the fault
        // meets the step the row names.
        TFaultInjector::Arm(c.call, 1, c.kind);
        auto classes = Request({kSetting});
        if (c.kind == EFaultKind::OtherException)
            EXPECT_THROW(Plugin->GetData(Host(), classes), std::runtime_error) << HostCallName(c.call);
        else
            EXPECT_EQ(kInjectedFailure, StatusThrownBy([&] { Plugin->GetData(Host(), classes); }))
                << HostCallName(c.call);
        EXPECT_TRUE(Published(kSetting).empty());
    }
}

// The setting counts as published once its commit has gone through, not before.
TEST_F(ModulesConf, ASettingWhoseCommitFailedIsNotNamedByTheAssociation) {
    Os->AddFile("/etc/modules.conf", "a\n");
    TFaultInjector::Arm(EHostCall::Commit, 1);
    EXPECT_EQ(kInjectedFailure, StatusThrownBy([&] { Serve({kSetting}); }));
    // The file was found and read, yet the flag is down: had it been raised before the commit, the
    // next request would publish a reference to an instance that does not exist.
    EXPECT_FALSE(Plugin->ModConfExists);
    Serve({kConfiguration});
    EXPECT_TRUE(Ns->GetCommitted().empty());
}

TEST_F(ModulesConf, TheAssociationWaitsForTheSettingsFile) {
    Os->AddFile("/etc/modules.conf", "a\n");
    // The association comes first here and finds the flag still down, so it publishes nothing; the
    // setting then raises the flag for the next request.
    Serve({kConfiguration, kSetting});
    EXPECT_TRUE(Published(kConfiguration).empty());
    Serve({kConfiguration});
    EXPECT_EQ(1u, Published(kConfiguration).size());
    SetOSServices(boost::make_shared<TTableServices>());  // the file is gone now
    // The setting is served first and clears the flag, so the two association requests after it
    // add nothing. The counts stay at 1 because committed instances of earlier requests remain in
    // the namespace.
    Serve({kSetting, kConfiguration, kConfiguration});
    EXPECT_EQ(1u, Published(kConfiguration).size());
    EXPECT_EQ(1u, Published(kSetting).size());
}

TEST_F(ModulesConf, TheAssociationTiesTheOperatingSystemToTheSetting) {
    Ns->Schema.OperatingSystemName = "Debian GNU/Linux 12 (bookworm)";
    Ns->Schema.SystemName = "box";
    // An empty file is enough, since the association depends on the setting's commit and not on
    // its lines.
    Os->AddFile("/etc/modules.conf", "");
    Serve({kSetting, kConfiguration});
    ASSERT_EQ(1u, Published(kConfiguration).size());
    const TMemoryInstance& association = *Published(kConfiguration)[0];
    EXPECT_EQ((TList{"Antecedent", "Dependent"}), PropertyNames(association));
    EXPECT_EQ(
        "root/cimv2:VEXOSG_OperatingSystem.CreationClassName=\"VEXOSG_OperatingSystem\",Name=\"Debian "
        "GNU/Linux 12 (bookworm)\",CSCreationClassName=\"VEXOSG_ComputerSystem\",CSName=\"box\"",
        Property(association, "Antecedent").ToString());
    EXPECT_EQ("root/cimv2:VEXOSG_LinuxModulesConfigurationSetting.InstanceID=\"VEXO:TAVI:/etc/modules.conf\"",
              Property(association, "Dependent").ToString());
    // This total also fixes the table of the next test, where use 5 of the schema names is the
    // last one and use 1 the first.
    EXPECT_EQ(5u, TFaultInjector::Uses(EHostCall::SchemaNames));  // the class name is asked twice
}

TEST_F(ModulesConf, AnyHostFailureOfTheAssociationIsAWarning) {
    // Raised by hand, so the association is tried with neither a file nor a setting, and the
    // faults can only hit its own calls.
    Plugin->ModConfExists = true;
    const struct {
        EHostCall call;
        unsigned nth;
    } cases[] = {
        {EHostCall::CreateInstance, 1}, {EHostCall::SchemaNames, 1},   {EHostCall::SchemaNames, 5},
        {EHostCall::NamespaceName, 1},  {EHostCall::NamespaceName, 2}, {EHostCall::SetProperty, 1},
        {EHostCall::SetProperty, 2},    {EHostCall::Commit, 1},
    };
    for (const auto& c : cases) {
        // The object is kept from case to case, so the log is emptied to compare this request's
        // lines alone.
        Logger->Lines.clear();
        TFaultInjector::Arm(c.call, c.nth);
        Serve({kConfiguration});
        EXPECT_EQ(TLogLines({{3, "Core asked for class VEXOSG_LinuxModulesConfiguration"},
                             {1, "Couldn't create VEXOSG_LinuxModulesConfiguration association: status 9"}}),
                  Logged())
            << static_cast<int>(c.call) << " #" << c.nth;
        EXPECT_TRUE(Published(kConfiguration).empty());
    }
    // With no fault armed, the same object publishes: the failures above left the flag raised and
    // no half-built association behind.
    Serve({kConfiguration});  // and the object serves the next request
    EXPECT_EQ(1u, Published(kConfiguration).size());
}

TEST_F(ModulesConf, OtherFailuresOfTheAssociationLeaveGetData) {
    Plugin->ModConfExists = true;
    // The handler that turns failures into a warning takes host exceptions only, so this one
    // passes through it.
    TFaultInjector::Arm(EHostCall::SetProperty, 1, EFaultKind::OtherException);
    EXPECT_THROW(Serve({kConfiguration}), std::runtime_error);
    // A failing commit, and then the class name for the warning fails too: the
    // dispatcher asks for it five times, the warning once more.
    TFaultInjector::Arm(EHostCall::Commit, 1);
    TFaultInjector::Arm(EHostCall::GetClassName, 6);
    EXPECT_EQ(9, StatusThrownBy([&] { Serve({kConfiguration}); }));
    EXPECT_TRUE(Published(kConfiguration).empty());
    // Level 1 is the warning. None may be logged, because building its text is what failed, and
    // the status reaches the caller instead.
    for (const auto& line : Logged())
        EXPECT_NE(1, line.first) << line.second;
}

}  // namespace
