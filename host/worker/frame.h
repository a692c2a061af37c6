// What goes between the host and its modinfo worker: every request and
// every answer carries its lengths up front, so no byte of a module file can
// end one message and start another. Shared by both sides; pure, so that a
// fuzzer reads answers as the host does.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace NVEXOTAVI20 {

// A request: the path to show as the file's name, its length first; the
// file itself travels as a descriptor (SCM_RIGHTS) on the request's first
// byte.
constexpr std::size_t kMaxWorkerPath = 4096;
// An answer's parts: the bytes modinfo would print on standard output (the
// cap of any command's output) and on standard error.
constexpr std::size_t kMaxWorkerOutput = std::size_t(16) << 20;
constexpr std::size_t kMaxWorkerErrors = 64 * 1024;

enum class EWorkerVerdict : std::uint32_t {
    Answered = 0,    // the output is modinfo's, and modinfo would succeed
    CannotRead = 1,  // the worker has no answer: ask the command
};

inline void AppendWord(std::string& frame, std::uint32_t word) {
    for (int shift = 0; shift < 32; shift += 8)
        frame += static_cast<char>((word >> shift) & 0xFF);
}

inline std::uint32_t ReadWord(const char* bytes) {
    std::uint32_t word = 0;
    for (int i = 3; i >= 0; --i)
        word = (word << 8) | static_cast<unsigned char>(bytes[i]);
    return word;
}

inline std::string EncodeRequest(const std::string& path) {
    std::string frame;
    AppendWord(frame, static_cast<std::uint32_t>(path.size()));
    return frame + path;
}

inline std::string EncodeAnswer(EWorkerVerdict verdict, const std::string& output, const std::string& errors) {
    std::string frame;
    AppendWord(frame, static_cast<std::uint32_t>(verdict));
    AppendWord(frame, static_cast<std::uint32_t>(output.size()));
    AppendWord(frame, static_cast<std::uint32_t>(errors.size()));
    return frame + output + errors;
}

// Reads one answer from the bytes as they arrive, refusing any that breaks
// the frame: an unknown verdict, or a part longer than its cap.
class TAnswerReader {
public:
    enum class EState { NeedMore, Done, Bad };

    // Takes bytes of the stream; what is past the answer's end is not
    // taken, and used tells how many were. Once Done or Bad, takes none.
    EState Feed(const char* bytes, std::size_t size, std::size_t& used) {
        used = 0;
        while (State == EState::NeedMore && used < size) {
            if (Header.size() < kHeader) {
                const std::size_t take = std::min(kHeader - Header.size(), size - used);
                Header.append(bytes + used, take);
                used += take;
                if (Header.size() == kHeader && !Check())
                    return State = EState::Bad;
            } else {
                std::string& part = Output.size() < OutputSize ? Output : Errors;
                const std::size_t want = (&part == &Output ? OutputSize : ErrorsSize) - part.size();
                const std::size_t take = std::min(want, size - used);
                part.append(bytes + used, take);
                used += take;
            }
            if (Header.size() == kHeader && Output.size() == OutputSize && Errors.size() == ErrorsSize)
                State = EState::Done;
        }
        return State;
    }

    EWorkerVerdict Verdict() const { return static_cast<EWorkerVerdict>(ReadWord(Header.data())); }
    const std::string& GetOutput() const { return Output; }
    const std::string& GetErrors() const { return Errors; }

private:
    static constexpr std::size_t kHeader = 12;

    bool Check() {
        const std::uint32_t verdict = ReadWord(Header.data());
        OutputSize = ReadWord(Header.data() + 4);
        ErrorsSize = ReadWord(Header.data() + 8);
        if (verdict > static_cast<std::uint32_t>(EWorkerVerdict::CannotRead) || OutputSize > kMaxWorkerOutput ||
            ErrorsSize > kMaxWorkerErrors)
            return false;
        Output.reserve(OutputSize);
        Errors.reserve(ErrorsSize);
        return true;
    }

    EState State = EState::NeedMore;
    std::string Header, Output, Errors;
    std::size_t OutputSize = 0, ErrorsSize = 0;
};

}  // namespace NVEXOTAVI20
