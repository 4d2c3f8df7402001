#include "master/runtime/master_lifecycle.h"

#include <memory>

#include "master/board/driver.h"
#include "master/runtime/master_record.h"
#include "master/runtime/message_buffers.h"
#include "master/runtime/slot_tables.h"
#include "master/runtime/sync_list.h"
#include "platform/platform.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik {
namespace {
constexpr unsigned kBaudByte = 8;
constexpr uint32_t kShutdownPauseMs = 5;

// Creates the slot's thread object when it has none, else resumes its thread.
uint16_t start_or_resume(std::unique_ptr<ThreadObject> &entry, uint16_t port_address,
                         std::unique_ptr<ThreadObject> (*create)(uint16_t)) {
    if (!entry) {
        entry = create(port_address);
        if (!entry) return DOV_ERR_NO_MEMORY;
        return entry->Handle ? DOV_OK : DOV_ERR_NO_THREAD;
    }
    return SetThreadRunning(entry->Handle.get(), true);
}

uint16_t suspend_if_present(const std::unique_ptr<ThreadObject> &entry) {
    return entry ? SetThreadRunning(entry->Handle.get(), false) : uint16_t{DOV_OK};
}

// Holds the 1 ms timer resolution while at least one master runs.
class RunningMasters {
public:
    void started(unsigned slot) {
        if (!timers_[slot]) timers_[slot] = std::make_unique<platform::FineTimer>();
    }
    void stopped(unsigned slot) { timers_[slot].reset(); }

private:
    std::array<std::unique_ptr<platform::FineTimer>, kSlotCount> timers_;
};

RunningMasters &running_masters() {
    static RunningMasters *masters = new RunningMasters;
    return *masters;
}
} // namespace

uint16_t InitMaster(PortAddress address, const uint8_t *config, uint16_t sdo_timeout) {
    const uint8_t baud = config[kBaudByte];
    if (baud < 1 || baud > 8) return DOV_ERR_BAUD;
    const DriverTable &driver = Driver();
    if (uint16_t code = driver.CAN_Config(address.board, address.port, config)) return code;
    uint8_t rx_irq_on = 0;
    if (driver.CAN_RxIrqStatus(address.board, address.port, &rx_irq_on) == 0 && rx_irq_on == 0)
        (void)driver.CAN_EnableRxIrq(address.board, address.port);

    SlotTables &slots = Slots();
    const unsigned slot = address.slot();
    PortMaster *master = slots.master(slot);
    if (master == nullptr) {
        master = AllocateMasterRecord();
        if (master == nullptr) return DOV_ERR_NO_MEMORY;
        slots.set_master(slot, master);
    }
    if (master->running()) {
        master->SdoTimeout.store(sdo_timeout, std::memory_order_relaxed);
        return DOV_OK;
    }

    // Fresh buffers for this run; the previous run's went with its shutdown.
    if (slots.buffers(slot) == nullptr) {
        MessageBufferSet *buffers = CreateMessageBufferSet();
        if (buffers == nullptr) return DOV_ERR_NO_MEMORY;
        slots.set_buffers(slot, buffers);
    }
    if (uint16_t code = start_or_resume(slots.receive_thread(slot), address.packed(), CreateReceiveThread))
        return code;
    ResetMasterRecord(*master, sdo_timeout);
    if (uint16_t code = InsertSentinel(*master, 0)) return code;
    (void)RegisterCobId(*master, 0, kKindSentinel, 0);
    (void)SetSyncCycle(*master, 0, 0);
    master->MasterState.store(kMasterRunning, std::memory_order_release);
    running_masters().started(slot);

    if (uint16_t code = start_or_resume(slots.sync_thread(slot), address.packed(), CreateSyncThread)) return code;
    if (auto &guarding = slots.guarding_thread(slot); guarding && guarding->Handle) {
        if (uint16_t code = SetThreadRunning(guarding->Handle.get(), true)) return code;
    }
    return DOV_OK;
}

uint16_t ShutdownMaster(PortAddress address) {
    const DriverTable &driver = Driver();
    if (driver.CAN_BoardIsActive(address.board) == 0) return DOV_ERR_BOARD_NOT_ACTIVE;
    SlotTables &slots = Slots();
    const unsigned slot = address.slot();
    PortMaster *master = RunningMaster(slot);
    if (master == nullptr) return DOV_OK;

    master->MasterState.store(kMasterStopped, std::memory_order_release);
    running_masters().stopped(slot);
    platform::sleep_ms(kShutdownPauseMs);
    // Each suspension returns once its worker is parked at the top of a pass,
    // so nothing below frees what a worker still holds.
    for (auto *entry : {&slots.sync_thread(slot), &slots.guarding_thread(slot), &slots.receive_thread(slot)})
        if (uint16_t code = suspend_if_present(*entry)) return code;

    ClearMasterLists(*master);
    ReleaseMessageBufferSet(slots.buffers(slot));
    slots.set_buffers(slot, nullptr);
    return driver.CAN_Reset(address.board, address.port);
}

uint16_t SendSync(PortAddress address, uint32_t cob_id, uint32_t period) {
    if (Driver().CAN_BoardIsActive(address.board) == 0) return DOV_ERR_BOARD_NOT_ACTIVE;
    SlotTables &slots = Slots();
    const unsigned slot = address.slot();
    PortMaster *master = RunningMaster(slot);
    if (master == nullptr) return DOV_ERR_NOT_RUNNING;
    if (auto &sync = slots.sync_thread(slot); !sync) {
        sync = CreateSyncThread(address.packed());
        if (!sync) return DOV_ERR_NO_MEMORY;
        if (!sync->Handle) return DOV_ERR_NO_THREAD;
    }
    return SetSyncCycle(*master, cob_id, period);
}

uint16_t TearDownSlot(unsigned slot) {
    SlotTables &slots = Slots();
    for (auto *entry : {&slots.sync_thread(slot), &slots.guarding_thread(slot), &slots.receive_thread(slot)}) {
        if (!*entry) continue;
        if (uint16_t code = TerminatePortThread(**entry)) return code;
        entry->reset();
    }
    if (PortMaster *master = slots.master(slot)) {
        running_masters().stopped(slot);
        ReleaseMasterRecord(master);
        slots.set_master(slot, nullptr);
    }
    if (MessageBufferSet *buffers = slots.buffers(slot)) {
        ReleaseMessageBufferSet(buffers);
        slots.set_buffers(slot, nullptr);
    }
    return DOV_OK;
}

} // namespace tarnvik
