// The host's in-memory object model: a namespace of classes whose committed
// instances are kept in commit order, for the host program to print.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "host/framework/cim.h"
#include "host/framework/visibility.h"

namespace NVEXOTAVI20 {

class TMemoryNamespace;

class TAVI_API TMemoryProperty : public ICIMProperty {
public:
    explicit TMemoryProperty(TCIMValue value) : Value(std::move(value)) {}
    std::string GetValue() override;

private:
    TCIMValue Value;
};

class TAVI_API TMemoryInstance : public ICIMInstance, public boost::enable_shared_from_this<TMemoryInstance> {
public:
    // Each name is one string for every instance that has it (interned):
    // a host keeps hundreds of thousands of instances of a few classes.
    typedef std::vector<std::pair<const std::string*, TCIMValue>> TProperties;

    // The names a class's instances were last committed with, in order: a
    // new instance makes room for as many at once, so that setting them grows
    // nothing, and takes each interned name from there while they come in
    // that order.
    typedef std::shared_ptr<const std::vector<const std::string*>> TShape;

    TMemoryInstance(std::string className, boost::weak_ptr<TMemoryNamespace> owner, TShape shape = TShape());

    bool SetProperty(const std::string& name, TCIMValue value, TContextMap context) override;
    bool Commit(TContextMap context) override;
    boost::shared_ptr<ICIMProperty> GetProperty(const std::string& name, TContextMap context) override;

    const std::string& GetClassName() const { return *ClassName; }
    const TProperties& GetProperties() const { return Properties; }
    const TCIMValue* FindProperty(const std::string& name) const;
    bool IsCommitted() const { return Committed; }

private:
    const std::string* ClassName;  // interned
    boost::weak_ptr<TMemoryNamespace> Owner;
    TShape Shape;
    TProperties Properties;
    bool Committed = false;
};

class TAVI_API TMemoryClass : public ICIMClass, public boost::enable_shared_from_this<TMemoryClass> {
public:
    TMemoryClass(std::string name, boost::weak_ptr<TMemoryNamespace> owner);

    const std::string& GetName(TContextMap context) override;
    boost::shared_ptr<ICIMInstance> CreateInstance(TContextMap context) override;
    void EnumerateInstances(TInstanceCallback callback, unsigned flags, TContextMap context) override;

    // An instance the host itself provides (committed or not, it is enumerated).
    void AddInstance(boost::shared_ptr<ICIMInstance> instance);

private:
    friend class TMemoryInstance;
    friend class TMemoryNamespace;
    std::string Name;
    boost::weak_ptr<TMemoryNamespace> Owner;
    std::vector<boost::shared_ptr<ICIMInstance>> Instances;
    TMemoryInstance::TShape Shape;  // of the instance committed last with the most properties
};

class TAVI_API TMemoryNamespace : public ICIMNamespace, public boost::enable_shared_from_this<TMemoryNamespace> {
public:
    // Use Create: classes and instances keep a weak pointer back.
    static boost::shared_ptr<TMemoryNamespace> Create(std::string name);

    const std::string& GetName(TContextMap context) override;
    boost::shared_ptr<ICIMClass> GetClass(const std::string& name, TContextMap context) override;
    TSchemaNames GetSchemaNames(TContextMap context) override;

    // Adds the class, or returns it when it is there already.
    boost::shared_ptr<TMemoryClass> AddClass(const std::string& name);
    bool HasClass(const std::string& name) const;

    // What sees each instance as it is committed: true keeps it in the
    // namespace, false lets it go once seen (a host that writes its output as
    // the instances come holds no more than it must). Empty: every instance
    // is kept.
    typedef std::function<bool(const TMemoryInstance&)> TCommitSink;
    void SetCommitSink(TCommitSink sink) { Sink = std::move(sink); }

    // Every committed instance kept, in commit order.
    const std::vector<boost::shared_ptr<TMemoryInstance>>& GetCommitted() const { return Committed; }
    // The committed instances of one class, in commit order.
    std::vector<boost::shared_ptr<TMemoryInstance>> GetCommitted(const std::string& className) const;

    // What GetSchemaNames reports: first our schema's class names, the
    // operating system "Linux" and no system name.
    TSchemaNames Schema;

private:
    friend class TMemoryInstance;
    explicit TMemoryNamespace(std::string name);
    void Record(boost::shared_ptr<TMemoryInstance> instance);
    static void UpdateShape(TMemoryClass& cls, const TMemoryInstance& instance);

    std::string Name;
    std::vector<std::pair<std::string, boost::shared_ptr<TMemoryClass>>> Classes;
    std::vector<boost::shared_ptr<TMemoryInstance>> Committed;
    TCommitSink Sink;
};

}  // namespace NVEXOTAVI20
