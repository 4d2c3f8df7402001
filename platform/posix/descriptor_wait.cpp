#include "platform/posix/descriptor_wait.h"

#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/io_result.h"

namespace platform::posix {

InterruptibleDescriptor::InterruptibleDescriptor(int descriptor) : descriptor_(descriptor) {
    if (::pipe(pipe_) != 0 || !make_non_blocking(pipe_[0]) || !make_non_blocking(pipe_[1])) {
        for (int &end : pipe_) {
            if (end >= 0) ::close(end);
            end = -1;
        }
    }
}

InterruptibleDescriptor::~InterruptibleDescriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
    for (int end : pipe_)
        if (end >= 0) ::close(end);
}

void InterruptibleDescriptor::interrupt() {
    // The byte is never read: the pipe stays readable, so every wait ends.
    const char byte = 1;
    while (::write(pipe_[1], &byte, 1) < 0 && errno == EINTR) {
    }
}

Readiness InterruptibleDescriptor::wait(bool for_writing, uint32_t timeout_ms) {
    const short events = for_writing ? POLLOUT : POLLIN;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int wait_ms = -1;
        if (timeout_ms != kWaitForever) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait_ms = left > 0 ? static_cast<int>(left) : 0;
        }
        pollfd fds[2] = {{descriptor_, events, 0}, {pipe_[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Readiness::HungUp;
        }
        if (fds[1].revents) return Readiness::Interrupted;
        if (ready == 0) return Readiness::TimedOut;
        if (fds[0].revents & events) return Readiness::Ready;
        // POLLHUP, POLLERR or POLLNVAL without the event asked for.
        return Readiness::HungUp;
    }
}

bool make_non_blocking(int descriptor) {
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) < 0) return false;
    const int fd_flags = ::fcntl(descriptor, F_GETFD);
    return fd_flags >= 0 && ::fcntl(descriptor, F_SETFD, fd_flags | FD_CLOEXEC) >= 0;
}

} // namespace platform::posix
