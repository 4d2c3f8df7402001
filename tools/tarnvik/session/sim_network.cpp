/*
 * Tells simulated ports from others by the ZANDREL_PORTS map, and runs two kinds of threads beside
 * a simulated bus. BusTap moves a spare port onto the watched port's bus; its thread stamps what
 * it receives, keeps it in the backlog while that is on, and calls a copy of the sink list with
 * the mutex released. delivering_ marks that stretch and idle_ announces its end, which is what
 * subscribing and unsubscribing wait for. SimDevices owns the handles of the devices it made,
 * moves their inputs on its thread and runs timed actions there. Both start their thread last and
 * join it before they undo their set-up.
 */
#include "session/sim_network.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "session/driver_port.h"
#include "command_line/exit_status.h"
#include "zandrel/sim.h"
#include "zandrel/sim_device.h"
#include "zandrel/zandrel.h"

namespace cli {
namespace {
// When the backlog is full, new frames are not kept: it holds the earliest frames, not the latest.
constexpr size_t kBacklogLimit = 4096;

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}
} // namespace

// With "0.1=sim, 0.2=slcan:/dev/ttyACM0@115200", port 0.2 gives "slcan:/dev/ttyACM0@115200". The
// "=" is part of the name compared, so 0.1 does not match an entry for 0.10. The first match
// counts.
std::string PortMapEntry(uint8_t board, uint8_t port) {
    // Port map entries are "B.P=KIND[:CHANNEL][@SPEED]", comma-separated.
    const char *map = std::getenv("ZANDREL_PORTS");
    if (!map) return "";
    const std::string text = map;
    const std::string name = std::to_string(board) + "." + std::to_string(port) + "=";
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        std::string entry = text.substr(start, end - start);
        while (!entry.empty() && entry.front() == ' ') entry.erase(entry.begin());
        while (!entry.empty() && entry.back() == ' ') entry.pop_back();
        if (entry.compare(0, name.size(), name) == 0) return entry.substr(name.size());
        start = end + 1;
    }
    return "";
}

bool PortIsSimulated(uint8_t board, uint8_t port) {
    const std::string entry = PortMapEntry(board, port);
    // An entry left out or empty means simulated. Otherwise the kind is what stands before the
    // first ":" or "@".
    return entry.empty() || entry.substr(0, entry.find_first_of(":@")) == "sim";
}

BusTap::BusTap(uint8_t board, uint8_t port, uint8_t baud_index) : board_(board), tap_port_(0) {
    for (uint8_t candidate = 4; candidate >= 1; --candidate) {
        if (candidate != port && PortIsSimulated(board, candidate)) {
            tap_port_ = candidate;
            break;
        }
    }
    if (tap_port_ == 0) Fail(Exit::Driver, "no simulated port free on board " + std::to_string(board) + " for the monitor");
    // Read before the port is moved, since both the failure path and the destructor put the port
    // back on this bus.
    old_bus_ = ZSim_PortBus(board, tap_port_);
    ZSim_AttachPort(board, tap_port_, ZSim_PortBus(board, port));
    uint16_t code = CAN_Init(board, tap_port_);
    if (code == 0) code = DriverPort(board, tap_port_).Configure(baud_index);
    if (code != 0) {
        ZSim_AttachPort(board, tap_port_, old_bus_);
        Check(code, "monitor port " + std::to_string(board) + "." + std::to_string(tap_port_));
    }
    thread_ = std::thread([this] { run(); });
}

BusTap::~BusTap() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    // stop_ is set before the wake-up; the other way round the thread could find it still false
    // and wait for a frame again. The port is reset only after the join, because the thread
    // receives on it.
    ZDR_WakeRx(board_, tap_port_);
    thread_.join();
    CAN_Reset(board_, tap_port_);
    ZSim_AttachPort(board_, tap_port_, old_bus_);
}

// The backlog is replayed with the mutex held, so no frame can slip in between the replay and the
// sink's entry in the list, and none comes twice. A sink must not call this or Unsubscribe: it
// would wait for its own delivery to end.
int BusTap::Subscribe(FrameSink sink, bool backlog) {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return !delivering_; });
    if (backlog)
        for (const SeenFrame &frame : backlog_) sink(frame);
    sinks_.emplace_back(next_id_, std::move(sink));
    return next_id_++;
}

void BusTap::Unsubscribe(int id) {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return !delivering_; });
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it)
        if (it->first == id) {
            sinks_.erase(it);
            break;
        }
}

void BusTap::DropBacklog() {
    std::lock_guard<std::mutex> lock(mutex_);
    backlog_.clear();
    keep_backlog_ = false;
}

void BusTap::Settle(uint32_t quiet_ms, uint32_t max_ms) {
    const auto quiet = std::chrono::milliseconds(quiet_ms);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
    std::unique_lock<std::mutex> lock(mutex_);
    // Even after a long silence this waits half the quiet time for frames under way. With quiet_ms
    // 100 and the last frame 5 s ago, last_frame_ becomes 50 ms ago and the wait ends 50 ms later,
    // unless a frame comes.
    last_frame_ = std::max(last_frame_, std::chrono::steady_clock::now() - quiet / 2);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end || now - last_frame_ >= quiet) return;
        idle_.wait_until(lock, std::min(end, last_frame_ + quiet));
    }
}

