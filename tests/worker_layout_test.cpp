// The bytes the modinfo worker prints for a module's fields, as modinfo lays
// them out; checked against modinfo itself on real trees by the real-tree
// tests, and here at the edges.
#include <gtest/gtest.h>

#include "host/worker/frame.h"
#include "host/worker/layout.h"

using namespace NVEXOTAVI20;

namespace {

// Checks two separate parts of the worker's output. LayOutModinfo turns a list of fields into
// modinfo's text and its error lines. EncodeAnswer packs a verdict and both texts into one frame,
// which TAnswerReader takes apart again from pieces of any size. The first test compares whole
// texts, so blanks and line order count; the second also checks how many bytes the reader takes.
TEST(ModinfoLayout, KeysPadToSixteenColumnsAndParametersComeLastNewestFirst) {
    // "license:" is 8 characters and gets 8 blanks; a key of 15 fills the 16 columns with its
    // colon and gets none; one of 17 gets 2. Parameters are gathered by name and printed after all
    // other fields, in reverse order of first mention: a, b, c come out as c, b, a.
    const struct {
        const char* why;
        TModinfoFields fields;
        const char* output;  // after the filename line
        const char* errors;
    } cases[] = {
        {"no field", {}, "", ""},
        {"a short key", {{"license", "GPL"}}, "license:        GPL\n", ""},
        {"a key of 15 characters", {{"abcdefghijklmno", "x"}}, "abcdefghijklmno:x\n", ""},
        {"a longer key: as many blanks as it is longer than 15",
         {{"abcdefghijklmnopq", "x"}},
         "abcdefghijklmnopq:  x\n",
         ""},
        {"a value over lines, as the library gives it",
         {{"signature", "AB:\n\t\tCD"}},
         "signature:      AB:\n\t\tCD\n",
         ""},
        {"description and type of one parameter, in either order",
         {{"parmtype", "debug:int"}, {"author", "A"}, {"parm", "debug:Debug level"}},
         "author:         A\nparm:           debug:Debug level (int)\n",
         ""},
        {"the parameter named first is printed last",
         {{"parm", "a:first"}, {"parm", "b:second"}, {"parmtype", "c:bool"}},
         "parm:           c:bool\nparm:           b:second\nparm:           a:first\n",
         ""},
        {"the last description of a name wins", {{"parm", "a:old"}, {"parm", "a:new"}}, "parm:           a:new\n", ""},
        {"a colon in the description", {{"parm", "a:x:y"}}, "parm:           a:x:y\n", ""},
        {"no colon: an error, no line",
         {{"parm", "broken"}, {"license", "GPL"}},
         "license:        GPL\n",
         "modinfo: ERROR: Found invalid \"parm=broken\": missing ':'\n"},
        {"an empty value", {{"version", ""}}, "version:        \n", ""},
    };
    for (const auto& c : cases) {
        // Fresh strings for each case, so that the comparison sees only what this call wrote.
        std::string output, errors;
        LayOutModinfo("/m/x.ko", c.fields, output, errors);
        EXPECT_EQ(std::string("filename:       /m/x.ko\n") + c.output, output) << c.why;
        EXPECT_EQ(c.errors, errors) << c.why;
    }
}

// The host reads answers byte by byte or all at once alike, and refuses
// any that would take more than its caps.
TEST(WorkerFrame, AnswersReadInAnyChunksAndBrokenFramesAreRefused) {
    const std::string answer = EncodeAnswer(EWorkerVerdict::Answered, "filename: x\n", "warn\n");
    // One byte at a time splits every part of the frame, five leaves the cuts at odd places, and
    // the full size delivers it in one call.
    for (size_t chunk : {size_t(1), size_t(5), answer.size()}) {
        // A reader keeps its progress between calls to Feed, so each chunk size needs a new one.
        TAnswerReader reader;
        TAnswerReader::EState state = TAnswerReader::EState::NeedMore;
        for (size_t at = 0; at < answer.size(); at += chunk) {
            size_t used = 0;
            state = reader.Feed(answer.data() + at, std::min(chunk, answer.size() - at), used);
            EXPECT_EQ(std::min(chunk, answer.size() - at), used);
        }
        ASSERT_EQ(TAnswerReader::EState::Done, state) << chunk;
        EXPECT_EQ("filename: x\n", reader.GetOutput());
        EXPECT_EQ("warn\n", reader.GetErrors());
    }
    std::string tooLong;
    AppendWord(tooLong, 0);
    // The announced output is one byte over the cap and no text follows, so the reader has to
    // refuse on the length alone, without waiting for the bytes.
    AppendWord(tooLong, static_cast<std::uint32_t>(kMaxWorkerOutput + 1));
    AppendWord(tooLong, 0);
    std::string badVerdict = EncodeAnswer(EWorkerVerdict::Answered, "", "");
    // The verdict comes first in the frame; 7 is a value the reader must refuse even though the
    // rest of the frame is well formed.
    badVerdict[0] = 7;
    for (const std::string& frame : {tooLong, badVerdict}) {
        TAnswerReader reader;
        size_t used = 0;
        EXPECT_EQ(TAnswerReader::EState::Bad, reader.Feed(frame.data(), frame.size(), used));
    }
    // Bytes past the answer are not taken.
    const std::string two = answer + answer;
    TAnswerReader reader;
    size_t used = 0;
    EXPECT_EQ(TAnswerReader::EState::Done, reader.Feed(two.data(), two.size(), used));
    // The count tells the caller where the next answer begins: here the second copy is left wholly
    // unread.
    EXPECT_EQ(answer.size(), used);
}

}  // namespace
