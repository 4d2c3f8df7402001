#include "drivers/sim/wire.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "drivers/sim/frame_bits.h"
#include "drivers/sim/sim_clock.h"
#include "platform/platform.h"

namespace zandrel::sim {

// Guarded by Wire::mutex_.
struct Wire::ThreadControl {
    std::condition_variable changed; // a frame due sooner than the thread waits for, or stop
    bool stop = false;
    bool finished = false; // the thread has left its loop
    uint64_t wake_ns = 0;  // when the waiting thread wakes by itself; 0 while it is busy
};

namespace {

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kNsPerSecond = 1'000'000'000;
// How long process exit waits for a delivery in progress to end.
constexpr auto kExitWait = std::chrono::milliseconds(200);

// Stops the wire thread when the process exits; detached, not joined, for the
// reason the simulation clock's thread is (see responders.cpp).
struct WireExitGuard {
    explicit WireExitGuard(Wire &wire) : wire(wire) {}
    WireExitGuard(const WireExitGuard &) = delete;
    WireExitGuard &operator=(const WireExitGuard &) = delete;
    ~WireExitGuard() { wire.stop_at_exit(); }
    Wire &wire;
};

} // namespace

Wire::Wire(Delivery deliver) : deliver_(std::move(deliver)) {
    for (auto &busy : busy_) busy.store(false, std::memory_order_relaxed);
}

void Wire::update_busy_locked(uint8_t bus) { busy_[bus].store(busy_locked(lines_[bus]), std::memory_order_release); }

uint32_t &Wire::sender_count_locked(const Transmission &t) {
    return t.from_port ? port_frames_[t.board][t.port - 1] : lines_[t.bus].device_frames;
}

void Wire::set_bit_rate(uint8_t bus, uint32_t bits_per_second) {
    std::lock_guard lock(mutex_);
    lines_[bus].bit_rate = bits_per_second;
    update_busy_locked(bus);
}

Wire::Offer Wire::offer(const Transmission &t, uint64_t *done_ns) {
    // Instant buses stay off the wire's lock. Reading "not busy" means every
    // frame that was on the wire has been delivered (release in
    // delivered_locked), so a frame delivered at once cannot overtake one.
    if (!busy_[t.bus].load(std::memory_order_acquire)) return Offer::Instant;
    std::lock_guard lock(mutex_);
    Line &line = lines_[t.bus];
    if (!busy_locked(line)) return Offer::Instant;
    uint32_t &waiting_of_sender = sender_count_locked(t);
    if (waiting_of_sender >= ZSIM_TX_QUEUE_DEPTH) return Offer::Full;

    // The bus carries one frame at a time: this one starts when the bus is
    // free and lasts its bit time (nothing at all once the rate went to 0).
    // An answer starts when the frame it answers ended, however late the wire
    // thread came to hand that one out, so that the thread's own delay does not
    // stretch the bus's timing.
    const uint64_t handed_over = t.provoked_at_ns != 0 ? t.provoked_at_ns : now_ns();
    const uint64_t start = std::max(handed_over, line.free_ns);
    const uint64_t length = line.bit_rate == 0 ? 0 : uint64_t{frame_bits(t.msg)} * kNsPerSecond / line.bit_rate;
    line.free_ns = start + length;
    line.waiting.push_back({t, line.free_ns});
    if (done_ns) *done_ns = line.free_ns;
    ++waiting_of_sender;
    start_thread_locked();
    if (control_ && line.free_ns < control_->wake_ns) control_->changed.notify_one();
    return Offer::Queued;
}

void Wire::start_thread_locked() {
    if (control_ || exiting_ || resetting_) return;
    static WireExitGuard exit_guard(*this); // the process has one wire, never destroyed
    auto control = std::make_shared<ThreadControl>();
    control_ = control;
    thread_ = std::thread([this, control] { run(control); });
}

std::vector<Wire::Waiting> Wire::take_due_locked(uint64_t now, uint64_t &next_due_ns) {
    std::vector<Waiting> due;
    next_due_ns = kNever;
    for (std::size_t bus = 1; bus < lines_.size(); ++bus) {
        Line &line = lines_[bus];
        while (!line.waiting.empty() && line.waiting.front().done_ns <= now) {
            const Waiting &first = line.waiting.front();
            --sender_count_locked(first.frame);
            due.push_back(first);
            line.waiting.pop_front();
            line.delivering = true;
        }
        if (!line.waiting.empty()) next_due_ns = std::min(next_due_ns, line.waiting.front().done_ns);
    }
    // Across buses in the order their frames ended; on one bus as queued.
    std::stable_sort(due.begin(), due.end(), [](const Waiting &a, const Waiting &b) { return a.done_ns < b.done_ns; });
    return due;
}

void Wire::delivered_locked() {
    for (std::size_t bus = 1; bus < lines_.size(); ++bus) {
        if (!lines_[bus].delivering) continue;
        lines_[bus].delivering = false;
        update_busy_locked(static_cast<uint8_t>(bus));
    }
}

void Wire::run(const std::shared_ptr<ThreadControl> &control) {
    // The thread sleeps until the next frame ends; a wake-up the system lets
    // run late would lengthen every frame on the wire.
    platform::prefer_punctual_timeouts();
    std::unique_lock lock(mutex_);
    while (!control->stop) {
        uint64_t next_due = kNever;
        const std::vector<Waiting> due = take_due_locked(now_ns(), next_due);
        if (due.empty()) {
            control->wake_ns = next_due;
            if (next_due == kNever) control->changed.wait(lock);
            else control->changed.wait_until(lock, steady_time_at(next_due));
            control->wake_ns = 0;
            continue;
        }
        lock.unlock();
        deliver_(due);
        lock.lock();
        delivered_locked();
    }
    control->finished = true;
    control->changed.notify_all();
}

void Wire::reset() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        resetting_ = true; // frames offered meanwhile are dropped below
        thread = std::move(thread_);
        if (const auto control = std::move(control_)) {
            control->stop = true;
            control->changed.notify_all();
        }
    }
    if (thread.joinable()) thread.join();
    std::lock_guard lock(mutex_);
    for (std::size_t bus = 0; bus < lines_.size(); ++bus) {
        lines_[bus] = Line{};
        busy_[bus].store(false, std::memory_order_release);
    }
    for (auto &board : port_frames_) board.fill(0);
    resetting_ = false;
}

void Wire::stop_at_exit() {
#if defined(_WIN32)
    // As for the simulation clock: Windows has ended the thread already.
    return;
#endif
    std::unique_lock lock(mutex_);
    exiting_ = true;
    std::thread thread = std::move(thread_);
    const auto control = std::move(control_);
    if (!control) return;
    control->stop = true;
    control->changed.notify_all();
    control->changed.wait_for(lock, kExitWait, [&] { return control->finished; });
    lock.unlock();
    thread.detach();
}

} // namespace zandrel::sim
