// The host's CIM object model as plug-ins see it: values, object paths and the
// namespace, class, instance and property interfaces. Every host object is
// held through a boost::shared_ptr; failures arrive as TTAVIException.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "host/framework/visibility.h"

namespace NVEXOTAVI20 {

class ICIMNamespace;
class ICIMInstance;
class TCIMReference;

enum ECIMType : std::uint32_t {
    eCIMTypeNull = 0,
    eCIMTypeString = 1,
    eCIMTypeUint16 = 2,
    eCIMTypeReference = 3,
    eCIMTypeStringArray = 13,
};

class TAVI_API TCIMValue {
public:
    // The type of an array value: its element type code and its fixed length,
    // 0 for an array of any length.
    struct TCIMType {
        TCIMType(ECIMType code, unsigned fixedLength) : Code(code), FixedLength(fixedLength) {}
        ECIMType Code;
        unsigned FixedLength;
    };

    // Values are immutable: copies of arrays and references share their contents.
    TCIMValue();
    TCIMValue(const std::string& text);
    TCIMValue(std::string&& text);
    TCIMValue(const char* text);
    TCIMValue(std::uint16_t number);
    TCIMValue(TCIMReference reference);
    // Throws TTAVIException (kTypeMismatch) when the code is not an array code,
    // an element does not fit it, or a fixed length is not met.
    TCIMValue(const TCIMType& type, std::vector<TCIMValue> elements);
    // Inline: a host copies and moves a value several times for each
    // property it stores.
    TCIMValue(const TCIMValue& other) : Type(eCIMTypeNull) { CopyFrom(other); }
    TCIMValue(TCIMValue&& other) noexcept : Type(eCIMTypeNull) { MoveFrom(std::move(other)); }
    TCIMValue& operator=(const TCIMValue& other) {
        if (this != &other) {
            TCIMValue copy(other);  // a failed copy leaves this one as it was
            Destroy();
            MoveFrom(std::move(copy));
        }
        return *this;
    }
    TCIMValue& operator=(TCIMValue&& other) noexcept {
        if (this != &other) {
            Destroy();
            MoveFrom(std::move(other));
        }
        return *this;
    }
    ~TCIMValue() { Destroy(); }

    ECIMType GetType() const { return Type; }
    // Each accessor throws TTAVIException (kTypeMismatch) for another type.
    const std::string& GetString() const;
    std::uint16_t GetUint16() const;
    const TCIMReference& GetReference() const;
    const std::vector<TCIMValue>& GetElements() const;

    // The value as text: strings as they are, numbers in decimal, references
    // as object paths, arrays as {a,b}.
    std::string ToString() const;

    bool operator==(const TCIMValue& other) const;
    bool operator!=(const TCIMValue& other) const { return !(*this == other); }

private:
    // Which member of the union lives.
    bool HasPayload() const { return Type == eCIMTypeReference || Type == eCIMTypeStringArray; }
    void Destroy() noexcept {
        if (HasPayload())
            Payload.~shared_ptr();
        else
            Text.~basic_string();
    }
    // This value's member is not alive when these are called.
    void CopyFrom(const TCIMValue& other) {
        if (other.HasPayload())
            new (&Payload) std::shared_ptr<const void>(other.Payload);
        else
            new (&Text) std::string(other.Text);
        Number = other.Number;
        Type = other.Type;
    }
    void MoveFrom(TCIMValue&& other) noexcept {
        if (other.HasPayload())
            new (&Payload) std::shared_ptr<const void>(std::move(other.Payload));
        else
            new (&Text) std::string(std::move(other.Text));
        Number = other.Number;
        Type = other.Type;
    }

    // A string's text (and nothing, for the other plain types), or the
    // reference or element list, shared by copies: one value lives, by Type.
    // A host keeps one value a property of every instance it holds, so a
    // value is kept small.
    union {
        std::string Text;
        std::shared_ptr<const void> Payload;
    };
    std::uint16_t Number = 0;
    ECIMType Type;
};

typedef std::map<std::string, TCIMValue> TContextMap;

// An object path: a namespace name, a class name and key bindings kept in the
// order they were added.
class TAVI_API TCIMReference {
public:
    typedef std::vector<std::pair<std::string, TCIMValue>> TKeyBindings;

