#include "platform/serial_port.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix/descriptor_wait.h"

namespace platform {
namespace {

struct Speed {
    uint32_t bits_per_second;
    speed_t code;
};

constexpr Speed kSpeeds[] = {
    {1200, B1200},       {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},
    {38400, B38400},     {57600, B57600},     {115200, B115200},   {230400, B230400},
#ifdef B460800
    {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000},
    {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
#endif
};

bool speed_code(uint32_t bits_per_second, speed_t &code) {
    for (const Speed &speed : kSpeeds) {
        if (speed.bits_per_second == bits_per_second) {
            code = speed.code;
            return true;
        }
    }
    return false;
}

class PosixSerialPort final : public SerialPort {
public:
    explicit PosixSerialPort(int descriptor) : device_(descriptor) {}

    bool valid() const { return device_.valid(); }

    IoResult read(uint8_t *buffer, std::size_t capacity, uint32_t timeout_ms) override {
        for (;;) {
            switch (device_.wait(false, timeout_ms)) {
            case posix::Readiness::TimedOut: return {IoStatus::TimedOut, 0};
            case posix::Readiness::Interrupted: return {IoStatus::Interrupted, 0};
            case posix::Readiness::HungUp:
            case posix::Readiness::Ready: break;
            }
            const ssize_t got = ::read(device_.fd(), buffer, capacity);
            if (got > 0) return {IoStatus::Done, static_cast<std::size_t>(got)};
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // Readable but nothing to read, or EIO: the other side is gone
            // (a pty whose master closed, an adapter unplugged).
            return {IoStatus::Lost, 0};
        }
    }

    IoResult write(const uint8_t *data, std::size_t size, uint32_t timeout_ms) override {
        std::size_t written = 0;
        while (written < size) {
            const ssize_t put = ::write(device_.fd(), data + written, size - written);
            if (put > 0) {
                written += static_cast<std::size_t>(put);
                continue;
            }
            if (put < 0 && errno == EINTR) continue;
            if (put < 0 && errno != EAGAIN) return {IoStatus::Lost, written};
            switch (device_.wait(true, timeout_ms)) {
            case posix::Readiness::TimedOut: return {IoStatus::TimedOut, written};
            case posix::Readiness::Interrupted: return {IoStatus::Interrupted, written};
            case posix::Readiness::HungUp: return {IoStatus::Lost, written};
            case posix::Readiness::Ready: break;
            }
        }
        return {IoStatus::Done, written};
    }

    void interrupt() override { device_.interrupt(); }

private:
    posix::InterruptibleDescriptor device_;
};

} // namespace

std::unique_ptr<SerialPort> SerialPort::open(const std::string &name, uint32_t bits_per_second, std::string &error) {
    speed_t speed = B0;
    if (!speed_code(bits_per_second, speed)) {
        error = "line speed " + std::to_string(bits_per_second) + " not supported";
        return nullptr;
    }
    const int descriptor = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    termios settings{};
    if (::tcgetattr(descriptor, &settings) != 0) {
        error = std::strerror(errno);
        ::close(descriptor);
        return nullptr;
    }
    ::cfmakeraw(&settings); // no echo, no line editing, \r stays \r
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    ::cfsetispeed(&settings, speed);
    ::cfsetospeed(&settings, speed);
    if (::tcsetattr(descriptor, TCSANOW, &settings) != 0) {
        error = std::strerror(errno);
        ::close(descriptor);
        return nullptr;
    }
    ::tcflush(descriptor, TCIOFLUSH); // what an adapter said before we came is not ours
    auto port = std::make_unique<PosixSerialPort>(descriptor);
    if (!port->valid()) {
        error = "no pipe for the reader's wake-up";
        return nullptr;
    }
    return port;
}

} // namespace platform
