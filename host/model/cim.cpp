// Values, object paths and the schema helper of the object model.
#include "host/framework/cim.h"

#include <new>

#include <boost/pointer_cast.hpp>

#include "host/framework/exception.h"

namespace NVEXOTAVI20 {
namespace {

void Require(bool condition) {
    if (!condition)
        throw TTAVIException(TTAVIStatusCode::kTypeMismatch);
}

// A backslash goes before each quote and backslash, so a"b becomes "a\"b" and the closing quote
// stays unambiguous.
std::string QuoteKey(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

// Text is alive for null and number values too, because Destroy picks the union member to end by
// Type alone.
TCIMValue::TCIMValue() : Text(), Type(eCIMTypeNull) {}
TCIMValue::TCIMValue(const std::string& text) : Text(text), Type(eCIMTypeString) {}
TCIMValue::TCIMValue(std::string&& text) : Text(std::move(text)), Type(eCIMTypeString) {}
TCIMValue::TCIMValue(const char* text) : Text(text), Type(eCIMTypeString) {}
TCIMValue::TCIMValue(std::uint16_t number) : Text(), Number(number), Type(eCIMTypeUint16) {}
// The shared_ptr to const void still deletes a TCIMReference, as make_shared recorded the real
// type.
TCIMValue::TCIMValue(TCIMReference reference)
    : Payload(std::make_shared<const TCIMReference>(std::move(reference))), Type(eCIMTypeReference) {}

// Starts as a null value with Text alive. The checks and the allocation, which can throw, come
// before the switch to Payload.
TCIMValue::TCIMValue(const TCIMType& type, std::vector<TCIMValue> elements) : Text(), Type(eCIMTypeNull) {
    Require(type.Code == eCIMTypeStringArray);
    // A fixed length of 2 refuses three elements; 0 takes any number, none included.
    Require(type.FixedLength == 0 || type.FixedLength == elements.size());
    // Numbers, nulls and nested arrays are refused, which lets ToString read each element's Text
    // directly.
    for (const TCIMValue& element : elements)
        Require(element.Type == eCIMTypeString);
    auto payload = std::make_shared<const std::vector<TCIMValue>>(std::move(elements));
    // The old member must end before the new one is built in the same storage. Nothing from here
    // on throws, so Type cannot be left disagreeing with the live member.
    Text.~basic_string();
    new (&Payload) std::shared_ptr<const void>(std::move(payload));
    Type = eCIMTypeStringArray;
}

const std::string& TCIMValue::GetString() const {
    Require(Type == eCIMTypeString);
    return Text;
}

std::uint16_t TCIMValue::GetUint16() const {
    Require(Type == eCIMTypeUint16);
    return Number;
}

const TCIMReference& TCIMValue::GetReference() const {
    Require(Type == eCIMTypeReference);
    // Payload has lost its static type, so the check of Type is what makes this cast valid. The
    // result lives as long as some value sharing the payload.
    return *static_cast<const TCIMReference*>(Payload.get());
}

const std::vector<TCIMValue>& TCIMValue::GetElements() const {
    Require(Type == eCIMTypeStringArray);
    return *static_cast<const std::vector<TCIMValue>*>(Payload.get());
}

// Null and the empty string both give empty text; GetType tells them apart.
std::string TCIMValue::ToString() const {
    switch (Type) {
        case eCIMTypeNull:
            return std::string();
        case eCIMTypeString:
            return Text;
        case eCIMTypeUint16:
            return std::to_string(Number);
        case eCIMTypeReference:
            return GetReference().ToObjectPath();
        case eCIMTypeStringArray:
            break;
    }
    const std::vector<TCIMValue>& elements = GetElements();
    std::string text = "{";
    // Elements are neither quoted nor escaped: "a,b" and "c" print as {a,b,c}, so the text cannot
    // be split back reliably.
    for (size_t i = 0; i < elements.size(); ++i)
        text += (i ? "," : "") + elements[i].Text;
    return text + "}";
}

// Types must match first: the number 5 and the string "5" differ. Arrays compare element by
// element in order, through this operator again.
bool TCIMValue::operator==(const TCIMValue& other) const {
    if (Type != other.Type)
        return false;
    switch (Type) {
        case eCIMTypeNull:
            return true;
        case eCIMTypeString:
            return Text == other.Text;
        case eCIMTypeUint16:
            return Number == other.Number;
        case eCIMTypeReference:
            return GetReference() == other.GetReference();
        case eCIMTypeStringArray:
            return GetElements() == other.GetElements();
    }
    return false;
}

// Only the namespace's name is copied, so the reference does not keep ns alive. The map hands over
// its keys sorted; AddKeyValue appends after them.
TCIMReference::TCIMReference(const boost::shared_ptr<ICIMNamespace>& ns, const std::map<std::string, TCIMValue>& keys) {
    NamespaceName = ns->GetName(TContextMap());
    Keys.assign(keys.begin(), keys.end());
}

void TCIMReference::SetClassName(const std::string& className) {
    ClassName = className;
}

// Does not look for an existing key: one added twice stays twice, in the path as well.
void TCIMReference::AddKeyValue(const std::string& key, TCIMValue value) {
    Keys.emplace_back(key, std::move(value));
}

std::string TCIMReference::ToObjectPath() const {
    std::string path = NamespaceName + ":" + ClassName;
    for (size_t i = 0; i < Keys.size(); ++i) {
        const TCIMValue& value = Keys[i].second;
        path += (i ? "," : ".") + Keys[i].first + "=";
        // Only numbers stay bare. A key that is itself a reference has its whole path quoted and
        // the inner quotes escaped, as in Ref="ns:C.K=\"v\"".
        path += value.GetType() == eCIMTypeUint16 ? value.ToString() : QuoteKey(value.ToString());
    }
    return path;
}

// Key order counts: the same bindings added in another order make an unequal reference.
bool TCIMReference::operator==(const TCIMReference& other) const {
    return NamespaceName == other.NamespaceName && ClassName == other.ClassName && Keys == other.Keys;
}

const char* const TCIMSchemaHelper::kContextName = "TAVI:RequestingProvider";
const char* const TCIMSchemaHelper::kPluginNSPName = "plugin.nsp";

namespace {

// Each helper below fetches the whole set anew and picks one field, so a namespace without these
// objects throws from here.
TSchemaNames SchemaOf(const boost::shared_ptr<ICIMNamespace>& ns) {
    return ns->GetSchemaNames(TContextMap());
}

}  // namespace

std::string TCIMSchemaHelper::GetOperatingSystemCreationClassName(const boost::shared_ptr<ICIMNamespace>& ns) {
    return SchemaOf(ns).OperatingSystemCreationClassName;
}

std::string TCIMSchemaHelper::GetOperatingSystemName(const boost::shared_ptr<ICIMNamespace>& ns) {
    return SchemaOf(ns).OperatingSystemName;
}

std::string TCIMSchemaHelper::GetSystemCreationClassName(const boost::shared_ptr<ICIMNamespace>& ns) {
    return SchemaOf(ns).SystemCreationClassName;
}

std::string TCIMSchemaHelper::GetSystemName(const boost::shared_ptr<ICIMNamespace>& ns) {
    return SchemaOf(ns).SystemName;
}

}  // namespace NVEXOTAVI20
