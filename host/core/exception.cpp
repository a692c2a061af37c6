/*
 * Gives each status code a readable message and carries it in the exception the host throws. The
 * constructor stores the code, translates it once and keeps the text, so what() only hands out a
 * pointer to it.
 */
#include "host/framework/exception.h"

namespace NVEXOTAVI20 {

std::string TTAVIStatusCode::TranslateStatusCode() const {
    switch (Code) {
        case kSuccess:
            return "success";
        case kFailed:
            return "operation failed";
        case kClassNotServed:
            return "class not served by this plug-in";
        case kClassNotFound:
            return "class not found in namespace";
        case kPropertyNotFound:
            return "property not found";
        case kTypeMismatch:
            return "value type mismatch";
        case kAlreadyCommitted:
            return "instance already committed";
        case kEmptyPointer:
            return "empty pointer dereferenced";
        case kNotRegistered:
            return "plug-in not registered";
        case kFileNotFound:
            return "file not found";
        case kFileUnreadable:
            return "file could not be read";
        case kRunTimeSpent:
            return "the run's time ran out";
        case kHostFailure:
            return "the host could not run a command";
        case kOutputSpent:
            return "the run's commands gave more output than the host takes";
    }
    // Reached for a code with no case above: 99, if it has none, reads "status 99".
    return "status " + std::to_string(Code);
}

// Text is built from Status, so the class must declare Status before Text: members are initialized
// in declaration order.
TTAVIException::TTAVIException(std::uint32_t code) : Status(code), Text(Status.TranslateStatusCode()) {}

// The pointer is into Text and lasts only as long as this exception object.
const char* TTAVIException::what() const noexcept {
    return Text.c_str();
}

}  // namespace NVEXOTAVI20