    // The keys of the map come first, in key order. An empty namespace pointer
    // is reported to the assertion hook.
    TCIMReference(const boost::shared_ptr<ICIMNamespace>& ns, const std::map<std::string, TCIMValue>& keys);

    void SetClassName(const std::string& className);
    void AddKeyValue(const std::string& key, TCIMValue value);

    const std::string& GetNamespaceName() const { return NamespaceName; }
    const std::string& GetClassName() const { return ClassName; }
    const TKeyBindings& GetKeyBindings() const { return Keys; }

    // namespace:Class.Key="value",Number=36 with strings quoted and escaped.
    std::string ToObjectPath() const;

    bool operator==(const TCIMReference& other) const;

private:
    std::string NamespaceName;
    std::string ClassName;
    TKeyBindings Keys;
};

class ICIMProperty {
public:
    virtual ~ICIMProperty() {}
    // The property's value as text (TCIMValue::ToString).
    virtual std::string GetValue() = 0;
};

class ICIMInstance {
public:
    virtual ~ICIMInstance() {}
    // Setting a name again replaces the value and keeps its first position.
    virtual bool SetProperty(const std::string& name, TCIMValue value, TContextMap context) = 0;
    // Hands the finished instance to the host; a second commit throws.
    virtual bool Commit(TContextMap context) = 0;
    // Throws TTAVIException (kPropertyNotFound) for a property never set.
    virtual boost::shared_ptr<ICIMProperty> GetProperty(const std::string& name, TContextMap context) = 0;
};

class ICIMClass {
public:
    typedef boost::function<bool(boost::shared_ptr<ICIMInstance>)> TInstanceCallback;

    virtual ~ICIMClass() {}
    virtual const std::string& GetName(TContextMap context) = 0;
    virtual boost::shared_ptr<ICIMInstance> CreateInstance(TContextMap context) = 0;
    // Calls the callback once per instance, in the host's order, before it
    // returns; stops early when the callback returns false. Flag 1 asks for
    // the instances of derived classes too (the in-memory model has none).
    virtual void EnumerateInstances(TInstanceCallback callback, unsigned flags, TContextMap context) = 0;
};

// The key values of the host's own operating-system and computer-system
// objects, as TCIMSchemaHelper reports them.
struct TSchemaNames {
    std::string OperatingSystemCreationClassName;
    std::string OperatingSystemName;
    std::string SystemCreationClassName;
    std::string SystemName;
};

class ICIMNamespace {
public:
    virtual ~ICIMNamespace() {}
    virtual const std::string& GetName(TContextMap context) = 0;
    // Throws TTAVIException (kClassNotFound) when the class is not available.
    virtual boost::shared_ptr<ICIMClass> GetClass(const std::string& name, TContextMap context) = 0;
    // Throws TTAVIException when the namespace keeps no such objects.
    virtual TSchemaNames GetSchemaNames(TContextMap context) = 0;
};

// Appends every instance it is called with to a caller's list.
template <class T>
class TAddToVectorCallback {
public:
    explicit TAddToVectorCallback(std::vector<boost::shared_ptr<T>>& list) : List(&list) {}
    bool operator()(boost::shared_ptr<T> item) const {
        List->push_back(item);
        return true;
    }

private:
    std::vector<boost::shared_ptr<T>>* List;
};

// Key values of the host's own operating-system and computer-system objects.
class TAVI_API TCIMSchemaHelper {
public:
    // The context key a plug-in's own class lookups carry, and its value.
    static const char* const kContextName;
    static const char* const kPluginNSPName;

    // Each throws TTAVIException when the namespace does not keep these objects.
    static std::string GetOperatingSystemCreationClassName(const boost::shared_ptr<ICIMNamespace>& ns);
    static std::string GetOperatingSystemName(const boost::shared_ptr<ICIMNamespace>& ns);
    static std::string GetSystemCreationClassName(const boost::shared_ptr<ICIMNamespace>& ns);
    static std::string GetSystemName(const boost::shared_ptr<ICIMNamespace>& ns);
};

}  // namespace NVEXOTAVI20
