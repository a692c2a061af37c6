#include "host/system/modinfo_worker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/system/services.h"
#include "host/worker/frame.h"

namespace NVEXOTAVI20 {
namespace {

constexpr size_t kReadChunk = 64 * 1024;
constexpr int kFailuresToGiveUp = 3;
// Descriptors left to the host's reads and the commands, whatever the
// workers take: each holds the socket and the pidfd for the run, and one
// module file for each question on its way, which counts against the limit
// until the worker has it, in flight on the socket too.
constexpr rlim_t kDescriptorsKept = 64;
constexpr rlim_t kDescriptorsAWorker = 2 + TModinfoWorkers::kQuestionsAhead;

using TClock = TModinfoWorkers::TClock;

// Milliseconds to poll until deadline, at most an hour.
int PollMs(TClock::time_point deadline) {
    if (deadline == TClock::time_point::max())
        return 60 * 60 * 1000;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60 * 60 * 1000));
}

}  // namespace

struct TModinfoWorkers::TWorker {
    struct TRequest {
        std::size_t Index;
        unsigned Generation;
        std::string Bytes;
        TFd File;  // rides on the first byte
        std::size_t Sent = 0;
    };
    struct TAsked {
        std::size_t Index;
        unsigned Generation;
    };

    explicit TWorker(std::atomic<pid_t>& group) : Group(group) {}
    bool Running() const { return Child.Pid > 0; }
    std::size_t Load() const { return Outgoing.size() + InFlight.size(); }
    bool Holds(std::size_t index) const {
        return std::any_of(InFlight.begin(), InFlight.end(), [&](const TAsked& a) { return a.Index == index; }) ||
               std::any_of(Outgoing.begin(), Outgoing.end(), [&](const TRequest& r) { return r.Index == index; });
    }

    std::atomic<pid_t>& Group;
    TChild Child;
    TFd Socket;
    std::deque<TRequest> Outgoing;  // not yet whole on the socket, in order
    std::deque<TAsked> InFlight;    // sent whole, answered in this order
    TAnswerReader Reader;           // of InFlight.front()'s answer
    TClock::time_point Since;       // when it began on InFlight.front()
    TAsked LastAnswered = {TModinfoWorkers::kNone, 0};
    int FailuresInARow = 0;
    bool GivenUp = false;
};

TModinfoWorkers::TModinfoWorkers(std::string executable, unsigned count, std::atomic<pid_t>* groups, TPrepare prepare)
    : Executable(std::move(executable)), Prepare(std::move(prepare)) {
    count = std::clamp(count, 1u, kMaxWorkers);
    rlimit files;
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        const rlim_t room =
            files.rlim_cur > kDescriptorsKept ? (files.rlim_cur - kDescriptorsKept) / kDescriptorsAWorker : 1;
        count = static_cast<unsigned>(std::clamp<rlim_t>(room, 1, count));
    }
    for (unsigned i = 0; i < count; ++i)
        Workers.emplace_back(new TWorker(groups[i]));
}

TModinfoWorkers::~TModinfoWorkers() {
    for (auto& worker : Workers) {
        if (!worker->Running())
            continue;
        worker->Socket.Close();
        EndChild(worker->Child, worker->Group);
    }
}

void TModinfoWorkers::Expect(std::vector<std::string> paths) {
    Expected = std::move(paths);
    States.assign(Expected.size(), EState::Waiting);
    Results.clear();
    AheadBytes = 0;
    Cursor = NextToSend = 0;
    ++Generation;  // what is on its way for the earlier ones is dropped
}

std::vector<pid_t> TModinfoWorkers::Pids() const {
    std::vector<pid_t> pids;
    for (const auto& worker : Workers)
        if (worker->Running())
            pids.push_back(worker->Child.Pid);
    return pids;
}

bool TModinfoWorkers::Live() const {
    return !CannotStart &&
           std::any_of(Workers.begin(), Workers.end(), [](const auto& worker) { return !worker->GivenUp; });
}

