// What passes between tavi-host and its modinfo worker: an answer stream
// read in chunks of the input's choosing gives the same answer as one read
// whole, never more than its caps; and the worker's layout of any fields
// starts with the file's name and holds every field's value.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "host/worker/frame.h"
#include "host/worker/layout.h"

using namespace NVEXOTAVI20;

namespace {

struct TRead {
    TAnswerReader::EState State = TAnswerReader::EState::NeedMore;
    size_t Used = 0;
    EWorkerVerdict Verdict = EWorkerVerdict::CannotRead;
    std::string Output, Errors;
};

// Feeds stream in chunks whose sizes come from sizes (byte by byte, cycling).
TRead ReadInChunks(const std::string& stream, const std::string& sizes) {
    TAnswerReader reader;
    TRead read;
    for (size_t at = 0, i = 0; at < stream.size() && read.State == TAnswerReader::EState::NeedMore; ++i) {
        const size_t chunk = std::min<size_t>(
            stream.size() - at, sizes.empty() ? stream.size() : 1 + std::uint8_t(sizes[i % sizes.size()]));
        size_t used = 0;
        read.State = reader.Feed(stream.data() + at, chunk, used);
        FUZZ_CHECK(used <= chunk);
        at += used;
        read.Used = at;
        if (used < chunk)
            FUZZ_CHECK(read.State != TAnswerReader::EState::NeedMore);
    }
    if (read.State == TAnswerReader::EState::Done) {
        read.Verdict = reader.Verdict();
        read.Output = reader.GetOutput();
        read.Errors = reader.GetErrors();
        FUZZ_CHECK(read.Output.size() <= kMaxWorkerOutput && read.Errors.size() <= kMaxWorkerErrors);
    }
    return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string stream = input.substr(0, split);
    const std::string sizes = split == std::string::npos ? std::string() : input.substr(split + 1);
    const TRead whole = ReadInChunks(stream, std::string());
    const TRead chunked = ReadInChunks(stream, sizes);
    FUZZ_CHECK(whole.State == chunked.State && whole.Used == chunked.Used);
    FUZZ_CHECK(whole.Output == chunked.Output && whole.Errors == chunked.Errors);
    // What was taken is exactly the frame of what was read.
    if (whole.State == TAnswerReader::EState::Done)
        FUZZ_CHECK(stream.substr(0, whole.Used) == EncodeAnswer(whole.Verdict, whole.Output, whole.Errors));

    // The same bytes as fields: key and value in turn, split at line feeds.
    TModinfoFields fields;
    size_t at = 0;
    while (at < input.size()) {
        size_t keyEnd = std::min(input.find('\n', at), input.size());
        size_t valueEnd = std::min(input.find('\n', keyEnd + 1), input.size());
        fields.emplace_back(input.substr(at, keyEnd - at),
                            keyEnd < input.size() ? input.substr(keyEnd + 1, valueEnd - keyEnd - 1) : "");
        at = valueEnd + 1;
    }
    std::string output, errors;
    LayOutModinfo("/m/x.ko", fields, output, errors);
    FUZZ_CHECK(output.compare(0, 24, "filename:       /m/x.ko\n") == 0);
    for (const auto& field : fields)
        if (field.first != "parm" && field.first != "parmtype")
            FUZZ_CHECK(output.find(field.first + ":") != std::string::npos &&
                       output.find(field.second) != std::string::npos);
    return 0;
}
