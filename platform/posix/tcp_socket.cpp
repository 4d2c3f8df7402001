#include "platform/tcp_socket.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/posix/descriptor_wait.h"

namespace platform {
namespace {

std::string endpoint_text(const sockaddr_storage &address) {
    char host[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6) {
        const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
        // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) of a
        // literal + a temporary string.
        std::string text = "[";
        text += host;
        text += "]:";
        text += std::to_string(ntohs(v6.sin6_port));
        return text;
    }
    const auto &v4 = reinterpret_cast<const sockaddr_in &>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
    std::string text = host;
    text += ":";
    text += std::to_string(ntohs(v4.sin_port));
    return text;
}

class PosixTcpStream final : public TcpStream {
public:
    PosixTcpStream(int descriptor, std::string peer) : socket_(descriptor), peer_(std::move(peer)) {}

    bool valid() const { return socket_.valid(); }

    IoResult read(uint8_t *buffer, std::size_t capacity, uint32_t timeout_ms) override {
        for (;;) {
            switch (socket_.wait(false, timeout_ms)) {
            case posix::Readiness::TimedOut: return {IoStatus::TimedOut, 0};
            case posix::Readiness::Interrupted: return {IoStatus::Interrupted, 0};
            case posix::Readiness::HungUp:
            case posix::Readiness::Ready: break;
            }
            const ssize_t got = ::recv(socket_.fd(), buffer, capacity, 0);
            if (got > 0) return {IoStatus::Done, static_cast<std::size_t>(got)};
            if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            return {IoStatus::Lost, 0};  // closed by the client (0) or broken
        }
    }

    IoResult write(const uint8_t *data, std::size_t size, uint32_t timeout_ms) override {
        std::size_t written = 0;
        while (written < size) {
            // MSG_NOSIGNAL: a client gone is an error here, not SIGPIPE.
            const ssize_t put = ::send(socket_.fd(), data + written, size - written, MSG_NOSIGNAL);
            if (put > 0) {
                written += static_cast<std::size_t>(put);
                continue;
            }
            if (put < 0 && errno == EINTR) continue;
            if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return {IoStatus::Lost, written};
            switch (socket_.wait(true, timeout_ms)) {
            case posix::Readiness::TimedOut: return {IoStatus::TimedOut, written};
            case posix::Readiness::Interrupted: return {IoStatus::Interrupted, written};
            case posix::Readiness::HungUp: return {IoStatus::Lost, written};
            case posix::Readiness::Ready: break;
            }
        }
        return {IoStatus::Done, written};
    }

    void interrupt() override { socket_.interrupt(); }
    const std::string &peer() const override { return peer_; }

private:
    posix::InterruptibleDescriptor socket_;
    std::string peer_;
};

class PosixTcpListener final : public TcpListener {
public:
    PosixTcpListener(int descriptor, uint16_t port) : socket_(descriptor), port_(port) {}

    bool valid() const { return socket_.valid(); }
    uint16_t port() const override { return port_; }

    std::unique_ptr<TcpStream> accept(uint32_t timeout_ms, IoStatus &status) override {
        for (;;) {
            switch (socket_.wait(false, timeout_ms)) {
            case posix::Readiness::TimedOut: status = IoStatus::TimedOut; return nullptr;
            case posix::Readiness::Interrupted: status = IoStatus::Interrupted; return nullptr;
            case posix::Readiness::HungUp: status = IoStatus::Lost; return nullptr;
            case posix::Readiness::Ready: break;
            }
            sockaddr_storage address{};
            socklen_t length = sizeof address;
            const int client = ::accept(socket_.fd(), reinterpret_cast<sockaddr *>(&address), &length);
            if (client < 0) {
                // A client that went before it was taken, or a signal: wait again.
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED ||
                    errno == EPROTO)
                    continue;
                // Out of descriptors and the like: this client cannot be served now.
                status = IoStatus::TimedOut;
                return nullptr;
            }
            if (!posix::make_non_blocking(client)) {
                ::close(client);
                continue;
            }
            auto stream = std::make_unique<PosixTcpStream>(client, endpoint_text(address));
            if (!stream->valid()) continue;  // no self-pipe: dropped, the descriptor closed with it
            status = IoStatus::Done;
            return stream;
        }
    }

    void interrupt() override { socket_.interrupt(); }

private:
    posix::InterruptibleDescriptor socket_;
    uint16_t port_;
};

} // namespace

std::unique_ptr<TcpListener> TcpListener::open(const std::string &address, uint16_t port, std::string &error) {
    sockaddr_storage bound{};
    socklen_t length = 0;
    auto &v4 = reinterpret_cast<sockaddr_in &>(bound);
    auto &v6 = reinterpret_cast<sockaddr_in6 &>(bound);
    if (::inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        length = sizeof v4;
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        length = sizeof v6;
    } else {
        error = "not a numeric address";
        return nullptr;
    }
    const int descriptor = ::socket(bound.ss_family, SOCK_STREAM, 0);
    if (descriptor < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    const int yes = 1;
    // A restarted server takes its port back at once (connections of the
    // last run may still be closing).
    ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bound.ss_family == AF_INET6) ::setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    if (::bind(descriptor, reinterpret_cast<const sockaddr *>(&bound), length) != 0 || ::listen(descriptor, 16) != 0 ||
        !posix::make_non_blocking(descriptor)) {
        error = std::strerror(errno);
        ::close(descriptor);
        return nullptr;
    }
    sockaddr_storage actual{};
    socklen_t actual_length = sizeof actual;
    ::getsockname(descriptor, reinterpret_cast<sockaddr *>(&actual), &actual_length);
    const uint16_t actual_port = ntohs(actual.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 &>(actual).sin6_port
                                                                    : reinterpret_cast<sockaddr_in &>(actual).sin_port);
    auto listener = std::make_unique<PosixTcpListener>(descriptor, actual_port);
    if (!listener->valid()) {
        error = "cannot make the listener's wake-up pipe";
        return nullptr;
    }
    return listener;
}

} // namespace platform
