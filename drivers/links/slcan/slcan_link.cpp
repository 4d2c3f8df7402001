#include "drivers/links/slcan/slcan_link.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <zandrel/zandrel.h>

#include "drivers/links/slcan/slcan_codec.h"
#include "platform/serial_port.h"

namespace zandrel::slcan {
namespace {

// Bytes taken from the device per read.
constexpr std::size_t kReadChunk = 4096;
// How long closing waits for the queued lines and the close command to go.
constexpr auto kCloseFlush = std::chrono::milliseconds(500);

// One opening of the device: the port and its two threads.
class Session {
public:
    Session(std::unique_ptr<platform::SerialPort> port, ports::LinkEvents &events)
        : port_(std::move(port)), events_(events) {}

    ~Session() { stop(); }

    bool start() {
        try {
            writer_ = std::thread([this] { write_loop(); });
            reader_ = std::thread([this] { read_loop(); });
        } catch (const std::system_error &) {
            stop();
            return false;
        }
        return true;
    }

    bool lost() const { return lost_.load(std::memory_order_acquire); }

    // Queues bytes for the device. `lines` of them count against the queue's
    // depth (commands are always taken).
    uint16_t queue(std::string_view bytes, std::size_t lines) {
        std::lock_guard lock(mutex_);
        if (lost()) return ZANDREL_ERR_DEVICE_LOST;
        if (lines && queued_lines_ >= ports::kTxQueueDepth) return ZANDREL_ERR_TX_FULL;
        const bool was_idle = pending_.empty();
        pending_.append(bytes);
        pending_lines_ += lines;
        queued_lines_ += lines;
        if (was_idle) changed_.notify_all();
        return ZANDREL_OK;
    }

    // Writes what is queued and `farewell` (within kCloseFlush), then ends
    // both threads. Idempotent.
    void stop(std::string_view farewell = {}) {
        {
            std::unique_lock lock(mutex_);
            if (!stopping_) {
                stopping_ = true;
                if (!lost()) pending_.append(farewell);
                changed_.notify_all();
            }
            changed_.wait_for(lock, kCloseFlush, [this] { return writer_done_ || !writer_.joinable(); });
        }
        port_->interrupt();
        if (writer_.joinable()) writer_.join();
        if (reader_.joinable()) reader_.join();
    }

private:
    void read_loop() {
        uint8_t bytes[kReadChunk];
        std::vector<DOV_Msg> frames;
        for (;;) {
            const platform::IoResult got = port_->read(bytes, sizeof bytes, platform::kWaitForever);
            if (got.status == platform::IoStatus::Interrupted) return;
            if (got.status == platform::IoStatus::Lost) {
                std::lock_guard lock(mutex_);
                lost_.store(true, std::memory_order_release);
                changed_.notify_all(); // the writer gives up
                return;
            }
            frames.clear();
            lines_.feed(bytes, got.count, [&](const DOV_Msg &msg) { frames.push_back(msg); });
            if (!frames.empty()) events_.on_frames(frames.data(), frames.size());
        }
    }

    void write_loop() {
        std::unique_lock lock(mutex_);
        std::string writing;
        for (;;) {
            changed_.wait(lock, [this] { return !pending_.empty() || stopping_ || lost(); });
            if (pending_.empty() || lost()) break;
            writing.swap(pending_);
            pending_.clear();
            const std::size_t lines = pending_lines_;
            pending_lines_ = 0;
            lock.unlock();
            const platform::IoResult put =
                port_->write(reinterpret_cast<const uint8_t *>(writing.data()), writing.size(), platform::kWaitForever);
            lock.lock();
            queued_lines_ -= lines;
            if (put.status == platform::IoStatus::Lost) lost_.store(true, std::memory_order_release);
            if (put.status != platform::IoStatus::Done) break;
        }
        writer_done_ = true;
        changed_.notify_all();
    }

    std::unique_ptr<platform::SerialPort> port_;
    ports::LinkEvents &events_;
    LineReader lines_; // reader thread only
    std::atomic<bool> lost_{false};

    std::mutex mutex_;
    std::condition_variable changed_; // bytes queued, stopping, writer done
    std::string pending_;             // lines not yet handed to the device
    std::size_t pending_lines_ = 0;   // frame lines among pending_
    std::size_t queued_lines_ = 0;    // frame lines in pending_ and being written
    bool stopping_ = false;
    bool writer_done_ = false;

    std::thread writer_;
    std::thread reader_;
};

class SlcanLink final : public ports::Link {
public:
    SlcanLink(std::string device, uint32_t line_speed, ports::LinkEvents &events)
        : device_(std::move(device)), line_speed_(line_speed), events_(events) {}

    ~SlcanLink() override { close(); }

    // Opens the device and starts a session; false with `error` set.
    bool open(std::string &error) {
        auto port = platform::SerialPort::open(device_, line_speed_, error);
        if (!port) return false;
        auto session = std::make_shared<Session>(std::move(port), events_);
        if (!session->start()) {
            error = "cannot start the port's threads";
            return false;
        }
        std::lock_guard lock(session_mutex_);
        session_ = std::move(session);
        return true;
    }

    uint16_t configure(uint8_t baud_index, uint32_t, uint32_t) override {
        // Filtering happens in the driver: the adapters' own acceptance
        // registers cannot hold one filter for both identifier formats, and
        // many clones ignore them.
        const auto bit_rate = bit_rate_command(baud_index);
        if (!bit_rate) return ZANDREL_ERR_BAUD;
        if (const auto current = session(); !current || current->lost()) {
            if (current) current->stop();
            std::string error;
            if (!open(error)) return ZANDREL_ERR_DEVICE_LOST;
        }
        std::string commands(kCloseCommand);
        commands += *bit_rate;
        commands += kOpenCommand;
        return session()->queue(commands, 0);
    }

    uint16_t send(const DOV_Msg &msg) override {
        const auto current = session();
        if (!current) return ZANDREL_ERR_DEVICE_LOST;
        char line[kMaxEncoded];
        return current->queue(std::string_view(line, encode(msg, line)), 1);
    }

    uint8_t status_bits() const override {
        const auto current = session();
        return !current || current->lost() ? ports::kStatusBusOff : 0;
    }

    void close() override {
        std::shared_ptr<Session> ending;
        {
            std::lock_guard lock(session_mutex_);
            ending = std::move(session_);
        }
        if (ending) ending->stop(kCloseCommand);
    }

private:
    std::shared_ptr<Session> session() const {
        std::lock_guard lock(session_mutex_);
        return session_;
    }

    const std::string device_;
    const uint32_t line_speed_;
    ports::LinkEvents &events_;
    mutable std::mutex session_mutex_;
    std::shared_ptr<Session> session_; // null once closed
};

} // namespace

std::unique_ptr<ports::Link> open_slcan_link(const std::string &device, uint32_t line_speed,
                                             ports::LinkEvents &events, std::string &error) {
    auto link = std::make_unique<SlcanLink>(device, line_speed, events);
    if (!link->open(error)) return nullptr;
    return link;
}

} // namespace zandrel::slcan