bool TModinfoWorkers::Start(TWorker& worker, std::string& reason) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        reason = std::string("no socket: ") + std::strerror(errno);
        return false;
    }
    worker.Socket = TFd(pair[0]);
    TFd theirs(pair[1]);
    TLaunch launch;
    launch.Executable = Executable;
    launch.Argv = {"tavi-modinfo-worker"};
    launch.Inherited = {theirs.Get()};
    launch.MemoryLimit = kMaxCommandMemory;
    if (int err = StartChild(launch, worker.Child, worker.Group)) {
        reason = "cannot start " + Executable + ": " + std::strerror(err);
        worker.Socket.Close();
        worker.Child = TChild();
        return false;
    }
    // It writes nothing there: a write ends it (SIGPIPE), as a broken frame would.
    worker.Child.Out.Close();
    worker.Child.Err.Close();
    ::fcntl(worker.Socket.Get(), F_SETFL, ::fcntl(worker.Socket.Get(), F_GETFL) | O_NONBLOCK);
    worker.Reader = TAnswerReader();
    return true;
}

void TModinfoWorkers::Finish(std::size_t index, TResult result) {
    States[index] = EState::Done;
    if (index < Cursor && index != Head)
        return;  // the plug-in went past it
    AheadBytes += result.Output.size() + result.Errors.size();
    Results[index] = std::move(result);
}

void TModinfoWorkers::Fail(TWorker& worker, const std::string& why) {
    std::string reason = why;
    // A worker that fails on every question would cost a start and a warning
    // each; after a few in a row the commands answer.
    if (++worker.FailuresInARow >= kFailuresToGiveUp) {
        worker.GivenUp = true;
        reason += "; it failed " + std::to_string(kFailuresToGiveUp) +
                  " times in a row and is not started again for this run";
    }
    // The question it was on is the one that failed it; the others it held
    // were no fault of theirs and are asked again.
    bool blamed = false;
    auto settle = [&](std::size_t index, unsigned generation) {
        if (generation != Generation)
            return;
        if (!blamed) {
            blamed = true;
            TResult result;
            result.Reason = reason;
            Finish(index, std::move(result));
        } else {
            States[index] = EState::Waiting;
            NextToSend = std::min(NextToSend, index);
        }
    };
    for (const TWorker::TAsked& asked : worker.InFlight)
        settle(asked.Index, asked.Generation);
    for (const TWorker::TRequest& request : worker.Outgoing)
        settle(request.Index, request.Generation);
    worker.InFlight.clear();
    worker.Outgoing.clear();
    if (worker.Running()) {
        worker.Socket.Close();
        EndChild(worker.Child, worker.Group);
        worker.Child = TChild();
    }
}

bool TModinfoWorkers::Send(std::size_t index) {
    TWorker* best = nullptr;
    for (auto& worker : Workers)
        if (!worker->GivenUp && worker->Load() < kQuestionsAhead && (!best || worker->Load() < best->Load()))
            best = worker.get();
    if (!best)
        return false;
    TResult result;
    TFd file;
    std::string shown;
    if (!Prepare(Expected[index], shown, file)) {
        result.Answer = EAnswer::CannotRead;
        Finish(index, std::move(result));
        return true;
    }
    if (!best->Running() && !Start(*best, result.Reason)) {
        // Short of descriptors or processes for one more: the run goes on
        // with the workers it has, and the commands keep what they need.
        const bool others = std::any_of(Workers.begin(), Workers.end(),
                                        [&](const auto& worker) { return worker->Running() && !worker->GivenUp; });
        best->GivenUp = true;
        if (others)
            return Send(index);
        CannotStart = true;  // said once, for this question; the commands answer from now on
        Finish(index, std::move(result));
        return false;
    }
    best->Outgoing.push_back({index, Generation, EncodeRequest(shown), std::move(file)});
    States[index] = EState::Sent;
    Write(*best);
    return true;
}

