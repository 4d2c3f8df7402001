#include "master/runtime/reception.h"

#include "master/driver/driver.h"
#include "master/runtime/port.h"
#include "master/runtime/receive_loop.h"

namespace tarnvik {

void Reception::begin_call() { caller_.store(std::this_thread::get_id(), std::memory_order_relaxed); }

void Reception::end_call() {
    caller_.store(std::thread::id{}, std::memory_order_relaxed);
    {
        std::lock_guard lock(mutex_);
        if (!caller_takes_) return;
        caller_takes_ = false;
    }
    call_ended_.notify_all();
}

bool Reception::caller_receives(const Port &port) const {
    return caller_.load(std::memory_order_relaxed) == std::this_thread::get_id() && Driver().has_rx_signal() &&
           &port.clock() == &platform::system_clock();
}

bool Reception::call_takes_frames() {
    std::lock_guard lock(mutex_);
    return caller_takes_;
}

unsigned Reception::file_waiting(Port &port) {
    const unsigned filed = RunReceivePass(port);
    filed_by_calls_.fetch_add(filed, std::memory_order_relaxed);
    return filed;
}

void Reception::receive_until(Port &port, platform::Event::Ticket ticket, uint32_t tick) {
    if (port.arrivals().ticket() != ticket) return;  // filed since the caller looked
    if (file_waiting(port) != 0) return;
    const PortAddress address = port.address();
    const DriverTable &driver = Driver();
    {
        std::unique_lock lock(mutex_);
        caller_takes_ = true;
        if (!thread_aside_) {
            // The receive thread leaves its wait, files what it has taken and
            // stands aside, and says so through the arrivals: then everything
            // it filed is there for the caller's next look.
            const bool in_driver = thread_in_driver_;
            lock.unlock();
            if (in_driver) (void)driver.ZDR_WakeRx(address.board(), address.port());
            port.clock().wait_until(port.arrivals(), ticket, tick);
            return;
        }
    }
    // The thread stood aside after its last pass; what that pass filed moved
    // the arrivals before.
    if (port.arrivals().ticket() != ticket) return;
    const auto remaining = static_cast<int32_t>(tick - port.now());
    if (remaining <= 0) return;
    if (remaining == 1) {
        // The driver counts whole milliseconds from now; the tick comes
        // sooner. The wait ends on the tick, as the system clock's waits do
        // (a pause of one tick stays one tick), and files what came.
        port.clock().wait_until(port.arrivals(), ticket, tick);
        (void)file_waiting(port);
        return;
    }
    const uint16_t code = driver.ZDR_WaitRx(address.board(), address.port(), static_cast<uint32_t>(remaining - 1));
    if (code != ZANDREL_OK && code != ZANDREL_ERR_RX_EMPTY) {
        // The port cannot receive now: look again in a millisecond, as the
        // receive thread would.
        const uint32_t next = port.now() + 1;
        port.clock().wait_until(port.arrivals(), ticket, static_cast<int32_t>(tick - next) < 0 ? tick : next);
    }
    (void)file_waiting(port);
}

bool Reception::enter_driver_wait() {
    std::lock_guard lock(mutex_);
    if (caller_takes_) return false;
    thread_in_driver_ = true;
    return true;
}

void Reception::leave_driver_wait() {
    std::lock_guard lock(mutex_);
    thread_in_driver_ = false;
}

void Reception::stand_aside(Port &port, platform::WorkerThread &self) {
    {
        std::lock_guard lock(mutex_);
        thread_aside_ = true;
    }
    port.arrivals().notify();  // the call may take the driver's signal now
    std::unique_lock lock(mutex_);
    call_ended_.wait(lock, [&] { return !caller_takes_ || self.pause_requested(); });
    thread_aside_ = false;
}

void Reception::wake_thread() {
    { std::lock_guard lock(mutex_); }
    call_ended_.notify_all();
}

} // namespace tarnvik
