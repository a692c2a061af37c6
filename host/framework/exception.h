// The host's status codes and the one exception type every host failure
// arrives as.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "host/framework/visibility.h"

namespace NVEXOTAVI20 {

class TAVI_API TTAVIStatusCode {
public:
    enum : std::uint32_t {
        kSuccess = 0,
        kFailed = 1,
        kClassNotServed = 2,  // a plug-in was asked for a class it does not serve
        kClassNotFound = 3,   // the namespace has no such class
        kPropertyNotFound = 4,
        kTypeMismatch = 5,
        kAlreadyCommitted = 6,
        kEmptyPointer = 7,  // the assertion hook saw an empty pointer
        kNotRegistered = 8,
        kFileNotFound = 26,
        kFileUnreadable = 27,
        kRunTimeSpent = 28,  // the host's time for this run is spent: it serves no more commands
        kHostFailure = 29,   // the host could not prepare a command to run (a resource of its own failed)
        kOutputSpent = 30,   // the commands of this run have given all the output the host takes: it serves no more
    };

    explicit TTAVIStatusCode(std::uint32_t code) : Code(code) {}

    std::uint32_t GetCode() const { return Code; }
    // An English text for the code; unknown codes get a generic text with the number.
    std::string TranslateStatusCode() const;

private:
    std::uint32_t Code;
};

class TAVI_API TTAVIException : public std::exception {
public:
    explicit TTAVIException(std::uint32_t code);

    const TTAVIStatusCode& GetStatusCode() const { return Status; }
    // The text of GetStatusCode().TranslateStatusCode().
    const char* what() const noexcept override;

private:
    TTAVIStatusCode Status;
    std::string Text;
};

}  // namespace NVEXOTAVI20