void TModinfoWorkers::Dispatch(TClock::time_point deadline) {
    if (TClock::now() >= deadline || !Live())
        return;
    if (Head != kNone && States[Head] == EState::Waiting && !Send(Head))
        return;
    const std::size_t window = Workers.size() * kQuestionsAhead;
    NextToSend = std::max(NextToSend, Cursor);
    while (NextToSend < Expected.size() && NextToSend < Cursor + window && AheadBytes < kMaxAheadBytes && Live()) {
        if (States[NextToSend] == EState::Waiting && !Send(NextToSend))
            return;
        ++NextToSend;
    }
}

void TModinfoWorkers::Write(TWorker& worker) {
    while (!worker.Outgoing.empty()) {
        TWorker::TRequest& request = worker.Outgoing.front();
        iovec part = {&request.Bytes[request.Sent], request.Bytes.size() - request.Sent};
        msghdr message = {};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        char control[CMSG_SPACE(sizeof(int))] = {};
        if (request.Sent == 0) {  // the descriptor rides on the first byte
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&message);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            const int fd = request.File.Get();
            std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
        }
        const ssize_t n = ::sendmsg(worker.Socket.Get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0)
            return Fail(worker, "it took no question");
        request.Sent += static_cast<std::size_t>(n);
        if (request.Sent < request.Bytes.size())
            continue;
        if (worker.InFlight.empty())
            worker.Since = TClock::now();
        worker.InFlight.push_back({request.Index, request.Generation});
        worker.Outgoing.pop_front();  // and the file with it: the worker has its own
    }
}

void TModinfoWorkers::Read(TWorker& worker) {
    char buffer[kReadChunk];
    for (;;) {
        const ssize_t n = ::read(worker.Socket.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0)
            return Fail(worker, "it ended without an answer");
        for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
            if (worker.InFlight.empty()) {
                // Bytes for no question: the answer they follow is not
                // trusted either, where the plug-in has not had it yet.
                const TWorker::TAsked last = worker.LastAnswered;
                auto result = last.Generation == Generation ? Results.find(last.Index) : Results.end();
                if (result != Results.end()) {
                    AheadBytes -= result->second.Output.size() + result->second.Errors.size();
                    result->second = TResult{EAnswer::Failed, "", "", ""};
                    worker.InFlight.push_back(last);
                }
                return Fail(worker, "its answer broke the frame");
            }
            std::size_t used = 0;
            const TAnswerReader::EState state = worker.Reader.Feed(buffer + at, static_cast<std::size_t>(n) - at, used);
            at += used;
            if (state == TAnswerReader::EState::Bad)
                return Fail(worker, "its answer broke the frame");
            if (state != TAnswerReader::EState::Done)
                continue;
            const TWorker::TAsked asked = worker.InFlight.front();
            worker.InFlight.pop_front();
            worker.LastAnswered = asked;
            worker.FailuresInARow = 0;
            worker.Since = TClock::now();
            if (asked.Generation == Generation) {
                TResult result;
                result.Answer =
                    worker.Reader.Verdict() == EWorkerVerdict::Answered ? EAnswer::Answered : EAnswer::CannotRead;
                if (result.Answer == EAnswer::Answered) {
                    result.Output = worker.Reader.GetOutput();
                    result.Errors = worker.Reader.GetErrors();
                }
                Finish(asked.Index, std::move(result));
            }
            worker.Reader = TAnswerReader();
        }
    }
}

