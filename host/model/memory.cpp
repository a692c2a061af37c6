/*
 * Keeps classes and their instances in memory behind the host's object interfaces. A class hands
 * out an empty instance, the caller fills it, and Commit passes it to the owning namespace, which
 * offers it to the sink and keeps it unless the sink declines. Ownership runs downward through
 * shared pointers, while classes and instances point back weakly, so no cycle keeps a namespace
 * alive. Property names are shared strings, and each class remembers a list of them to make later
 * instances cheap to fill.
 */
#include "host/model/memory.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include <boost/make_shared.hpp>

#include "host/framework/exception.h"

namespace NVEXOTAVI20 {
namespace {

// The one string of each property and class name: its address stays while
// the process runs. The names are the classes' own few, never data.
const std::string* Interned(const std::string& name) {
    // Guards the set alone. The strings are never changed or erased, so the returned pointers can
    // be read without the lock.
    static std::mutex guard;
    static std::unordered_set<std::string> names;
    std::lock_guard<std::mutex> lock(guard);
    // insert yields the existing element when the name is already there, and a rehash of this
    // node-based set moves no element, so earlier pointers stay good.
    return &*names.insert(name).first;
}

}  // namespace

std::string TMemoryProperty::GetValue() {
    return Value.ToString();
}

TMemoryInstance::TMemoryInstance(std::string className, boost::weak_ptr<TMemoryNamespace> owner, TShape shape)
    : ClassName(Interned(className)), Owner(std::move(owner)), Shape(std::move(shape)) {
    if (Shape)
        Properties.reserve(Shape->size());
}

// Setting a name again replaces the value in its old position. Once committed, the instance takes
// no more changes.
bool TMemoryInstance::SetProperty(const std::string& name, TCIMValue value, TContextMap) {
    if (Committed)
        throw TTAVIException(TTAVIStatusCode::kAlreadyCommitted);
    for (auto& property : Properties) {
        if (*property.first == name) {
            property.second = std::move(value);
            return true;
        }
    }
    const std::size_t at = Properties.size();
    // With a shape of A, B, setting A then B takes both pointers from the shape, without the lock.
    // Setting B first compares it with A at position 0, fails, and falls back to Interned. The
    // size test comes before the index because an instance may outgrow its shape.
    const std::string* interned = Shape && at < Shape->size() && *(*Shape)[at] == name ? (*Shape)[at] : Interned(name);
    Properties.emplace_back(interned, std::move(value));
    return true;
}

// Needs the instance to be held by a boost::shared_ptr, as CreateInstance makes it, because
// shared_from_this is called below.
bool TMemoryInstance::Commit(TContextMap) {
    if (Committed)
        throw TTAVIException(TTAVIStatusCode::kAlreadyCommitted);
    // Locked before the flag is set: if the namespace is gone, the instance stays uncommitted.
    boost::shared_ptr<TMemoryNamespace> owner = Owner.lock();
    if (!owner)
        throw TTAVIException(TTAVIStatusCode::kFailed);
    // Set before Record, so the sink already sees a committed instance and cannot change it
    // through SetProperty.
    Committed = true;
    // Kept for the rest of the run: no room beyond what it holds.
    if (Properties.capacity() > Properties.size())
        Properties.shrink_to_fit();
    owner->Record(shared_from_this());
    return true;
}

boost::shared_ptr<ICIMProperty> TMemoryInstance::GetProperty(const std::string& name, TContextMap) {
    const TCIMValue* value = FindProperty(name);
    if (!value)
        throw TTAVIException(TTAVIStatusCode::kPropertyNotFound);
    // The property holds its own TCIMValue, not a pointer into Properties, so it can outlive the
    // instance.
    return boost::shared_ptr<ICIMProperty>(new TMemoryProperty(*value));
}

// Compares text, not addresses, since the caller's string need not be interned. The result points
// into Properties, and a later SetProperty that adds a name may invalidate it.
const TCIMValue* TMemoryInstance::FindProperty(const std::string& name) const {
    for (const auto& property : Properties)
        if (*property.first == name)
            return &property.second;
    return nullptr;
}

TMemoryClass::TMemoryClass(std::string name, boost::weak_ptr<TMemoryNamespace> owner)
    : Name(std::move(name)), Owner(std::move(owner)) {}

const std::string& TMemoryClass::GetName(TContextMap) {
    return Name;
}

// The new instance is not yet known to the namespace; only Commit puts it there. Before the
// class's first commit Shape is null, and the instance starts with no reserved room.
boost::shared_ptr<ICIMInstance> TMemoryClass::CreateInstance(TContextMap) {
    return boost::make_shared<TMemoryInstance>(Name, Owner, Shape);
}

// Gives the host's own instances first, then the committed ones, until the callback returns false.
// Instances committed during the walk are not visited, nor are those the sink declined.
void TMemoryClass::EnumerateInstances(TInstanceCallback callback, unsigned, TContextMap) {
    // Copy first: a callback may commit instances of this very class.
    std::vector<boost::shared_ptr<ICIMInstance>> all = Instances;
    if (boost::shared_ptr<TMemoryNamespace> owner = Owner.lock())
        for (const auto& instance : owner->GetCommitted(Name))
            all.push_back(instance);
    for (const auto& instance : all)
        if (!callback(instance))
            return;
}

void TMemoryClass::AddInstance(boost::shared_ptr<ICIMInstance> instance) {
    Instances.push_back(std::move(instance));
}

TMemoryNamespace::TMemoryNamespace(std::string name)
    : Schema{"VEXOSG_OperatingSystem", "Linux", "VEXOSG_ComputerSystem", std::string()}, Name(std::move(name)) {}

boost::shared_ptr<TMemoryNamespace> TMemoryNamespace::Create(std::string name) {
    // The constructor is private, so make_shared could not reach it. AddClass calls
    // shared_from_this, which needs this shared owner.
    return boost::shared_ptr<TMemoryNamespace>(new TMemoryNamespace(std::move(name)));
}

const std::string& TMemoryNamespace::GetName(TContextMap) {
    return Name;
}

TSchemaNames TMemoryNamespace::GetSchemaNames(TContextMap) {
    return Schema;
}

boost::shared_ptr<ICIMClass> TMemoryNamespace::GetClass(const std::string& name, TContextMap) {
    for (const auto& entry : Classes)
        if (entry.first == name)
            return entry.second;
    throw TTAVIException(TTAVIStatusCode::kClassNotFound);
}

boost::shared_ptr<TMemoryClass> TMemoryNamespace::AddClass(const std::string& name) {
    for (const auto& entry : Classes)
        if (entry.first == name)
            return entry.second;
    boost::shared_ptr<TMemoryClass> added(new TMemoryClass(name, shared_from_this()));
    Classes.emplace_back(name, added);
    return added;
}

bool TMemoryNamespace::HasClass(const std::string& name) const {
    return std::any_of(Classes.begin(), Classes.end(), [&](const auto& entry) { return entry.first == name; });
}

std::vector<boost::shared_ptr<TMemoryInstance>> TMemoryNamespace::GetCommitted(const std::string& className) const {
    std::vector<boost::shared_ptr<TMemoryInstance>> selected;
    for (const auto& instance : Committed)
        if (instance->GetClassName() == className)
            selected.push_back(instance);
    return selected;
}

// Only a strictly longer property list replaces the shape: commits with 3, 5 and 4 properties
// leave the one of 5. A new list is built rather than the old one edited, since instances already
// created share the old one.
void TMemoryNamespace::UpdateShape(TMemoryClass& cls, const TMemoryInstance& instance) {
    const TMemoryInstance::TProperties& properties = instance.GetProperties();
    if (cls.Shape && cls.Shape->size() >= properties.size())
        return;
    auto names = std::make_shared<std::vector<const std::string*>>();
    names->reserve(properties.size());
    for (const auto& property : properties)
        names->push_back(property.first);
    cls.Shape = std::move(names);
}

// The shape is learned before the sink decides, so declined instances still speed up later ones.
// The sink runs before the append and does not yet find the instance in GetCommitted.
void TMemoryNamespace::Record(boost::shared_ptr<TMemoryInstance> instance) {
    for (const auto& entry : Classes)
        if (entry.first == instance->GetClassName())
            UpdateShape(*entry.second, *instance);
    if (!Sink || Sink(*instance))
        Committed.push_back(std::move(instance));
}

}  // namespace NVEXOTAVI20
