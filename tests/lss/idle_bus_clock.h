// Time for services whose "no" is silence (LSS Fastscan, identify): a clock
// that moves on only while the bus is idle and the master waits with nothing
// new to look at, so that silence is told from a late answer by the order of
// events, not by a margin of real time.
//
// A wait registers itself when it sleeps, after its request went out (the
// simulated devices answer within the sending call, into the port's
// receive FIFO). The clock moves only when that same wait is still asleep
// after a complete receive pass that began after it registered, nothing
// waits in the FIFO and nothing was filed since its last look: its answer,
// had there been one, would have been filed and seen. A new request can
// only come after that wait has ended, and starts a wait of its own.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "master/runtime/port.h"
#include "platform/platform.h"
#include "receive_pass.h"
#include "zandrel/sim.h"

namespace tarnvik::test {

class IdleBusClock final : public platform::Clock {
public:
    IdleBusClock(Port &port, uint8_t board, uint8_t port_number)
        : port_(port), board_(board), port_number_(port_number) {
        port_.use_clock(this);
        mover_ = std::thread([this] { move(); });
    }
    ~IdleBusClock() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        mover_.join();
        port_.use_clock(nullptr);
    }

    uint32_t now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    void wait_until(platform::Event &event, platform::Event::Ticket ticket, uint32_t tick) override {
        // Only the waits for answers (on the port's arrivals) move the clock;
        // the worker threads wait on their own events with it as it stands.
        const bool answer_wait = &event == &port_.arrivals();
        std::unique_lock lock(mutex_);
        if (answer_wait) {
            waiter_ = Waiter{&event, ticket, tick};
            ++generation_;
            changed_.notify_all();
        }
        lock.unlock();
        while (event.ticket() == ticket && static_cast<int32_t>(tick - now()) > 0 && !stopping()) (void)event.wait_for(ticket, 20);
        lock.lock();
        if (answer_wait) waiter_.reset();
    }

    // How often the clock moved (a silence it let pass).
    uint64_t moves() {
        std::lock_guard lock(mutex_);
        return moves_;
    }

private:
    bool stopping() {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    struct Waiter {
        platform::Event *Event;
        platform::Event::Ticket Ticket;
        uint32_t Tick;
    };

    void move() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || waiter_.has_value(); });
            if (stopping_) return;
            const uint64_t generation = generation_;
            lock.unlock();
            {
                AwaitReceivePass(board_, port_number_);
                std::lock_guard relock(mutex_);
                if (waiter_ && generation_ == generation && ZSim_RxPending(board_, port_number_) == 0 &&
                    waiter_->Event->ticket() == waiter_->Ticket && static_cast<int32_t>(waiter_->Tick - now_) > 0) {
                    now_ = waiter_->Tick;
                    ++moves_;
                    waiter_->Event->notify();
                }
            }
            lock.lock();
            // Until the waiter has gone or looks again.
            changed_.wait_for(lock, std::chrono::milliseconds(1),
                              [&] { return stopping_ || generation_ != generation || !waiter_; });
        }
    }

    Port &port_;
    const uint8_t board_;
    const uint8_t port_number_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Waiter> waiter_;
    uint64_t generation_ = 0;
    uint64_t moves_ = 0;
    uint32_t now_ = 1000;
    bool stopping_ = false;
    std::thread mover_;
};

} // namespace tarnvik::test
