// The host's side of its modinfo workers (tavi-modinfo-worker): a few
// processes for the run, started on the first question, answering
// `modinfo PATH` for module files the host has opened. The questions the
// plug-in is expected to ask next are sent ahead, spread over the workers,
// and each answer is handed over when that very path is asked, in the
// plug-in's order. Internal to the host library.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/system/fd.h"
#include "host/system/spawn.h"

namespace NVEXOTAVI20 {

class TModinfoWorkers {
public:
    using TClock = std::chrono::steady_clock;

    enum class EAnswer {
        Answered,    // output and errors are modinfo's for the file, which modinfo reads
        CannotRead,  // no worker reads it, or the worker read nothing of use: modinfo says what it says
        Failed,      // its worker could not start, died, hung or broke the frame on it; it is ended
    };

    // The most workers a run has, and the questions sent ahead to each.
    static constexpr unsigned kMaxWorkers = 64;
    static constexpr unsigned kQuestionsAhead = 8;
    // Past this a worker is taken for hung on the question it works on (one
    // module takes milliseconds, the largest compressed one well under a
    // second), and that module is asked of the command.
    static constexpr auto kAnswerBound = std::chrono::seconds(10);
    // The most of answers kept ahead of the plug-in; past it, workers that do
    // not hold the answer asked for are not read until it shrinks.
    static constexpr std::size_t kMaxAheadBytes = std::size_t(32) << 20;

    // What a question needs: the file, opened, and the path to show for it
    // (what modinfo would name it). False: no worker is asked about path.
    using TPrepare = std::function<bool(const std::string& path, std::string& shown, TFd& file)>;

    // count workers (1 to kMaxWorkers) of executable; groups[i] is kept up to
    // date with worker i's process group (0 when none), for a signal handler.
    TModinfoWorkers(std::string executable, unsigned count, std::atomic<pid_t>* groups, TPrepare prepare);
    // Ends every worker that runs.
    ~TModinfoWorkers();
    TModinfoWorkers(const TModinfoWorkers&) = delete;
    TModinfoWorkers& operator=(const TModinfoWorkers&) = delete;

    // The paths the plug-in is expected to ask about next, in its order. Once
    // the first of them is asked, the rest are sent ahead; a path asked out of
    // that order drops what was answered ahead of it, and nothing answered for
    // one path is ever given for another.
    void Expect(std::vector<std::string> paths);

    // The answer for path, waiting at most until deadline (then Failed, and
    // nothing more is sent ahead). A worker that failed is started anew for
    // the next question; one that cannot be started (no socket, no
    // executable), or that failed three times in a row, is not tried again,
    // and when none is left every question gets CannotRead. reason says why,
    // for Failed.
    EAnswer Ask(const std::string& path, TClock::time_point deadline, std::string& output, std::string& errors,
                std::string& reason);

    // The running workers' pids: children of the host's that are no command's.
    std::vector<pid_t> Pids() const;

private:
    struct TWorker;
    // What became of one expected question.
    struct TResult {
        EAnswer Answer = EAnswer::Failed;
        std::string Output, Errors, Reason;
    };
    enum class EState : unsigned char { Waiting, Sent, Done };

    bool Start(TWorker& worker, std::string& reason);
    void Fail(TWorker& worker, const std::string& why);
    void Finish(std::size_t index, TResult result);
    // Sends index's question to the least busy worker that can take one;
    // false when none can now.
    bool Send(std::size_t index);
    // Sends the head's question, then questions ahead from the cursor on, as
    // far as the window allows; nothing once deadline has passed.
    void Dispatch(TClock::time_point deadline);
    // One round of waiting on the workers, until something happens or deadline.
    void Pump(TClock::time_point deadline);
    void Read(TWorker& worker);
    void Write(TWorker& worker);
    // Where path's question is: the cursor, a later place, an earlier one
    // (the plug-in starts over: what was ahead is dropped), or a place of its
    // own at the end for a path not expected.
    std::size_t Locate(const std::string& path);
    bool Live() const;

    std::string Executable;
    TPrepare Prepare;
    std::vector<std::unique_ptr<TWorker>> Workers;
    bool CannotStart = false;

    std::vector<std::string> Expected;
    std::vector<EState> States;
    std::unordered_map<std::size_t, TResult> Results;  // done, not yet asked for
    std::size_t AheadBytes = 0;
    std::size_t Cursor = 0;      // the next question the plug-in is expected to ask
    std::size_t NextToSend = 0;  // no question before it waits to be sent
    std::size_t Head = kNone;    // the question being asked now
    unsigned Generation = 0;     // answers of an earlier one are dropped
    static constexpr std::size_t kNone = ~std::size_t(0);
};

}  // namespace NVEXOTAVI20