void TModinfoWorkers::Pump(TClock::time_point deadline) {
    std::vector<pollfd> polled;
    std::vector<TWorker*> of;
    TClock::time_point until = deadline;
    for (auto& worker : Workers) {
        if (!worker->Running() || worker->Load() == 0)
            continue;
        // Past the bound of kept answers, only the worker that holds the one
        // asked for is read; the others wait, and so does their output. The
        // wait is ours, not theirs: their time starts anew.
        const bool read =
            !worker->InFlight.empty() && (AheadBytes < kMaxAheadBytes || (Head != kNone && worker->Holds(Head)));
        if (!read)
            worker->Since = TClock::now();
        const short events = static_cast<short>((read ? POLLIN : 0) | (worker->Outgoing.empty() ? 0 : POLLOUT));
        polled.push_back({worker->Socket.Get(), events, 0});
        of.push_back(worker.get());
        if (!worker->InFlight.empty())
            until = std::min(until, worker->Since + kAnswerBound);
    }
    if (polled.empty())
        return;
    if (::poll(polled.data(), polled.size(), PollMs(until)) < 0 && errno != EINTR)
        return;
    for (std::size_t i = 0; i < polled.size(); ++i) {
        TWorker& worker = *of[i];
        if (polled[i].revents & (POLLIN | POLLHUP | POLLERR))
            Read(worker);
        if (worker.Running() && (polled[i].revents & POLLOUT))
            Write(worker);
    }
    const TClock::time_point now = TClock::now();
    for (auto& worker : Workers)
        if (worker->Running() && !worker->InFlight.empty() && now >= worker->Since + kAnswerBound)
            Fail(*worker, "no answer in time");
}

std::size_t TModinfoWorkers::Locate(const std::string& path) {
    const std::size_t window = Workers.size() * kQuestionsAhead;
    for (std::size_t i = Cursor; i < Expected.size() && i <= Cursor + window; ++i) {
        if (Expected[i] != path)
            continue;
        for (std::size_t skipped = Cursor; skipped < i; ++skipped) {
            auto result = Results.find(skipped);
            if (result != Results.end()) {
                AheadBytes -= result->second.Output.size() + result->second.Errors.size();
                Results.erase(result);
            }
        }
        Cursor = i;
        return i;
    }
    if (Cursor > 0 && !Expected.empty() && Expected[0] == path) {
        // The plug-in starts over (a table collected anew): nothing on its
        // way from before is given to anything.
        ++Generation;
        std::fill(States.begin(), States.end(), EState::Waiting);
        Results.clear();
        AheadBytes = 0;
        Cursor = NextToSend = 0;
        return 0;
    }
    Expected.push_back(path);
    States.push_back(EState::Waiting);
    return Expected.size() - 1;
}

TModinfoWorkers::EAnswer TModinfoWorkers::Ask(const std::string& path, TClock::time_point deadline, std::string& output,
                                              std::string& errors, std::string& reason) {
    output.clear();
    errors.clear();
    Head = Locate(path);
    // Asked before, its answer given: asked anew.
    if (States[Head] == EState::Done && !Results.count(Head))
        States[Head] = EState::Waiting;
    while (States[Head] != EState::Done) {
        Dispatch(deadline);
        if (States[Head] == EState::Done)
            break;
        if (States[Head] == EState::Waiting && !Live())
            break;  // no worker is left to ask: modinfo answers
        if (TClock::now() >= deadline) {
            for (auto& worker : Workers)
                if (worker->Holds(Head))
                    Fail(*worker, "no answer in time");
            if (States[Head] != EState::Done)
                Finish(Head, TResult{EAnswer::Failed, "", "", "no answer in time"});
            break;
        }
        Pump(deadline);
    }
    const std::size_t asked = Head;
    Head = kNone;
    if (asked == Cursor)
        ++Cursor;
    auto found = Results.find(asked);
    if (found == Results.end())
        return EAnswer::CannotRead;
    TResult result = std::move(found->second);
    Results.erase(found);
    AheadBytes -= result.Output.size() + result.Errors.size();
    output = std::move(result.Output);
    errors = std::move(result.Errors);
    reason = std::move(result.Reason);
    // Sent on before the plug-in goes on with this one's answer.
    Dispatch(deadline);
    return result.Answer;
}

}  // namespace NVEXOTAVI20
