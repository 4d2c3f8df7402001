#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/console/console.h"

namespace platform {

// A self-pipe beside standard input: interrupt() writes a byte that is never
// read, so every wait from then on ends at once.
struct StandardInput::State {
    int pipe[2] = {-1, -1};
};

StandardInput::StandardInput() : state_(std::make_unique<State>()) {
    if (::pipe(state_->pipe) == 0)
        for (int end : state_->pipe) ::fcntl(end, F_SETFD, FD_CLOEXEC);
}

StandardInput::~StandardInput() {
    for (int end : state_->pipe)
        if (end >= 0) ::close(end);
}

IoResult StandardInput::read(uint8_t *buffer, std::size_t capacity) {
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {state_->pipe[0], POLLIN, 0}};
        const int ready = ::poll(fds, state_->pipe[0] >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return {IoStatus::Lost, 0};
        }
        if (fds[1].revents) return {IoStatus::Interrupted, 0};
        const ssize_t got = ::read(STDIN_FILENO, buffer, capacity);
        if (got > 0) return {IoStatus::Done, static_cast<std::size_t>(got)};
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return {IoStatus::Lost, 0};
    }
}

void StandardInput::interrupt() {
    const char byte = 1;
    while (state_->pipe[1] >= 0 && ::write(state_->pipe[1], &byte, 1) < 0 && errno == EINTR) {
    }
}

} // namespace platform
