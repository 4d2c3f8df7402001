// Time on the wire for the simulated buses.
//
// A bus with a bit rate carries one frame at a time: a frame handed over waits
// until the bus is free, then occupies it for its bit time (frame_bits), and
// only then reaches the other ports and the responders. Frames go on the wire
// in the order they were handed over, whoever sent them. The wire thread
// delivers them when their time has come. A bus without a bit rate (the
// default) delivers at once on the sender's thread, as if the wire took no
// time; the wire is not involved then.
//
// The ports of the bus learn of a queued frame when it is handed over
// (bus.cpp), so that a waiting receiver can wake when its last bit has
// passed; they file it only then, or when the wire thread delivers it,
// whichever comes first.
//
// Locking: the wire's own lock guards its lines and its thread. The traffic
// may hold a bus's and a port's lock when it calls offer(); the wire thread
// hands its due frames to the delivery it was made with after it released
// its lock, and never calls out while holding it.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <zandrel/sim.h>

#include "drivers/sim/transmission.h"

namespace zandrel::sim {

class Wire {
public:
    enum class Offer {
        Instant, // the bus has no bit rate and nothing of it is on its way: deliver it now
        Queued,  // waits for the wire; the wire thread delivers it
        Full     // the sender has ZSIM_TX_QUEUE_DEPTH frames waiting: not taken
    };

    struct Due {
        Transmission frame;
        uint64_t done_ns; // simulation time at which its last bit has passed
    };
    // Hands frames whose time has come to the ports and responders of their
    // buses, in the order they ended; on the wire thread.
    using Delivery = std::function<void(const std::vector<Due> &)>;

    explicit Wire(Delivery deliver);

    // Bit rate of bus 1..64; 0 = instant. Frames already waiting keep their
    // place and times; frames handed over afterwards go by the new rate.
    void set_bit_rate(uint8_t bus, uint32_t bits_per_second);

    // Takes a frame that is being handed over now, or that answers one the
    // wire delivered (t.provoked_at_ns); t.bus is its bus. When it is
    // queued, *done_ns (if given) is when its last bit will have passed.
    Offer offer(const Transmission &t, uint64_t *done_ns = nullptr);

    // Drops every waiting frame, sets every bus back to instant and stops the
    // wire thread. Not from the wire thread (a responder callback).
    void reset();

    // Stops the wire thread for good at process exit, without joining.
    void stop_at_exit();

private:
    using Waiting = Due;
    struct Line { // one bus
        uint32_t bit_rate = 0;
        uint64_t free_ns = 0;        // when the frame last put on it has passed
        std::deque<Waiting> waiting; // oldest first
        bool delivering = false;     // the wire thread is handing its frames out
        uint32_t device_frames = 0;  // frames of devices among `waiting`
    };
    struct ThreadControl;

    bool busy_locked(const Line &line) const {
        return line.bit_rate != 0 || !line.waiting.empty() || line.delivering;
    }
    void update_busy_locked(uint8_t bus);
    uint32_t &sender_count_locked(const Transmission &t);
    void start_thread_locked();
    void run(const std::shared_ptr<ThreadControl> &control);
    // Takes the frames whose time has passed, in the order they end, or tells
    // when the next one is due (the largest value: nothing waits).
    std::vector<Waiting> take_due_locked(uint64_t now, uint64_t &next_due_ns);
    void delivered_locked();

    const Delivery deliver_;
    std::mutex mutex_;
    std::array<Line, ZSIM_BUS_COUNT + 1> lines_{}; // by bus number; 0 unused
    // Whether a bus involves the wire at all (busy_locked), readable without
    // the lock: senders on instant buses never take it.
    std::array<std::atomic<bool>, ZSIM_BUS_COUNT + 1> busy_{};
    std::array<std::array<uint32_t, 4>, 8> port_frames_{}; // frames of each port among `waiting`
    std::thread thread_;
    std::shared_ptr<ThreadControl> control_;
    bool exiting_ = false;   // the process is exiting: the thread is not started again
    bool resetting_ = false; // reset() waits for the thread to end: it is not started again meanwhile
};


} // namespace zandrel::sim
