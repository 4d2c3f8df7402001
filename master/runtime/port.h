// A port's master: everything a running port owns (its state, lists, COB-ID
// registry, message buffer set, worker threads, locks and clock), one object
// per port slot for the life of the process.
//
// Locks, in the order they are taken:
//   service   node-level services of the port, one at a time and in the order
//             they come; also held by start, stop and board closing, which so
//             wait for a running service, and come before every service that
//             comes after them.
//   lifecycle shared by every export that uses what a running master owns,
//             exclusive while the master starts or stops or the board closes:
//             no buffer set or list is freed under a call. Process-data calls
//             take only this one, so they never wait for an SDO transfer;
//             start and stop take it after the service lock, and from then on
//             a process-data call that comes waits until they are done.
// Both locks are fair (served in the order callers come), so a stream of
// calls from other threads cannot hold a call or a stop off.
//   filing    (the reception's) whoever takes frames from the driver and files
//             them: the receive thread, or a node-level call that waits.
//   lists     the lists' structure; a worker holds it for one walk, an export
//             for one change, nobody across a wait, a sleep or a driver call.
// The worker threads take only the lists lock (and the emergency writers'
// lock); they are parked outside every list before the lists are cleared.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "master/runtime/boot_watch.h"
#include "master/runtime/cob_registry.h"
#include "master/runtime/message_buffers.h"
#include "master/runtime/node_table.h"
#include "master/runtime/port_address.h"
#include "master/runtime/reception.h"
#include "master/runtime/sync_list.h"
#include "master/runtime/worker_threads.h"
#include "platform/platform.h"

namespace tarnvik {

class Port {
public:
    explicit Port(PortAddress address);
    Port(const Port &) = delete;
    Port &operator=(const Port &) = delete;

    PortAddress address() const { return address_; }

    // ---- Master state ------------------------------------------------------
    // Written only by start and stop; read by the workers without a lock.
    bool running() const { return running_.load(std::memory_order_acquire); }
    void set_running(bool running) { running_.store(running, std::memory_order_release); }
    uint16_t sdo_timeout() const { return sdo_timeout_.load(std::memory_order_relaxed); }
    void set_sdo_timeout(uint16_t ms) { sdo_timeout_.store(ms, std::memory_order_relaxed); }

    // ---- Lists (under lists_mutex) -------------------------------------------
    std::mutex &lists_mutex() const { return lists_mutex_; }
    NodeTable &nodes() { return nodes_; }
    CobRegistry &registry() { return registry_; }
    SyncList &sync_list() { return sync_; }

    // ---- Message buffers -----------------------------------------------------
    // The buffer set of the running master; null while it is stopped.
    MessageBufferSet *buffers() const { return buffers_.load(std::memory_order_acquire); }
    // Creates the set when there is none: false when it cannot be allocated.
    bool create_buffers();
    void release_buffers();
    // Notified by the receive thread whenever it filed frames into the
    // buffers; every wait for an answer sleeps on it.
    platform::Event &arrivals() { return arrivals_; }
    // The nodes a network boot looks after (see boot_watch.h).
    BootWatch &boot_watch() { return boot_watch_; }
    // Who takes the frames from the driver: the receive thread, or a
    // node-level call while it waits for an answer.
    Reception &reception() { return reception_; }

    // ---- Worker threads -------------------------------------------------------
    // Start, stop and board closing change the entries under the exclusive
    // lifecycle lock; other callers that may create one hold workers_mutex.
    std::unique_ptr<ThreadObject> &worker(WorkerRole role) { return workers_[static_cast<unsigned>(role)]; }
    std::mutex &workers_mutex() { return workers_mutex_; }
    // What the SYNC and guarding threads sleep on: notified when their work
    // changes (a SYNC request, a node's guarding) and when they are to park.
    platform::Event &worker_event(WorkerRole role) { return worker_events_[static_cast<unsigned>(role)]; }

    // ---- Locks -----------------------------------------------------------------
    platform::FairMutex &service_mutex() { return service_mutex_; }
    platform::FairSharedMutex &lifecycle_mutex() { return lifecycle_mutex_; }

    // ---- Clock -------------------------------------------------------------------
    // The source of every protocol time of the port; the system's unless a
    // test put another in (null restores the system's). The clock must
    // outlive its use.
    platform::Clock &clock() const { return *clock_.load(std::memory_order_acquire); }
    void use_clock(platform::Clock *clock);
    uint32_t now() const { return clock().now(); }

    // Empties the three lists and clears the node bitmap (under the lists
    // lock).
    void clear_lists();

    // ---- Lifecycle calls ---------------------------------------------------------
    // Counts the starts, stops and board closings that came for the port, so
    // that a process-data call waiting on its own (DOV_ReceiveFrame) gives
    // way to them instead of holding them off until its time-out.
    uint32_t lifecycle_calls() const { return lifecycle_calls_.load(std::memory_order_acquire); }
    // Counts one and wakes such a waiter; called with the service lock held,
    // so that the buffer set cannot go meanwhile.
    void note_lifecycle_call();

private:
    const PortAddress address_;
    std::atomic<bool> running_{false};
    std::atomic<uint16_t> sdo_timeout_{0};

    mutable std::mutex lists_mutex_;
    NodeTable nodes_;
    CobRegistry registry_;
    SyncList sync_;

    std::unique_ptr<MessageBufferSet> owned_buffers_;
    std::atomic<MessageBufferSet *> buffers_{nullptr};
    platform::Event arrivals_;
    BootWatch boot_watch_;
    Reception reception_;

    std::array<std::unique_ptr<ThreadObject>, kWorkerRoles> workers_;
    std::array<platform::Event, kWorkerRoles> worker_events_;
    std::mutex workers_mutex_;
    platform::FairMutex service_mutex_;
    platform::FairSharedMutex lifecycle_mutex_;
    std::atomic<platform::Clock *> clock_;
    std::atomic<uint32_t> lifecycle_calls_{0};
};

// The port of a slot (1..32); every slot has one for the life of the process.
Port &PortOf(PortAddress address);

} // namespace tarnvik
