// The host's object model, plug-in manager, fault seam and assertion hook.
#include "tests/support.h"

using namespace NVEXOTAVI20;

namespace {

// Checks the in-memory host that the plug-in is tested against: its instances, values, references
// and classes, then its status texts, plug-in manager, fault injector and assertion hook. The
// tests build objects through the host's interfaces and read the outcome back from the namespace,
// the logger or the status a call threw. StatusThrownBy turns that outcome into a number, -1 when
// nothing was thrown, so success and failure are compared alike. Instances join the committed list
// only on Commit, so tests that look there must commit first.
class ObjectModel : public THostTest {
protected:
    // AddClass returns the existing class when the name is already known, so a test can call this
    // repeatedly with one name. The instance stays outside the namespace's list until the test
    // commits it.
    boost::shared_ptr<ICIMInstance> NewInstance(const std::string& className) {
        return Ns->AddClass(className)->CreateInstance(TContextMap());
    }
};

TEST_F(ObjectModel, SetPropertyKeepsFirstPositionAndLatestValue) {
    auto instance = NewInstance("A");
    instance->SetProperty("b", "1", TContextMap());
    instance->SetProperty("a", std::uint16_t(2), TContextMap());
    // Setting "b" again overwrites its value in place: two properties remain, "b" still at index 0
    // but now "3", and "a" at index 1.
    instance->SetProperty("b", "3", TContextMap());
    // GetProperties is reached through the concrete type. The cast is unchecked, so it relies on
    // the namespace's classes creating TMemoryInstance objects.
    const auto& properties = static_cast<TMemoryInstance&>(*instance).GetProperties();
    ASSERT_EQ(2u, properties.size());
    EXPECT_EQ("b", *properties[0].first);
    EXPECT_EQ(TCIMValue("3"), properties[0].second);
    EXPECT_EQ("a", *properties[1].first);
}

TEST_F(ObjectModel, NamespaceKeepsCommitsInOrderAndRefusesASecondCommit) {
    auto first = NewInstance("A"), second = NewInstance("B"), third = NewInstance("A");
    // Created as A, B, A but committed second, first, third, so B at index 0 shows that the list
    // follows the commits and not the creation.
    second->Commit(TContextMap());
    first->Commit(TContextMap());
    third->Commit(TContextMap());
    EXPECT_EQ(TTAVIStatusCode::kAlreadyCommitted, StatusThrownBy([&] { first->Commit(TContextMap()); }));
    // A commit also closes the instance to changes, with the same status as a second commit.
    EXPECT_EQ(TTAVIStatusCode::kAlreadyCommitted, StatusThrownBy([&] { first->SetProperty("x", "y", TContextMap()); }));
    ASSERT_EQ(3u, Ns->GetCommitted().size());
    EXPECT_EQ("B", Ns->GetCommitted()[0]->GetClassName());
    auto ofA = Ns->GetCommitted("A");
    ASSERT_EQ(2u, ofA.size());
    EXPECT_EQ(first.get(), ofA[0].get());
    EXPECT_EQ(third.get(), ofA[1].get());
}

TEST_F(ObjectModel, UncommittedInstancesAreNotKept) {
    { auto dropped = NewInstance("A"); }
    // The only handle the test had is gone by now; had creation alone registered the instance, the
    // list would hold one entry.
    EXPECT_TRUE(Ns->GetCommitted().empty());
}

TEST_F(ObjectModel, PropertyValuesReadBackAsText) {
    auto instance = NewInstance("A");
    TCIMReference ref(Ns, {});
    ref.SetClassName("K");
    // The key a"b\c must come out with a backslash before both the quote and the backslash, while
    // the numeric key is written without quotes.
    ref.AddKeyValue("Name", "a\"b\\c");
    ref.AddKeyValue("TargetOperatingSystem", std::uint16_t(36));
    instance->SetProperty("s", std::string("text"), TContextMap());
    instance->SetProperty("n", std::uint16_t(36), TContextMap());
    instance->SetProperty("l", TCIMValue(TCIMValue::TCIMType(eCIMTypeStringArray, 0), {"x", "y"}), TContextMap());
    instance->SetProperty("r", ref, TContextMap());
    EXPECT_EQ("text", instance->GetProperty("s", TContextMap())->GetValue());
    EXPECT_EQ("36", instance->GetProperty("n", TContextMap())->GetValue());
    EXPECT_EQ("{x,y}", instance->GetProperty("l", TContextMap())->GetValue());
    EXPECT_EQ("root/cimv2:K.Name=\"a\\\"b\\\\c\",TargetOperatingSystem=36",
              instance->GetProperty("r", TContextMap())->GetValue());
    EXPECT_EQ(TTAVIStatusCode::kPropertyNotFound, StatusThrownBy([&] { instance->GetProperty("z", TContextMap()); }));
}

TEST_F(ObjectModel, ArrayValuesTakeOnlyStringsUnderCode13) {
    typedef TCIMValue::TCIMType T;
    // The second argument of the type acts as a length: 0 accepts a list of any length, even an
    // empty one, 2 accepts two elements, and 3 refuses a list of one.
    EXPECT_EQ(-1, StatusThrownBy([] { TCIMValue(T(eCIMTypeStringArray, 0), {}); }));
    EXPECT_EQ(-1, StatusThrownBy([] { TCIMValue(T(eCIMTypeStringArray, 2), {"a", "b"}); }));
    EXPECT_EQ(TTAVIStatusCode::kTypeMismatch, StatusThrownBy([] { TCIMValue(T(eCIMTypeString, 0), {"a"}); }));
    // An array type is not enough by itself; each element has to be a string too, so a number is
    // refused.
    EXPECT_EQ(TTAVIStatusCode::kTypeMismatch,
              StatusThrownBy([] { TCIMValue(T(eCIMTypeStringArray, 0), {std::uint16_t(1)}); }));
    EXPECT_EQ(TTAVIStatusCode::kTypeMismatch, StatusThrownBy([] { TCIMValue(T(eCIMTypeStringArray, 3), {"a"}); }));
    EXPECT_EQ(13u, TCIMValue(T(eCIMTypeStringArray, 0), {}).GetType());
}

TEST_F(ObjectModel, ReferenceKeysFollowTheMapThenTheOrderAdded) {
    TCIMReference ref(Ns, {{"b", "2"}, {"a", "1"}});
    // Only the keys given to the constructor are sorted. "z" and then "c" are appended as they
    // come, which gives a, b, z, c and not a, b, c, z.
    ref.AddKeyValue("z", "3");
    ref.AddKeyValue("c", "4");
    std::vector<std::string> keys;
    for (const auto& binding : ref.GetKeyBindings())
        keys.push_back(binding.first);
    EXPECT_EQ((std::vector<std::string>{"a", "b", "z", "c"}), keys);
    EXPECT_EQ("root/cimv2", ref.GetNamespaceName());
}

TEST_F(ObjectModel, ClassLookupAndEnumeration) {
    EXPECT_EQ(TTAVIStatusCode::kClassNotFound, StatusThrownBy([&] { Ns->GetClass("Missing", TContextMap()); }));
    auto cls = Ns->AddClass("E");
    EXPECT_EQ(cls, Ns->AddClass("E"));
    boost::shared_ptr<ICIMInstance> provided(new TMemoryInstance("E", Ns));
    // An instance handed to the class directly is enumerated without a commit, alongside one that
    // was created and committed. The final comparison is of pointers, so copies would not pass.
    cls->AddInstance(provided);
    auto committed = cls->CreateInstance(TContextMap());
    committed->Commit(TContextMap());
    std::vector<boost::shared_ptr<ICIMInstance>> seen;
    Ns->GetClass("E", TContextMap())->EnumerateInstances(TAddToVectorCallback<ICIMInstance>(seen), 1, TContextMap());
    EXPECT_EQ((std::vector<boost::shared_ptr<ICIMInstance>>{provided, committed}), seen);
}

TEST_F(ObjectModel, SchemaHelperReportsTheNamespaceNamesAndRefusesOthers) {
    Ns->Schema.OperatingSystemName = "Debian GNU/Linux 12 (bookworm)";
    Ns->Schema.SystemName = "box";
    EXPECT_EQ("VEXOSG_OperatingSystem", TCIMSchemaHelper::GetOperatingSystemCreationClassName(Ns));
    EXPECT_EQ("Debian GNU/Linux 12 (bookworm)", TCIMSchemaHelper::GetOperatingSystemName(Ns));
    EXPECT_EQ("VEXOSG_ComputerSystem", TCIMSchemaHelper::GetSystemCreationClassName(Ns));
    EXPECT_EQ("box", TCIMSchemaHelper::GetSystemName(Ns));
    // The manager can be passed where a namespace is expected, but it has no schema names to
    // report and is refused.
    EXPECT_EQ(TTAVIStatusCode::kClassNotFound, StatusThrownBy([&] { TCIMSchemaHelper::GetSystemName(Manager); }));
}

TEST(StatusCodes, TranslateToTheirTexts) {
    EXPECT_STREQ("class not served by this plug-in", TTAVIException(2).what());
    EXPECT_STREQ("file not found", TTAVIException(26).what());
    // A code without a text of its own falls back to the word "status" and its number.
    EXPECT_STREQ("status 4711", TTAVIException(4711).what());
    EXPECT_EQ(26u, TTAVIException(26).GetStatusCode().GetCode());
}

typedef THostTest PluginManager;

TEST_F(PluginManager, KeepsEachPluginOnceAndServesNoClasses) {
    // Does nothing and returns empty strings, which shows that registration does not depend on a
    // name or version. All the callbacks need a body for the struct to be instantiated.
    struct TNoPlugin : IPluginCallbacks {
        int GetType() override { return 0; }
        std::string GetName() override { return {}; }
        std::string GetVersion() override { return {}; }
        std::string GetInterfaceVersion() override { return {}; }
        void PrepareForUnload() override {}
        void Init() override {}
        void DeInit() override {}
    } plugin;
    EXPECT_TRUE(Manager->RegisterPlugin(&plugin));
    EXPECT_FALSE(Manager->RegisterPlugin(&plugin));
    EXPECT_FALSE(Manager->RegisterPlugin(nullptr));
    EXPECT_EQ(1u, Manager->GetPlugins().size());
    // The plug-in is a local of this test and dies before the fixture does, so it has to be taken
    // off the manager's list here.
    Manager->ForgetPlugin(&plugin);
    EXPECT_TRUE(Manager->GetPlugins().empty());
    EXPECT_EQ(TTAVIStatusCode::kClassNotFound, StatusThrownBy([&] { Manager->GetClass("A", TContextMap()); }));
}

// The injector acts through the decorators a test puts in front of the host.
typedef THostTest FaultInjector;

TEST_F(FaultInjector, FailsOnlyTheArmedUseOfTheArmedCall) {
    auto instance = Request({"A"})[0]->CreateInstance(TContextMap());
    // Uses are counted from 1: "a" passes, "b" is the second use and throws 42, and "c" passes
    // again because the fault hits one use only.
    TFaultInjector::Arm(EHostCall::SetProperty, 2, EFaultKind::HostException, 42);
    EXPECT_EQ(-1, StatusThrownBy([&] { instance->SetProperty("a", "1", TContextMap()); }));
    EXPECT_EQ(42, StatusThrownBy([&] { instance->SetProperty("b", "2", TContextMap()); }));
    EXPECT_EQ(-1, StatusThrownBy([&] { instance->SetProperty("c", "3", TContextMap()); }));
    EXPECT_EQ(-1, StatusThrownBy([&] { instance->Commit(TContextMap()); }));
    // The failed use is counted as well, so three attempts give 3 although two properties were
    // set.
    EXPECT_EQ(3u, TFaultInjector::Uses(EHostCall::SetProperty));
    ASSERT_EQ(1u, Ns->GetCommitted("A").size());
    EXPECT_EQ(nullptr, Ns->GetCommitted("A")[0]->FindProperty("b"));  // the failed call never reached the host
}

TEST_F(FaultInjector, CanThrowForeignExceptionsAndReturnEmptyPointers) {
    auto cls = Request({"A"})[0];
    TFaultInjector::Arm(EHostCall::CreateInstance, 1, EFaultKind::EmptyResult);
    EXPECT_FALSE(cls->CreateInstance(TContextMap()));
    // The armed use was spent by the call before, so this one returns a real instance.
    EXPECT_TRUE(cls->CreateInstance(TContextMap()));
    TFaultInjector::Arm(EHostCall::Log, 1, EFaultKind::OtherException);
    // The exception is not one of the host's own, and it is thrown before the line reaches the
    // recording logger, which therefore stays empty.
    EXPECT_THROW(TRootObject::GetCoreLogger()->Log(1, "x"), std::runtime_error);
    EXPECT_TRUE(Logged().empty());
}

typedef THostTest AssertionHook;

TEST_F(AssertionHook, EmptyPointerIsLoggedAndThrownNotFollowed) {
    boost::shared_ptr<ICIMClass> empty;
    // Following an empty boost::shared_ptr trips Boost's assertion. The hook logs it at level 0
    // and throws, so control never gets to the null object.
    EXPECT_EQ(TTAVIStatusCode::kEmptyPointer, StatusThrownBy([&] { empty->GetName(TContextMap()); }));
    ASSERT_EQ(1u, Logged().size());
    EXPECT_EQ(0, Logged()[0].first);
    EXPECT_NE(std::string::npos, Logged()[0].second.find("px != 0")) << Logged()[0].second;
}

// The check happens while the reference is being built, so a reference without a namespace never
// comes into being.
TEST_F(AssertionHook, EmptyNamespaceOfAReferenceIsReported) {
    EXPECT_EQ(TTAVIStatusCode::kEmptyPointer,
              StatusThrownBy([] { TCIMReference(boost::shared_ptr<ICIMNamespace>(), {}); }));
}

}  // namespace
