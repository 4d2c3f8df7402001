// Time for services whose "no" is silence (LSS Fastscan, identify): a clock
// that moves on only while the bus is idle and the master waits with nothing
// new to look at, so that silence is told from a late answer by the order of
// events, not by a margin of real time.
//
// A responder on the port's bus takes the clock's gate for every frame put on
// the bus; the clock moves only while it holds the gate, after a complete
// receive pass has filed everything sent before (the simulated devices answer
// within the sending call) and only if that filed nothing the waiter has not
// seen. A frame sent after the move starts a wait of its own.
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
        static const ZSimResponderOps ops{&IdleBusClock::on_frame, nullptr, nullptr};
        responder_ = ZSim_AddResponder(ZSim_PortBus(board, port_number), &ops, this);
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
        ZSim_RemoveResponder(responder_);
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
    // The waiter of `generation` still waits, unlooked-again.
    bool waiting(uint64_t generation) {
        std::lock_guard lock(mutex_);
        return !stopping_ && waiter_ && generation_ == generation;
    }

    struct Waiter {
        platform::Event *Event;
        platform::Event::Ticket Ticket;
        uint32_t Tick;
    };

    static void on_frame(void *context, uint32_t, uint8_t, const DOV_Msg *, uint64_t) {
        auto *self = static_cast<IdleBusClock *>(context);
        std::lock_guard gate(self->gate_);
    }

    void move() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || waiter_.has_value(); });
            if (stopping_) return;
            const uint64_t generation = generation_;
            lock.unlock();
            {
                std::lock_guard gate(gate_);  // no frame goes on the bus meanwhile
                // A waiter that has its answer meanwhile may end the test and
                // the port's threads with it: the pass is then not awaited.
                const bool passed = AwaitReceivePassUnless(board_, port_number_, [&] { return !waiting(generation); });
                std::lock_guard relock(mutex_);
                if (passed && waiter_ && generation_ == generation && ZSim_RxPending(board_, port_number_) == 0 &&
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
    uint32_t responder_ = 0;
    std::mutex gate_;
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
