// One use of a port: the board activated and the port initialised, a master
// started when a command needs one, nodes added once, and for a simulated
// port the simulated devices and the tap. Closed cleanly when it ends.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "command_line/interrupt.h"
#include "session/data_sheets.h"
#include "session/driver_port.h"
#include "command_line/output.h"
#include "session/sim_network.h"

namespace cli {

struct SessionOptions {
    uint8_t board = 0;
    uint8_t port = 1;
    uint8_t baud_index = 8;  // DOV_BAUD_1M
    uint32_t bits_per_second = 1000000;
    uint16_t timeout_ms = 500;
    std::vector<uint8_t> sim_nodes;
    std::vector<SimFileNode> sim_files;  // --sim-node: devices from data sheets
    unsigned sim_unconfigured = 0;       // --sim-unconfigured: devices without a node id
    bool show_frames = false;  // --frames: every frame on standard error
    std::string log_file;      // --log: every frame into a candump log
    bool watch_from_start = false;  // the tap keeps what it sees until the first watcher
    bool progress = true;           // progress lines on standard error when it is a terminal
    bool reconnect = false;         // --reconnect: a lost adapter is opened again when it comes back
};

class Session {
public:
    Session(const SessionOptions &options, Output &output);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    const SessionOptions &options() const { return options_; }
    Output &out() { return output_; }
    uint8_t *pa() { return pa_; }
    bool simulated() const { return simulated_; }
    // Progress lines are shown (standard error is a terminal).
    bool show_progress() const { return progress_; }
    std::string PortName() const;  // "b0p1"

    // Starts the master on the port unless it runs.
    void StartMaster();
    // Stops it (its nodes are forgotten).
    void StopMaster();
    bool master_running() const { return master_running_; }
    // The SDO time-out of the port's master from now on: a running master
    // starts again with it when next used (its nodes are added again).
    void SetSdoTimeout(uint16_t ms);

    // The port for raw frames: the master stopped, the port configured.
    DriverPort &RawPort();
    // Sends one raw frame, with or without a master on the port.
    void SendRaw(const DOV_Msg &frame);

    // Whether the node answers a guarding request or an upload of its
    // device type within the SDO time-out (a running master on a port
    // without a tap: true, the master's proof decides).
    bool Answers(uint8_t id);
    // Makes the node known to the master (DOV_AddNode) once per session.
    // Fails with "no answer" when it does not answer within the SDO
    // time-out (Answers), or the master's proof fails. With `registrations`,
    // a node only partly known (a COB-ID taken by another node) is noted.
    void AddNode(uint8_t id, bool registrations = false);
    void ForgetNode(uint8_t id) { added_.erase(id); }
    void ForgetAllNodes() { added_.clear(); }
    const std::set<uint8_t> &added_nodes() const { return added_; }

    // A real port's adapter (CAN_Status bit 1: the device went away, or its
    // bus is off). Always false on a simulated port.
    bool AdapterLost() const;
    // "adapter on 0.1 lost: slcan:/dev/ttyACM0 is gone"
    std::string AdapterLostText() const;
    // Fails with the driver status (5) and AdapterLostText.
    [[noreturn]] void FailAdapterLost() const;
    // Checks the adapter: lost, it fails (FailAdapterLost), or with
    // --reconnect waits for it to come back (tried every half second, until
    // Ctrl-C or `deadline`) and opens it again; the master is then stopped
    // (its nodes forgotten). True when it was lost and is back (the caller
    // sets up what it had on it again); false when it was not lost or the
    // wait ended first.
    bool RecoverAdapter(const Deadline &deadline);

    // The tap of a simulated port (null on other ports).
    BusTap *tap() { return tap_.get(); }
    // The simulated devices, --sim-nodes and --sim-node (null on other ports).
    SimDevices *sim_devices() { return devices_.get(); }

    // Told the bytes done of a long SDO transfer and its total (0: unknown)
    // as it goes, on the thread that runs it (the network page shows it).
    using ProgressHook = std::function<void(uint64_t done, uint64_t total)>;
    void SetProgressHook(ProgressHook hook) { progress_hook_ = std::move(hook); }
    void ReportProgress(uint64_t done, uint64_t total) const {
        if (progress_hook_) progress_hook_(done, total);
    }

private:
    void close();

    SessionOptions options_;
    Output &output_;
    uint8_t pa_[2] = {};
    bool simulated_ = false;
    bool progress_ = false;
    bool board_active_ = false;
    bool master_running_ = false;
    bool raw_configured_ = false;
    uint8_t bus_ = 0;
    std::set<uint8_t> added_;
    std::unique_ptr<DriverPort> raw_;
    std::unique_ptr<BusTap> tap_;
    std::unique_ptr<SimDevices> devices_;
    std::FILE *log_ = nullptr;
    std::vector<int> subscriptions_;
    ProgressHook progress_hook_;
};

} // namespace cli
