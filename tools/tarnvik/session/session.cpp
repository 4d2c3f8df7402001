#include "session/session.h"

#include <algorithm>
#include <chrono>

#include <condition_variable>
#include <mutex>

#include "decoding/candump_format.h"
#include "canopen/frame.h"
#include "canopen/objects.h"
#include "canopen/sdo.h"
#include "session/parallel_uploads.h"
#include "command_line/exit_status.h"
#include "decoding/frame_decoder.h"
#include "platform/console/console.h"
#include "tarnvik/tarnvik.h"
#include "zandrel/sim.h"
#include "zandrel/zandrel.h"

namespace cli {
namespace {
constexpr uint8_t kStatusDeviceGone = 0x02;  // CAN_Status bit 1 on a real port
} // namespace

Session::Session(const SessionOptions &options, Output &output) : options_(options), output_(output) {
    simulated_ = PortIsSimulated(options.board, options.port);
    progress_ = options.progress && platform::is_terminal(output.err());
    const std::string where = "board " + std::to_string(options.board);
    try {
        Check(DOV_ActiveBoard(options.board), where);
        board_active_ = true;
        Check(DOV_InitPort(options.board, options.port, pa_), where + " port " + std::to_string(options.port));
        if (simulated_) {
            bus_ = ZSim_PortBus(options.board, options.port);
            // The simulated bus carries frames at the port's bit rate.
            ZSim_SetBusBitRate(bus_, options.bits_per_second);
            const bool watching = options.show_frames || !options.log_file.empty();
            if (watching || options.watch_from_start)
                tap_ = std::make_unique<BusTap>(options.board, options.port, options.baud_index);
            if (!options.log_file.empty()) {
                log_ = std::fopen(options.log_file.c_str(), "w");
                if (!log_) UsageError("cannot write the log file '" + options.log_file + "'");
                std::FILE *log = log_;
                const std::string name = PortName();
                subscriptions_.push_back(tap_->Subscribe(
                    [log, name](const SeenFrame &frame) { std::fputs((LogLine(frame, name) + "\n").c_str(), log); },
                    true));
            }
            if (options.show_frames) {
                auto decoder = std::make_shared<FrameDecoder>();
                Output *out = &output_;
                const std::string name = PortName();
                subscriptions_.push_back(tap_->Subscribe(
                    [out, decoder, name](const SeenFrame &frame) {
                        out->Error(ScreenLine(frame, name) + "  " + decoder->Decode(frame.msg) + "\n");
                    },
                    true));
            }
            if (!options.sim_nodes.empty() || !options.sim_files.empty() || options.sim_unconfigured != 0) {
                // The devices' boot-up messages are on the wire once they are
                // created; they are let pass before anything else runs, so
                // that none is taken for the answer to a later request.
                DriverPort &port = RawPort();
                devices_ = std::make_unique<SimDevices>(bus_, options.sim_nodes, options.sim_files,
                                                        options.sim_unconfigured);
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
                size_t boot_ups = 0;
                while (boot_ups < options.sim_nodes.size() + options.sim_files.size()) {
                    const auto now = std::chrono::steady_clock::now();
                    DOV_Msg frame{};
                    if (now >= end ||
                        !port.Receive(frame, static_cast<uint32_t>(
                                                 std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1)))
                        break;
                    if (frame.CobId > 0x700 && frame.CobId <= 0x77F && frame.Dlc == 1 && frame.Data[0] == 0) ++boot_ups;
                }
            }
        } else {
            if (!options.sim_nodes.empty()) UsageError("--sim-nodes needs a simulated port");
            if (options.sim_unconfigured != 0) UsageError("--sim-unconfigured needs a simulated port");
            if (!options.sim_files.empty()) UsageError("--sim-node needs a simulated port");
            if (options.show_frames) UsageError("--frames needs a simulated port");
            if (!options.log_file.empty() && !options.watch_from_start)
                UsageError("--log needs a simulated port, or the monitor");
        }
    } catch (...) {
        close();
        throw;
    }
}

Session::~Session() { close(); }

void Session::close() {
    // What is still on the wire is shown and logged.
    if (tap_ && !subscriptions_.empty()) tap_->Settle(20, 500);
    if (master_running_) DOV_ShutdownMaster(pa_);
    master_running_ = false;
    devices_.reset();
    if (tap_) {
        for (int id : subscriptions_) tap_->Unsubscribe(id);
        subscriptions_.clear();
        tap_.reset();
    }
    if (log_) {
        std::fclose(log_);
        log_ = nullptr;
    }
    if (board_active_) DOV_CloseBoard(options_.board);
    board_active_ = false;
    if (simulated_ && bus_) ZSim_SetBusBitRate(bus_, 0);
}

std::string Session::PortName() const {
    return "b" + std::to_string(options_.board) + "p" + std::to_string(options_.port);
}

void Session::StartMaster() {
    if (master_running_) return;
    uint8_t config[DOV_CONFIG_SIZE] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, options_.baud_index};
    // Frames that came before the master (boot-up messages) would be taken
    // for answers to its first requests.
    CAN_ClearSoftBuffer(options_.board, options_.port);
    Check(DOV_InitMaster(pa_, config, options_.timeout_ms), "starting the master on " + PortName());
    master_running_ = true;
    raw_configured_ = false;
}

void Session::StopMaster() {
    if (!master_running_) return;
    master_running_ = false;
    added_.clear();
    Check(DOV_ShutdownMaster(pa_), "stopping the master on " + PortName());
}

void Session::SetSdoTimeout(uint16_t ms) {
    if (ms == options_.timeout_ms) return;
    StopMaster();
    options_.timeout_ms = ms;
}

