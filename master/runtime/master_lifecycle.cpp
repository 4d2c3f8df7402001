#include "master/runtime/master_lifecycle.h"

#include <array>
#include <memory>
#include <mutex>

#include "master/driver/driver.h"
#include "master/runtime/canopen_names.h"
#include "master/runtime/port.h"
#include "master/runtime/receive_loop.h"
#include "master/runtime/sync_list.h"
#include "platform/platform.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik {
namespace {
constexpr unsigned kBaudByte = 8;
constexpr uint32_t kShutdownPauseMs = 5;

uint16_t suspend_if_present(const std::unique_ptr<ThreadObject> &entry) {
    return entry ? SetThreadRunning(entry->Handle.get(), false) : uint16_t{DOV_OK};
}

// Holds the 1 ms timer resolution while at least one master runs.
class RunningMasters {
public:
    void started(unsigned slot) {
        std::lock_guard lock(mutex_);
        if (!timers_[slot]) timers_[slot] = std::make_unique<platform::FineTimer>();
    }
    void stopped(unsigned slot) {
        std::lock_guard lock(mutex_);
        timers_[slot].reset();
    }

private:
    std::mutex mutex_;
    std::array<std::unique_ptr<platform::FineTimer>, kSlotCount> timers_;
};

RunningMasters &running_masters() {
    static RunningMasters *masters = new RunningMasters;
    return *masters;
}
} // namespace

uint16_t InitMaster(Port &port, const uint8_t *config, uint16_t sdo_timeout) {
    const uint8_t baud = config[kBaudByte];
    if (baud < 1 || baud > 8) return DOV_ERR_BAUD;
    const DriverTable &driver = Driver();
    const PortAddress address = port.address();
    if (uint16_t code = driver.CAN_Config(address.board(), address.port(), config)) return code;
    uint8_t rx_irq_on = 0;
    if (driver.CAN_RxIrqStatus(address.board(), address.port(), &rx_irq_on) == 0 && rx_irq_on == 0)
        (void)driver.CAN_EnableRxIrq(address.board(), address.port());

    if (port.running()) {
        port.set_sdo_timeout(sdo_timeout);
        return DOV_OK;
    }
    // Fresh buffers for this run; the previous run's went with its shutdown.
    if (!port.create_buffers()) return DOV_ERR_NO_MEMORY;
    if (uint16_t code = StartOrResume(port.worker(WorkerRole::Receive), port, WorkerRole::Receive, ReceiveLoop)) return code;
    port.clear_lists();
    port.set_sdo_timeout(sdo_timeout);
    {
        std::lock_guard lock(port.lists_mutex());
        if (!port.nodes().insert_sentinel()) return DOV_ERR_NOT_RUNNING;
        (void)port.registry().add(0, kKindSentinel, 0);
    }
    SetSyncCycle(port, 0, 0);
    port.set_running(true);
    running_masters().started(address.slot());

    if (uint16_t code = StartOrResume(port.worker(WorkerRole::Sync), port, WorkerRole::Sync, SyncLoop)) return code;
    if (auto &guarding = port.worker(WorkerRole::Guarding); guarding && guarding->Handle) {
        if (uint16_t code = SetThreadRunning(guarding->Handle.get(), true)) return code;
    }
    return DOV_OK;
}

uint16_t ShutdownMaster(Port &port) {
    const DriverTable &driver = Driver();
    const PortAddress address = port.address();
    if (driver.CAN_BoardIsActive(address.board()) == 0) return DOV_ERR_BOARD_NOT_ACTIVE;
    if (!port.running()) return DOV_OK;

    port.set_running(false);
    running_masters().stopped(address.slot());
    platform::sleep_ms(kShutdownPauseMs);
    // Each suspension returns once its worker is parked at the top of a pass,
    // so nothing below frees what a worker still holds.
    for (WorkerRole role : {WorkerRole::Sync, WorkerRole::Guarding, WorkerRole::Receive})
        if (uint16_t code = suspend_if_present(port.worker(role))) return code;

    port.clear_lists();
    port.release_buffers();
    return driver.CAN_Reset(address.board(), address.port());
}

uint16_t SendSync(Port &port, uint32_t cob_id, uint32_t period) {
    if (Driver().CAN_BoardIsActive(port.address().board()) == 0) return DOV_ERR_BOARD_NOT_ACTIVE;
    if (!port.running()) return DOV_ERR_NOT_RUNNING;
    // The SYNC thread would offer such a frame to the driver for ever in vain.
    if (!IsCarriableId(cob_id)) return DOV_ERR_ARGUMENT;
    std::lock_guard lock(port.workers_mutex());
    if (auto &sync = port.worker(WorkerRole::Sync); !sync) {
        sync = CreatePortThread(port, WorkerRole::Sync, SyncLoop);
        if (!sync) return DOV_ERR_NO_MEMORY;
        if (!sync->Handle) return DOV_ERR_NO_THREAD;
    }
    SetSyncCycle(port, cob_id, period);
    port.worker_event(WorkerRole::Sync).notify();
    return DOV_OK;
}

uint16_t EndPort(Port &port) {
    for (WorkerRole role : {WorkerRole::Sync, WorkerRole::Guarding, WorkerRole::Receive}) {
        std::unique_ptr<ThreadObject> &entry = port.worker(role);
        if (!entry) continue;
        if (uint16_t code = TerminatePortThread(*entry)) return code;
        entry.reset();
    }
    port.set_running(false);
    running_masters().stopped(port.address().slot());
    port.clear_lists();
    port.release_buffers();
    return DOV_OK;
}

} // namespace tarnvik
