#include "drivers/links/socketcan/socketcan_link.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <zandrel/zandrel.h>

namespace zandrel::socketcan {
namespace {

// Records taken per wake of the reader.
constexpr std::size_t kReadBatch = 64;

class SocketCanLink final : public ports::Link {
public:
    // `interface` empty: an adopted socket, never opened again.
    SocketCanLink(std::string interface, ports::LinkEvents &events) : interface_(std::move(interface)), events_(events) {}

    ~SocketCanLink() override { close(); }

    bool start(std::unique_ptr<platform::CanSocket> socket, std::string &error) {
        std::lock_guard lock(socket_mutex_);
        socket_ = std::move(socket);
        lost_.store(false, std::memory_order_release);
        bus_off_.store(false, std::memory_order_release);
        try {
            reader_ = std::thread([this, socket = socket_] { read_loop(*socket); });
        } catch (const std::system_error &) {
            error = "cannot start the port's reader thread";
            socket_.reset();
            return false;
        }
        return true;
    }

    uint16_t configure(uint8_t, uint32_t acc_code, uint32_t acc_mask) override {
        // The bit rate belongs to the interface. A lost socket on a named
        // interface is opened again.
        if (lost_.load(std::memory_order_acquire)) {
            if (interface_.empty()) return ZANDREL_ERR_DEVICE_LOST;
            stop_reader();
            std::string error;
            auto socket = platform::CanSocket::open(interface_, error);
            if (!socket || !start(std::move(socket), error)) return ZANDREL_ERR_DEVICE_LOST;
        }
        // The kernel filter only spares the reader work; the driver applies
        // the exact filter to every frame (a socketpair has none).
        const uint32_t care = ~acc_mask & platform::kCanExtendedMask;
        if (const auto socket = current()) socket->set_filter(acc_code & care, care);
        return ZANDREL_OK;
    }

    uint16_t send(const DOV_Msg &msg) override {
        const auto socket = current();
        if (!socket || lost_.load(std::memory_order_acquire)) return ZANDREL_ERR_DEVICE_LOST;
        switch (socket->write(to_record(msg)).status) {
        case platform::IoStatus::Done: return ZANDREL_OK;
        case platform::IoStatus::TimedOut: return ZANDREL_ERR_TX_FULL;
        case platform::IoStatus::Interrupted:
        case platform::IoStatus::Lost: break;
        }
        mark_lost();
        return ZANDREL_ERR_DEVICE_LOST;
    }

    uint8_t status_bits() const override {
        const bool down = lost_.load(std::memory_order_acquire) || bus_off_.load(std::memory_order_acquire);
        return down ? ports::kStatusBusOff : 0;
    }

    void close() override {
        stop_reader();
        std::lock_guard lock(socket_mutex_);
        socket_.reset();
    }

private:
    std::shared_ptr<platform::CanSocket> current() const {
        std::lock_guard lock(socket_mutex_);
        return socket_;
    }

    void stop_reader() {
        if (const auto socket = current()) socket->interrupt();
        if (reader_.joinable()) reader_.join();
    }

    void mark_lost() { lost_.store(true, std::memory_order_release); }

    void on_error_frame(const platform::CanRecord &record) {
        if (record.id & platform::kCanErrorBusOff) bus_off_.store(true, std::memory_order_release);
        if (record.id & platform::kCanErrorRestarted) bus_off_.store(false, std::memory_order_release);
        if ((record.id & platform::kCanErrorController) && (record.data[1] & platform::kCanControllerRxOverflow))
            events_.on_overrun(1);
    }

    void read_loop(platform::CanSocket &socket) {
        platform::CanRecord records[kReadBatch];
        std::vector<DOV_Msg> frames;
        frames.reserve(kReadBatch);
        for (;;) {
            const platform::IoResult got = socket.read(records, kReadBatch, platform::kWaitForever);
            if (got.status == platform::IoStatus::Interrupted) return;
            if (got.status == platform::IoStatus::Lost) {
                mark_lost();
                return;
            }
            frames.clear();
            for (std::size_t i = 0; i < got.count; ++i) {
                if (records[i].id & platform::kCanErrorFlag) on_error_frame(records[i]);
                else frames.push_back(to_message(records[i]));
            }
            if (!frames.empty()) events_.on_frames(frames.data(), frames.size());
        }
    }

    const std::string interface_;
    ports::LinkEvents &events_;
    mutable std::mutex socket_mutex_;
    std::shared_ptr<platform::CanSocket> socket_;
    std::thread reader_;
    std::atomic<bool> lost_{false};
    std::atomic<bool> bus_off_{false};
};

} // namespace

platform::CanRecord to_record(const DOV_Msg &msg) {
    platform::CanRecord record;
    record.id = msg.CobId & (msg.Format == 1 ? platform::kCanExtendedMask : platform::kCanStandardMask);
    if (msg.Format == 1) record.id |= platform::kCanExtendedFlag;
    if (msg.Rtr) record.id |= platform::kCanRemoteFlag;
    record.dlc = msg.Dlc;
    if (!msg.Rtr) std::memcpy(record.data, msg.Data, std::min<std::size_t>(msg.Dlc, sizeof record.data));
    return record;
}

DOV_Msg to_message(const platform::CanRecord &record) {
    DOV_Msg msg{};
    const bool extended = record.id & platform::kCanExtendedFlag;
    msg.Format = extended ? 1 : 0;
    msg.CobId = record.id & (extended ? platform::kCanExtendedMask : platform::kCanStandardMask);
    msg.Rtr = (record.id & platform::kCanRemoteFlag) ? 1 : 0;
    msg.Dlc = std::min<uint8_t>(record.dlc, 8);
    if (!msg.Rtr) std::memcpy(msg.Data, record.data, msg.Dlc);
    return msg;
}

std::unique_ptr<ports::Link> open_socketcan_link(const std::string &interface, ports::LinkEvents &events,
                                                 std::string &error) {
    auto socket = platform::CanSocket::open(interface, error);
    if (!socket) return nullptr;
    auto link = std::make_unique<SocketCanLink>(interface, events);
    if (!link->start(std::move(socket), error)) return nullptr;
    return link;
}

std::unique_ptr<ports::Link> adopt_socketcan_link(std::unique_ptr<platform::CanSocket> socket,
                                                  ports::LinkEvents &events, std::string &error) {
    auto link = std::make_unique<SocketCanLink>(std::string(), events);
    if (!link->start(std::move(socket), error)) return nullptr;
    return link;
}

} // namespace zandrel::socketcan