bool Session::AdapterLost() const {
    if (simulated_ || !board_active_) return false;
    uint8_t status = 0;
    return CAN_Status(options_.board, options_.port, &status) == ZANDREL_OK && (status & kStatusDeviceGone);
}

std::string Session::AdapterLostText() const {
    std::string entry = PortMapEntry(options_.board, options_.port);
    entry = entry.substr(0, entry.rfind('@'));
    const bool socket = entry.rfind("socketcan", 0) == 0;
    return "adapter on " + std::to_string(options_.board) + "." + std::to_string(options_.port) + " lost: " + entry +
           (socket ? " is gone or its bus is off" : " is gone");
}

void Session::FailAdapterLost() const { Fail(Exit::Driver, AdapterLostText()); }

bool Session::RecoverAdapter(const Deadline &deadline) {
    if (!AdapterLost()) return false;
    if (!options_.reconnect) FailAdapterLost();
    output_.Note(AdapterLostText() + "; waiting for it to come back (Ctrl-C stops)");
    // What ran on the adapter is gone with it; the device opens again with
    // the port's configuration (CAN_Config).
    if (master_running_) {
        master_running_ = false;
        added_.clear();
        DOV_ShutdownMaster(pa_);
    }
    raw_configured_ = false;
    for (;;) {
        if (DriverPort(options_.board, options_.port).Configure(options_.baud_index) == ZANDREL_OK && !AdapterLost()) {
            raw_configured_ = true;
            output_.Note("adapter on " + std::to_string(options_.board) + "." + std::to_string(options_.port) +
                         " is back");
            return true;
        }
        if (deadline.passed() || !SleepUnlessInterrupted(deadline.left_ms(500))) return false;
    }
}

DriverPort &Session::RawPort() {
    StopMaster();
    if (!raw_) raw_ = std::make_unique<DriverPort>(options_.board, options_.port);
    if (!raw_configured_) {
        Check(raw_->Configure(options_.baud_index), PortName());
        raw_configured_ = true;
    }
    return *raw_;
}

void Session::SendRaw(const DOV_Msg &frame) {
    if (!master_running_ && !raw_configured_) RawPort();
    DriverPort port(options_.board, options_.port);
    Check(port.Send(frame), "sending on " + PortName());
}

bool Session::Answers(uint8_t id) {
    const uint32_t timeout = options_.timeout_ms;
    const DOV_Msg guarding = MakeFrame(canopen::kNodeGuardBase + id, nullptr, 1, true);
    if (!master_running_) {
        // Raw frames: a guarding request and an upload of the device type,
        // as the scan asks; any answer to either will do.
        DriverPort &port = RawPort();
        Check(port.Send(guarding), "sending a guarding request");
        bool heard = false;
        std::vector<NodeUploads> uploads{{id, {UploadJob(canopen::object::kDeviceType, 0)}}};
        RunParallelUploads(port, uploads, timeout, [&heard, id](const DOV_Msg &frame) {
            if (frame.CobId == canopen::kNodeGuardBase + id && !frame.Rtr) heard = true;
        });
        return heard || uploads[0].jobs[0].answered;
    }
    if (!tap_) return true;  // the master's own proof decides
    // A running master takes the port's frames; the tap sees them too.
    std::mutex mutex;
    std::condition_variable answered;
    bool heard = false;
    const int subscription = tap_->Subscribe(
        [&](const SeenFrame &frame) {
            if (frame.msg.Rtr || (frame.msg.CobId != canopen::kNodeGuardBase + id &&
                                  frame.msg.CobId != canopen::kSdoResponseBase + id))
                return;
            std::lock_guard<std::mutex> lock(mutex);
            heard = true;
            answered.notify_all();
        },
        false);
    const uint8_t upload[8] = {canopen::sdo::kUploadInitiate, canopen::object::kDeviceType & 0xFF, canopen::object::kDeviceType >> 8, 0};
    try {
        SendRaw(guarding);
        SendRaw(MakeFrame(canopen::kSdoRequestBase + id, upload, 8));
    } catch (...) {
        tap_->Unsubscribe(subscription);
        throw;
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        answered.wait_for(lock, std::chrono::milliseconds(timeout), [&] { return heard; });
    }
    tap_->Unsubscribe(subscription);
    return heard;
}

void Session::AddNode(uint8_t id, bool registrations) {
    if (added_.count(id)) return;
    // The master proves a node for a fixed second; the session's time-out
    // is what the user asked to wait.
    if (!Answers(id))
        Fail(Exit::NoAnswer, "node " + std::to_string(id) + " does not answer (nothing within " +
                                 std::to_string(options_.timeout_ms) + " ms)");
    StartMaster();
    const uint16_t code = DOV_AddNode(pa_, id);
    const std::string node = "node " + std::to_string(id);
    switch (code) {
    case DOV_OK:
    case DOV_NODE_USABLE:
    case DOV_ERR_NODE_STOPPED: break;  // known; SDO services then say it is stopped
    case DOV_ERR_NODE_NO_ANSWER:
        Fail(Exit::NoAnswer, node + " does not answer (no guarding reply, heartbeat or SDO answer in " +
                                 std::to_string(std::max<unsigned>(1000, options_.timeout_ms)) + " ms)");
    case DOV_ERR_COBID_TAKEN:
    case DOV_ERR_TIMEOUT:
        // In the node table, partly known.
        if (registrations)
            output_.Note(node + " is only partly known (" + CodeText(code) + "): some of its PDOs or emergencies are not seen");
        break;
    default: Check(code, "adding " + node);
    }
    added_.insert(id);
}

} // namespace cli
