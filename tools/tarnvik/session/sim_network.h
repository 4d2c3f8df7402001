// The simulation behind a simulated port: default CiA 401 devices on the
// port's bus (--sim-nodes), the bus timed at the port's bit rate, and a tap:
// a second port on the same bus that sees every frame, the master's
// included, for the monitor and for showing a command's frames.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "session/data_sheets.h"
#include "decoding/seen_frame.h"

namespace cli {

// Whether the driver simulates the port: every port unless the driver's
// port map (ZANDREL_PORTS) gives it another back end.
bool PortIsSimulated(uint8_t board, uint8_t port);
// What the port map says of the port ("slcan:/dev/ttyACM0@115200"); empty
// when it does not name it.
std::string PortMapEntry(uint8_t board, uint8_t port);

using FrameSink = std::function<void(const SeenFrame &)>;

class BusTap {
public:
    // Takes another port of the same board onto the bus of board.port (the
    // board must be active); fails with the driver status when none is free.
    BusTap(uint8_t board, uint8_t port, uint8_t baud_index);
    ~BusTap();
    BusTap(const BusTap &) = delete;
    BusTap &operator=(const BusTap &) = delete;

    // Adds a sink; frames are handed to every sink from the tap's thread, in
    // order. With `backlog` it first gets the frames seen since the tap began
    // (up to a few thousand), unless DropBacklog was called. Returns an id
    // for Unsubscribe.
    int Subscribe(FrameSink sink, bool backlog);
    // When it returns, the sink runs no more.
    void Unsubscribe(int id);
    // Stops keeping frames for later sinks and forgets those kept.
    void DropBacklog();
    // Waits until no frame came for `quiet_ms` (frames still on the wire
    // reach the sinks), at most `max_ms`.
    void Settle(uint32_t quiet_ms, uint32_t max_ms);
    uint8_t tap_port() const { return tap_port_; }

private:
    void run();

    uint8_t board_, tap_port_, old_bus_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<std::pair<int, FrameSink>> sinks_;
    std::vector<SeenFrame> backlog_;
    bool keep_backlog_ = true;
    bool delivering_ = false;
    int next_id_ = 1;
    bool stop_ = false;
    std::chrono::steady_clock::time_point last_frame_{};
    std::thread thread_;
};

// Default devices with the given ids, and devices from data sheets, on the
// bus of board.port. Their first digital input group counts up and their
// first analogue input ramps every 100 ms (where they have them), so that
// operational devices send transmit PDOs.
class SimDevices {
public:
    // A data sheet the driver refuses is a usage failure with its
    // "file:line: problem".
    // `unconfigured` more default devices without a node id, serials 0x1001..
    SimDevices(uint8_t bus, const std::vector<uint8_t> &ids, const std::vector<SimFileNode> &files,
               unsigned unconfigured = 0);
    ~SimDevices();
    SimDevices(const SimDevices &) = delete;
    SimDevices &operator=(const SimDevices &) = delete;

    // The simulation's handle of the device with this id now (the layer
    // setting services may have given it); 0 when there is none.
    uint32_t DeviceOf(uint8_t id) const;
    // Runs `action` `after_ms` from now on the devices' thread (or at once).
    void Schedule(uint32_t after_ms, std::function<void()> action);

private:
    void run();

    struct Timed {
        std::chrono::steady_clock::time_point due;
        std::function<void()> action;
    };

    std::vector<uint8_t> ids_;
    std::vector<uint32_t> devices_;
    std::vector<Timed> timed_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace cli
