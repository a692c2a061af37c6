#include "host/system/modinfo_worker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/system/services.h"
#include "host/worker/frame.h"

namespace NVEXOTAVI20 {
namespace {

using TClock = std::chrono::steady_clock;

constexpr size_t kReadChunk = 64 * 1024;
constexpr int kFailuresToGiveUp = 3;

// Milliseconds to poll until deadline; -1 for none.
int PollMs(TClock::time_point deadline) {
    if (deadline == TClock::time_point::max())
        return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60 * 60 * 1000));
}

bool WaitFor(int fd, short events, TClock::time_point deadline) {
    for (;;) {
        pollfd waited = {fd, events, 0};
        const int ready = ::poll(&waited, 1, PollMs(deadline));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR || TClock::now() >= deadline)
            return false;
    }
}

}  // namespace

TModinfoWorker::TModinfoWorker(std::string executable, std::atomic<pid_t>& group)
    : Executable(std::move(executable)), Group(group) {}

TModinfoWorker::~TModinfoWorker() {
    End();
}

int TModinfoWorker::Start(std::string& reason) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        reason = std::string("no socket: ") + std::strerror(errno);
        return -1;
    }
    Socket = TFd(pair[0]);
    TFd theirs(pair[1]);
    TLaunch launch;
    launch.Executable = Executable;
    launch.Argv = {"tavi-modinfo-worker"};
    launch.Inherited = {theirs.Get()};
    launch.MemoryLimit = kMaxCommandMemory;
    if (int err = StartChild(launch, Child, Group)) {
        reason = "cannot start " + Executable + ": " + std::strerror(err);
        Socket.Close();
        Child = TChild();
        return -1;
    }
    // It writes nothing there: a write ends it (SIGPIPE), as a broken frame would.
    Child.Out.Close();
    Child.Err.Close();
    ::fcntl(Socket.Get(), F_SETFL, ::fcntl(Socket.Get(), F_GETFL) | O_NONBLOCK);
    return 0;
}

void TModinfoWorker::End() {
    if (Child.Pid <= 0)
        return;
    Socket.Close();
    EndChild(Child);
    Group = 0;
    Child = TChild();
}

bool TModinfoWorker::Send(const std::string& path, int fd, TClock::time_point deadline) {
    const std::string request = EncodeRequest(path);
    size_t done = 0;
    while (done < request.size()) {
        if (!WaitFor(Socket.Get(), POLLOUT, deadline))
            return false;
        iovec part = {const_cast<char*>(request.data() + done), request.size() - done};
        msghdr message = {};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        char control[CMSG_SPACE(sizeof(int))] = {};
        if (done == 0) {  // the descriptor rides on the first byte
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&message);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
        }
        const ssize_t n = ::sendmsg(Socket.Get(), &message, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

TModinfoWorker::EAnswer TModinfoWorker::Ask(const std::string& path, int fd, TClock::time_point deadline,
                                            std::string& output, std::string& errors, std::string& reason) {
    output.clear();
    errors.clear();
    if (GivenUp)
        return EAnswer::CannotRead;
    if (Child.Pid <= 0 && Start(reason) != 0) {
        GivenUp = true;  // said once; the commands answer from now on
        return EAnswer::Failed;
    }
    auto fail = [&](const std::string& why) {
        reason = why;
        End();
        // A worker that fails on every question would cost a start and a
        // warning each; after a few in a row the commands answer.
        if (++FailuresInARow >= kFailuresToGiveUp) {
            GivenUp = true;
            reason += "; it failed " + std::to_string(kFailuresToGiveUp) +
                      " times in a row and is not started again for this run";
        }
        return EAnswer::Failed;
    };
    if (!Send(path, fd, deadline))
        return fail(TClock::now() >= deadline ? "it took no question in time" : "it took no question");
    TAnswerReader answer;
    char buffer[kReadChunk];
    for (;;) {
        if (!WaitFor(Socket.Get(), POLLIN, deadline))
            return fail("no answer in time");
        const ssize_t n = ::read(Socket.Get(), buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return fail("it ended without an answer");
        size_t used = 0;
        const TAnswerReader::EState state = answer.Feed(buffer, static_cast<size_t>(n), used);
        if (state == TAnswerReader::EState::Bad || (state == TAnswerReader::EState::Done && used != size_t(n)))
            return fail("its answer broke the frame");
        if (state == TAnswerReader::EState::Done)
            break;
    }
    FailuresInARow = 0;
    if (answer.Verdict() != EWorkerVerdict::Answered)
        return EAnswer::CannotRead;
    output = answer.GetOutput();
    errors = answer.GetErrors();
    return EAnswer::Answered;
}

}  // namespace NVEXOTAVI20