void BusTap::run() {
    DriverPort tap(board_, tap_port_);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) return;
        }
        SeenFrame seen{};
        // The time-out brings the loop back to the stop_ check when the bus is silent.
        if (!tap.Receive(seen.msg, 200)) continue;
        seen.wall_seconds = wall_seconds();
        seen.since_start = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::unique_lock<std::mutex> lock(mutex_);
        last_frame_ = std::chrono::steady_clock::now();
        if (keep_backlog_ && backlog_.size() < kBacklogLimit) backlog_.push_back(seen);
        // Sinks run outside the lock; (un)subscribing waits for them.
        delivering_ = true;
        const auto sinks = sinks_;
        lock.unlock();
        for (const auto &[id, sink] : sinks) sink(seen);
        lock.lock();
        delivering_ = false;
        idle_.notify_all();
    }
}

SimDevices::SimDevices(uint8_t bus, const std::vector<uint8_t> &ids, const std::vector<SimFileNode> &files,
                       unsigned unconfigured) {
    for (const SimFileNode &file : files) {
        char error[512] = {};
        const uint32_t device = ZSim_AddDeviceFromFile(bus, file.id, file.path.c_str(), nullptr, error, sizeof error);
        if (device == 0) {
            // A constructor that throws gets no destructor call, so the devices made so far are
            // removed here, as in the two loops below.
            for (uint32_t made : devices_) ZSim_RemoveDevice(made);
            UsageError(error[0] ? error : "simulated node " + std::to_string(file.id) + " could not be made from " + file.path);
        }
        devices_.push_back(device);
        ids_.push_back(file.id);
    }
    for (uint8_t id : ids) {
        ZSimDeviceOptions options;
        ZSim_DeviceDefaultOptions(&options);
        // Without a TIME object: the master registers every node's TIME
        // COB-ID for that node alone, and default devices would all share 0x100.
        options.flags |= ZSIM_DEVICE_NO_TIME_OBJECT;
        const uint32_t device = ZSim_AddDevice(bus, id, &options);
        if (device == 0) {
            for (uint32_t made : devices_) ZSim_RemoveDevice(made);
            Fail(Exit::Driver, "simulated node " + std::to_string(id) + " could not be created");
        }
        devices_.push_back(device);
        ids_.push_back(id);
    }
    for (unsigned i = 1; i <= unconfigured; ++i) {
        ZSimDeviceOptions options;
        ZSim_DeviceDefaultOptions(&options);
        options.flags |= ZSIM_DEVICE_NO_TIME_OBJECT;
        // These devices share the id 0xFF, so their serial numbers tell them apart: 0x1001 for the
        // first, 0x1002 for the second.
        options.identity[3] = 0x1000 + i;
        const uint32_t device = ZSim_AddDevice(bus, 0xFF, &options);
        if (device == 0) {
            for (uint32_t made : devices_) ZSim_RemoveDevice(made);
            Fail(Exit::Driver, "a simulated device without a node id could not be created");
        }
        devices_.push_back(device);
        ids_.push_back(0xFF);
    }
    thread_ = std::thread([this] { run(); });
}

// Asks the simulation for the present ids; ids_ only has those given at the start.
uint32_t SimDevices::DeviceOf(uint8_t id) const {
    for (uint32_t device : devices_)
        if (ZSim_DeviceNodeId(device) == id) return device;
    return 0;
}

// With 0 the action runs on the caller's thread, before this returns.
void SimDevices::Schedule(uint32_t after_ms, std::function<void()> action) {
    if (after_ms == 0) {
        action();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        timed_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(after_ms), std::move(action)});
    }
    // The thread may be asleep until a later time. With the next input change 80 ms away, an
    // action due in 10 ms would otherwise run 70 ms late.
    wake_.notify_all();
}

// Actions not yet due are dropped. The join comes before the removal because the thread still uses
// the handles.
SimDevices::~SimDevices() {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    for (uint32_t device : devices_) ZSim_RemoveDevice(device);
}

void SimDevices::run() {
    using Clock = std::chrono::steady_clock;
    constexpr auto kInputPeriod = std::chrono::milliseconds(100);
    uint8_t count = 0;
    auto next_input = Clock::now() + kInputPeriod;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        auto wake_at = next_input;
        for (const Timed &timed : timed_) wake_at = std::min(wake_at, timed.due);
        wake_.wait_until(lock, wake_at);
        if (stop_) break;
        const auto now = Clock::now();
        std::vector<std::function<void()>> due;
        for (auto it = timed_.begin(); it != timed_.end();) {
            if (it->due <= now) {
                due.push_back(std::move(it->action));
                it = timed_.erase(it);
            } else {
                ++it;
            }
        }
        const bool inputs_due = now >= next_input;
        if (inputs_due) {
            // Counted on from the planned time, not from now, so late wake-ups do not add up.
            next_input += kInputPeriod;
            ++count;
        }
        // Actions run unlocked so that they may call Schedule themselves. Those due in the same
        // round run in the order they were scheduled.
        lock.unlock();
        for (auto &action : due) action();
        if (inputs_due)
            for (uint32_t device : devices_) {
                ZSim_DeviceSetInput8(device, 1, count);
                // Steps by 100 from 0 to 9900: count 137 gives 3700. count wraps from 255 to 0, so
                // the ramp also falls back there, from 5500.
                ZSim_DeviceSetInput16(device, 1, static_cast<int16_t>((count % 100) * 100));
            }
        lock.lock();
    }
}

} // namespace cli
