#include "platform/can_socket.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "platform/posix/descriptor_wait.h"

#if defined(__linux__)
#include <linux/can.h>
#include <linux/can/error.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#endif

namespace platform {

#if defined(__linux__)
namespace {

static_assert(kCanExtendedFlag == CAN_EFF_FLAG && kCanRemoteFlag == CAN_RTR_FLAG && kCanErrorFlag == CAN_ERR_FLAG);
static_assert(kCanErrorController == CAN_ERR_CRTL && kCanErrorBusOff == CAN_ERR_BUSOFF &&
              kCanErrorRestarted == CAN_ERR_RESTARTED && kCanControllerRxOverflow == CAN_ERR_CRTL_RX_OVERFLOW);
static_assert(sizeof(can_frame) == 16);

class PosixCanSocket final : public CanSocket {
public:
    explicit PosixCanSocket(int descriptor) : socket_(descriptor) {}

    bool valid() const { return socket_.valid(); }

    bool set_filter(uint32_t id, uint32_t mask) override {
        const can_filter filter{id & mask & CAN_EFF_MASK, mask & CAN_EFF_MASK};
        return ::setsockopt(socket_.fd(), SOL_CAN_RAW, CAN_RAW_FILTER, &filter, sizeof filter) == 0;
    }

    IoResult read(CanRecord *records, std::size_t capacity, uint32_t timeout_ms) override {
        switch (socket_.wait(false, timeout_ms)) {
        case posix::Readiness::TimedOut: return {IoStatus::TimedOut, 0};
        case posix::Readiness::Interrupted: return {IoStatus::Interrupted, 0};
        case posix::Readiness::HungUp:
        case posix::Readiness::Ready: break;
        }
        std::size_t count = 0;
        while (count < capacity) {
            can_frame frame{};
            const ssize_t got = ::read(socket_.fd(), &frame, sizeof frame);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && errno == EAGAIN) break;
            if (got <= 0) return count ? IoResult{IoStatus::Done, count} : IoResult{IoStatus::Lost, 0};
            if (got != sizeof frame) continue; // not a classic frame (CAN FD is never switched on)
            CanRecord &record = records[count++];
            record.id = frame.can_id;
            record.dlc = frame.can_dlc;
            std::memcpy(record.data, frame.data, sizeof record.data);
        }
        return count ? IoResult{IoStatus::Done, count} : IoResult{IoStatus::TimedOut, 0};
    }

    IoResult write(const CanRecord &record) override {
        can_frame frame{};
        frame.can_id = record.id;
        frame.can_dlc = record.dlc;
        std::memcpy(frame.data, record.data, sizeof frame.data);
        for (;;) {
            // send(), not write(): a peer that shut its end gives EPIPE, not SIGPIPE.
            const ssize_t put = ::send(socket_.fd(), &frame, sizeof frame, MSG_NOSIGNAL);
            if (put == sizeof frame) return {IoStatus::Done, 1};
            if (put < 0 && errno == EINTR) continue;
            if (put < 0 && (errno == EAGAIN || errno == ENOBUFS)) return {IoStatus::TimedOut, 0};
            return {IoStatus::Lost, 0};
        }
    }

    void interrupt() override { socket_.interrupt(); }

private:
    posix::InterruptibleDescriptor socket_;
};

std::unique_ptr<CanSocket> wrap(int descriptor, std::string &error) {
    if (!posix::make_non_blocking(descriptor)) {
        error = std::strerror(errno);
        ::close(descriptor);
        return nullptr;
    }
    auto socket = std::make_unique<PosixCanSocket>(descriptor);
    if (!socket->valid()) {
        error = "no pipe for the reader's wake-up";
        return nullptr;
    }
    return socket;
}

} // namespace

std::unique_ptr<CanSocket> CanSocket::open(const std::string &interface, std::string &error) {
    if (interface.empty() || interface.size() >= IFNAMSIZ) {
        error = "interface name must be 1 to " + std::to_string(IFNAMSIZ - 1) + " characters";
        return nullptr;
    }
    const int descriptor = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
    if (descriptor < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    const auto fail = [&] {
        error = std::strerror(errno);
        ::close(descriptor);
        return nullptr;
    };
    ifreq request{};
    std::memcpy(request.ifr_name, interface.c_str(), interface.size());
    if (::ioctl(descriptor, SIOCGIFINDEX, &request) != 0) return fail();
    const can_err_mask_t errors = CAN_ERR_CRTL | CAN_ERR_BUSOFF | CAN_ERR_RESTARTED;
    if (::setsockopt(descriptor, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &errors, sizeof errors) != 0) return fail();
    sockaddr_can address{};
    address.can_family = AF_CAN;
    address.can_ifindex = request.ifr_ifindex;
    if (::bind(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) return fail();
    return wrap(descriptor, error);
}

std::unique_ptr<CanSocket> CanSocket::adopt(intptr_t descriptor, std::string &error) {
    if (descriptor < 0 || ::fcntl(static_cast<int>(descriptor), F_GETFD) < 0) {
        error = "not an open descriptor";
        return nullptr;
    }
    return wrap(static_cast<int>(descriptor), error);
}

#else

std::unique_ptr<CanSocket> CanSocket::open(const std::string &, std::string &error) {
    error = "SocketCAN is a Linux facility";
    return nullptr;
}

std::unique_ptr<CanSocket> CanSocket::adopt(intptr_t, std::string &error) {
    error = "SocketCAN is a Linux facility";
    return nullptr;
}

#endif

} // namespace platform
