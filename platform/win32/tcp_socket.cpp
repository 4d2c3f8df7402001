// Winsock sockets, non-blocking, waited on with select(). Each socket has a
// wake-up socket beside it (UDP on the loopback interface): interrupt() sends
// it a datagram that is never read, so every wait from then on ends at once,
// as the self-pipe does on POSIX.
#include "platform/tcp_socket.h"

#include <atomic>
#include <mutex>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace platform {
namespace {

enum class Readiness { Ready, TimedOut, Interrupted, Failed };

bool start_winsock(std::string &error) {
    static std::once_flag once;
    static int result = 0;
    std::call_once(once, [] {
        WSADATA data;
        result = WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (result != 0) {
        error = "Winsock cannot start: ";
        error += std::to_string(result);
    }
    return result == 0;
}

std::string socket_error_text(int code) {
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    if (message.empty()) {
        message = "socket error ";
        message += std::to_string(code);
    }
    return message;
}

bool set_non_blocking(SOCKET s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

// A socket and its wake-up socket; owns and closes both.
class WakeableSocket {
public:
    explicit WakeableSocket(SOCKET s) : socket_(s) {
        waker_ = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (waker_ == INVALID_SOCKET) return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        if (::bind(waker_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::getsockname(waker_, reinterpret_cast<sockaddr *>(&waker_address_), &length) != 0) {
            closesocket(waker_);
            waker_ = INVALID_SOCKET;
        }
    }
    ~WakeableSocket() {
        if (socket_ != INVALID_SOCKET) closesocket(socket_);
        if (waker_ != INVALID_SOCKET) closesocket(waker_);
    }
    WakeableSocket(const WakeableSocket &) = delete;
    WakeableSocket &operator=(const WakeableSocket &) = delete;

    bool valid() const { return waker_ != INVALID_SOCKET; }
    SOCKET get() const { return socket_; }

    Readiness wait(bool for_writing, uint32_t timeout_ms) {
        if (interrupted_.load()) return Readiness::Interrupted;
        fd_set readable, writable, failed;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(waker_, &readable);
        FD_SET(socket_, for_writing ? &writable : &readable);
        FD_SET(socket_, &failed);
        timeval limit{static_cast<long>(timeout_ms / 1000), static_cast<long>((timeout_ms % 1000) * 1000)};
        const int ready = ::select(0, &readable, &writable, &failed, timeout_ms == kWaitForever ? nullptr : &limit);
        if (ready == SOCKET_ERROR) return Readiness::Failed;
        if (FD_ISSET(waker_, &readable) || interrupted_.load()) return Readiness::Interrupted;
        if (ready == 0) return Readiness::TimedOut;
        if (FD_ISSET(socket_, &failed)) return Readiness::Failed;
        return Readiness::Ready;
    }

    void interrupt() {
        interrupted_.store(true);
        const char byte = 1;
        ::sendto(waker_, &byte, 1, 0, reinterpret_cast<const sockaddr *>(&waker_address_), sizeof waker_address_);
    }

private:
    SOCKET socket_;
    SOCKET waker_ = INVALID_SOCKET;
    sockaddr_in waker_address_{};
    std::atomic<bool> interrupted_{false};
};

std::string endpoint_text(const sockaddr_storage &address) {
    char host[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6) {
        const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(address);
        inet_ntop(AF_INET6, const_cast<in6_addr *>(&v6.sin6_addr), host, sizeof host);
        // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) of a
        // literal + a temporary string.
        std::string text = "[";
        text += host;
        text += "]:";
        text += std::to_string(ntohs(v6.sin6_port));
        return text;
    }
    const auto &v4 = reinterpret_cast<const sockaddr_in &>(address);
    inet_ntop(AF_INET, const_cast<in_addr *>(&v4.sin_addr), host, sizeof host);
    std::string text = host;
    text += ":";
    text += std::to_string(ntohs(v4.sin_port));
    return text;
}

class Win32TcpStream final : public TcpStream {
public:
    Win32TcpStream(SOCKET s, std::string peer) : socket_(s), peer_(std::move(peer)) {}

    bool valid() const { return socket_.valid(); }

    IoResult read(uint8_t *buffer, std::size_t capacity, uint32_t timeout_ms) override {
        for (;;) {
            switch (socket_.wait(false, timeout_ms)) {
            case Readiness::TimedOut: return {IoStatus::TimedOut, 0};
            case Readiness::Interrupted: return {IoStatus::Interrupted, 0};
            case Readiness::Failed:
            case Readiness::Ready: break;
            }
            const int got = ::recv(socket_.get(), reinterpret_cast<char *>(buffer),
                                   static_cast<int>(capacity > 0x7FFFFFFF ? 0x7FFFFFFF : capacity), 0);
            if (got > 0) return {IoStatus::Done, static_cast<std::size_t>(got)};
            if (got == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) continue;
            return {IoStatus::Lost, 0};
        }
    }

    IoResult write(const uint8_t *data, std::size_t size, uint32_t timeout_ms) override {
        std::size_t written = 0;
        while (written < size) {
            const std::size_t left = size - written;
            const int put = ::send(socket_.get(), reinterpret_cast<const char *>(data + written),
                                   static_cast<int>(left > 0x7FFFFFFF ? 0x7FFFFFFF : left), 0);
            if (put > 0) {
                written += static_cast<std::size_t>(put);
                continue;
            }
            if (put == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK) return {IoStatus::Lost, written};
            switch (socket_.wait(true, timeout_ms)) {
            case Readiness::TimedOut: return {IoStatus::TimedOut, written};
            case Readiness::Interrupted: return {IoStatus::Interrupted, written};
            case Readiness::Failed: return {IoStatus::Lost, written};
            case Readiness::Ready: break;
            }
        }
        return {IoStatus::Done, written};
    }

    void interrupt() override { socket_.interrupt(); }
    const std::string &peer() const override { return peer_; }

private:
    WakeableSocket socket_;
    std::string peer_;
};

class Win32TcpListener final : public TcpListener {
public:
    Win32TcpListener(SOCKET s, uint16_t port) : socket_(s), port_(port) {}

    bool valid() const { return socket_.valid(); }
    uint16_t port() const override { return port_; }

    std::unique_ptr<TcpStream> accept(uint32_t timeout_ms, IoStatus &status) override {
        for (;;) {
            switch (socket_.wait(false, timeout_ms)) {
            case Readiness::TimedOut: status = IoStatus::TimedOut; return nullptr;
            case Readiness::Interrupted: status = IoStatus::Interrupted; return nullptr;
            case Readiness::Failed: status = IoStatus::Lost; return nullptr;
            case Readiness::Ready: break;
            }
            sockaddr_storage address{};
            int length = sizeof address;
            const SOCKET client = ::accept(socket_.get(), reinterpret_cast<sockaddr *>(&address), &length);
            if (client == INVALID_SOCKET) {
                const int code = WSAGetLastError();
                if (code == WSAEWOULDBLOCK || code == WSAECONNRESET || code == WSAEINTR) continue;
                status = IoStatus::TimedOut;
                return nullptr;
            }
            if (!set_non_blocking(client)) {
                closesocket(client);
                continue;
            }
            auto stream = std::make_unique<Win32TcpStream>(client, endpoint_text(address));
            if (!stream->valid()) continue;
            status = IoStatus::Done;
            return stream;
        }
    }

    void interrupt() override { socket_.interrupt(); }

private:
    WakeableSocket socket_;
    uint16_t port_;
};

} // namespace

std::unique_ptr<TcpListener> TcpListener::open(const std::string &address, uint16_t port, std::string &error) {
    if (!start_winsock(error)) return nullptr;
    sockaddr_storage bound{};
    int length = 0;
    auto &v4 = reinterpret_cast<sockaddr_in &>(bound);
    auto &v6 = reinterpret_cast<sockaddr_in6 &>(bound);
    if (inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        length = sizeof v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        length = sizeof v6;
    } else {
        error = "not a numeric address";
        return nullptr;
    }
    const SOCKET s = ::socket(bound.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        error = socket_error_text(WSAGetLastError());
        return nullptr;
    }
    // One server per port: another program cannot take it over.
    const BOOL yes = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&yes), sizeof yes);
    if (::bind(s, reinterpret_cast<const sockaddr *>(&bound), length) != 0 || ::listen(s, 16) != 0 ||
        !set_non_blocking(s)) {
        error = socket_error_text(WSAGetLastError());
        closesocket(s);
        return nullptr;
    }
    sockaddr_storage actual{};
    int actual_length = sizeof actual;
    ::getsockname(s, reinterpret_cast<sockaddr *>(&actual), &actual_length);
    const uint16_t actual_port = ntohs(actual.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 &>(actual).sin6_port
                                                                    : reinterpret_cast<sockaddr_in &>(actual).sin_port);
    auto listener = std::make_unique<Win32TcpListener>(s, actual_port);
    if (!listener->valid()) {
        error = "cannot make the listener's wake-up socket";
        return nullptr;
    }
    return listener;
}

} // namespace platform
