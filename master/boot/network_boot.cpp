/*
 * Boots the nodes of a CANopen network from the master's side on a worker thread that belongs to
 * one port. Each node has a queue of steps: find it, check its identity, configure it, watch it
 * and start it. At most one SDO transfer per node is outstanding, and its answer sends the next
 * step or changes the queue. The thread alternates between a pass over the nodes and a sleep until
 * the next deadline or signal. It holds the port's locks only while it has something to send or
 * answers to wait for. Other threads read copied states and a bounded event queue under a mutex. A
 * table keeps the running or last boot of each port slot.
 */
#include "master/boot/network_boot.h"

#include <array>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "canopen/sdo_aborts.h"
#include "canopen/configuration_order.h"
#include "master/driver/driver.h"
#include "master/network/guarding.h"
#include "master/network/heartbeat.h"
#include "master/network/nmt.h"
#include "master/runtime/canopen_names.h"
#include "master/runtime/cob_registry.h"
#include "master/runtime/frame.h"
#include "master/runtime/port_records.h"
#include "master/runtime/reception.h"
#include "master/sdo/cob_id_objects.h"
#include "master/sdo/sdo_protocol.h"
#include "master/sdo/sdo_session.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik::boot {
namespace {

using canopen::configuration::ConfigurationStep;
using canopen::configuration::ConfigurationStepKind;
using canopen::configuration::Pdo;

// Read to find a node as well as to check it: CiA 301 makes this object mandatory, so a node that
// is there can be expected to answer, if only with an abort.
constexpr uint16_t kDeviceTypeObject = 0x1000;
constexpr uint16_t kGuardTimeObject = 0x100C;
constexpr uint16_t kLifeTimeFactorObject = 0x100D;
constexpr uint16_t kEmcyObject = 0x1014;
constexpr uint16_t kIdentityObject = 0x1018;
constexpr uint32_t kAbortTimedOut = 0x05040000;    // SDO protocol timed out
constexpr uint32_t kAbortUnknownCommand = 0x05040001;
constexpr uint32_t kFindIntervalMs = 1000;         // how often a node not found is looked for
constexpr std::size_t kMaxEvents = 4096;           // kept for readers; the oldest go first

// Pads with zeros to the given digits: hex(0x81, 3) gives "0x081".
std::string hex(uint32_t value, int digits = 8) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}
std::string entry_text(uint16_t index, uint8_t sub) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X:%02X", index, sub);
    return text;
}
// The lowest byte goes first, as SDO data travels: le_bytes(500, 2) gives F4 01.
std::vector<uint8_t> le_bytes(uint32_t value, unsigned size) {
    std::vector<uint8_t> bytes;
    for (unsigned i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return bytes;
}
// Orders ticks across the wrap of the 32-bit counter. before(0xFFFFFFF0, 0x10) is true, because
// the difference is negative as a signed number, while a plain comparison would say false. The two
// ticks must lie less than 2^31 apart.
bool before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

// What an SDO step of a node's boot learnt.
struct SdoResult {
    // True when the node answered with an abort. A node that does not answer never produces a
    // result: check_time_out ends its transfer without calling Done.
    bool Aborted = false;
    uint32_t AbortCode = 0;
    uint32_t Value = 0;  // uploads
};

struct NodeBoot;
using UploadDone = std::function<void(NodeBoot &, const SdoResult &)>;
using LocalStep = std::function<void(NodeBoot &)>;

// One step of a node's boot.
struct Action {
    // Upload and Download go out as an SDO request and hold up the queue until the answer. Nmt and
    // Local are finished within advance(), which goes straight on to the next step.
    enum class Kind { Upload, Download, Nmt, Local } Kind = Kind::Local;
    uint16_t Index = 0;
    uint8_t Sub = 0;
    std::vector<uint8_t> Bytes;  // downloads
    std::string What;            // for messages: "device type", "configuration"
    UploadDone Done;             // uploads: what the value means
    bool AbortFails = true;      // downloads: a node's abort fails its boot
    uint8_t Command = 0;         // NMT
    LocalStep Run;               // local steps
};

// The one SDO transfer a node has outstanding.
struct Transfer {
    Action Step;
    bool Segments = false;  // a segmented download past its initiate
    // The last frame sent. Its index and sub tell whether an answer belongs to it, and its command
    // byte tells which kind of download is under way or whether the last segment has gone out.
    FrameData Request{};
    // The bytes of Step.Bytes already sent in segments.
    std::size_t Offset = 0;
    // The toggle bit of the segment sent last, which the node's confirmation must repeat. It
    // starts at 0 and flips with each confirmed segment.
    bool Toggle = false;
    uint32_t Deadline = 0;
};

struct NodeBoot {
    // D refers to the caller's description, which must outlive this object and stay where it is.
    explicit NodeBoot(const NodeDescription &description) : D(description) {}
    const NodeDescription &D;
    NodeBootState State = NodeBootState::Waiting;
    std::string Error;
    // Run from the front. A step that learns something at run time puts its follow-up at the
    // front, so that it goes out before the steps planned earlier.
    std::deque<Action> Actions;
    // While this is set, advance() takes no further step from the queue.
    std::optional<Transfer> Current;
    bool Finding = false;        // the outstanding upload of 0x1000 looks for the node
    uint32_t FindAt = 0;         // when it is looked for next (Waiting, Missing)
    bool BootedUp = false;       // this round began with its boot-up (it is pre-operational)
    bool FindAgainAtOnce = false;  // it booted up while being looked for
    uint32_t HeardAtWatch = 0;   // heard count when the watch began, or when it was lost
    uint32_t WatchFrom = 0;
    uint32_t SilenceMs = 0;      // the watch: heartbeat consumer time or guarding life time; 0 none
    // Confirmed downloads since configuring began. It counts the writes that switch PDOs and
    // mappings off and on and the guarding objects too, so it can exceed the number of described
    // values.
    std::size_t Written = 0;
    std::map<Pdo, uint32_t> OriginalCobId;
    // The PDOs this boot made not valid, each with the COB-ID to write back when the plan enables
    // it again.
    std::map<Pdo, uint32_t> Disabled;
    // Mapping counts read before the mapping was set to 0, by the index of the mapping object.
    // They are written back where the description gives no count of its own.
    std::map<uint16_t, uint8_t> OriginalCount;
};

} // namespace

const char *NodeBootStateName(NodeBootState state) {
    switch (state) {
    case NodeBootState::None: return "not described";
    case NodeBootState::Waiting: return "waiting";
    case NodeBootState::Checking: return "checking";
    case NodeBootState::Configuring: return "configuring";
    case NodeBootState::Ready: return "ready";
    case NodeBootState::Operational: return "operational";
    case NodeBootState::WrongIdentity: return "wrong identity";
    case NodeBootState::Failed: return "failed";
    case NodeBootState::Lost: return "lost";
    case NodeBootState::Missing: return "missing";
    }
    // Reached by a value that has no case above, so that the caller still gets printable text
    // rather than a null pointer.
    return "?";
}

const char *BootStateName(BootState state) {
    switch (state) {
    case BootState::None: return "none";
    case BootState::Booting: return "booting";
    case BootState::Done: return "done";
    case BootState::Failed: return "failed";
    case BootState::Stopped: return "stopped";
    }
    return "?";
}

namespace {

// Runs the boot of one port. The thread that runs run() works on nodes_ and the flags without a
// lock. Other threads come in through node_state() and next_event(), which touch nothing but the
// members guarded by mutex_, and through running() and stop().
class NetworkBoot {
public:
    // The nodes refer into description_, so its node list must not change from here on. The ids
    // index by_id_ directly: they must be at most kMaxNodeId and different from each other.
    NetworkBoot(Port &port, NetworkDescription description) : port_(port), description_(std::move(description)) {
        for (const NodeDescription &node : description_.Nodes) nodes_.emplace_back(node);
        // Readable from the start on.
        set_boot_state(BootState::Booting, "booting " + std::to_string(nodes_.size()) + " nodes");
        // A second loop, run once the nodes exist. The pointers stay good because a deque does not
        // move its elements when it grows at the end, and nodes_ is not changed later.
        for (NodeBoot &node : nodes_) {
            by_id_[node.D.NodeId] = &node;
            set_state(node, NodeBootState::Waiting, node.D.Name + ": waiting for its boot-up");
        }
    }
    // A boot that never ran: stopped with this error.
    NetworkBoot(Port &port, const std::string &error) : port_(port) {
        // Set directly, without the lock, since no other thread can know the object yet. running_
        // stays false, so a later start may take the slot.
        state_ = BootState::Stopped;
        error_ = error;
        events_.push_back({0, static_cast<uint8_t>(state_), port.now(), error});
    }
    ~NetworkBoot() { stop("ended"); }

    bool start() {
        // Set before the thread exists: the thread clears the flag itself when it finds the port
        // stopped, and a store after the start could overwrite that.
        running_.store(true, std::memory_order_release);
        thread_ = platform::WorkerThread::start(&NetworkBoot::routine, this);
        if (!thread_) {
            running_.store(false, std::memory_order_release);
            return false;
        }
        // Without this a request to pause would wait for the thread's current sleep to end, which
        // can last until a far deadline.
        thread_->on_pause_request([](void *self) { static_cast<NetworkBoot *>(self)->wake(); }, this);
        return true;
    }
    // Turns false through stop(), but also by the thread itself when the master has stopped.
    bool running() const { return running_.load(std::memory_order_acquire); }
    // Before start(): a warning of the description, as an event of the boot.
    void warn(std::string text) { post(0, static_cast<uint8_t>(BootState::Booting), "warning: " + text); }

    void stop(const std::string &reason) {
        if (thread_) {
            (void)thread_->end();
            thread_.reset();
        }
        // The final state is posted once. After an earlier stop, or after the thread ended in
        // stopped_by_master(), the flag is already false, so that the destructor's stop("ended")
        // changes no state and posts no event.
        if (!running_.exchange(false, std::memory_order_acq_rel)) return;
        port_.boot_watch().unwatch_all();
        set_boot_state(BootState::Stopped, reason);
    }

    // Id 0 asks for the boot as a whole. A node's error is its latest one and stays until
    // begin_watch() clears it, so it can come with a state such as checking while the node gets
    // another try.
    bool node_state(uint8_t node_id, uint8_t &state, std::string &error) {
        std::lock_guard lock(mutex_);
        if (node_id == 0) {
            state = static_cast<uint8_t>(state_);
            error = error_;
            return true;
        }
        const auto found = reported_.find(node_id);
        // An id the description does not have: state and error are left as the caller passed them.
        if (found == reported_.end()) return false;
        state = static_cast<uint8_t>(found->second.first);
        error = found->second.second;
        return true;
    }

    // Hands each event to one reader and removes it. The queue is looked at before the clock, so a
    // timeout of 0 still returns an event that is already there.
    uint16_t next_event(uint32_t timeout_ms, BootEvent &out) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            // Taken before the queue is looked at: an event posted between the look and the wait
            // makes the ticket old, and the wait returns instead of sleeping past it.
            const platform::Event::Ticket ticket = event_posted_.ticket();
            {
                std::lock_guard lock(mutex_);
                if (!events_.empty()) {
                    out = std::move(events_.front());
                    events_.pop_front();
                    return DOV_OK;
                }
            }
            if (std::chrono::steady_clock::now() >= deadline) return DOV_ERR_TIMEOUT;
            (void)event_posted_.wait_until(ticket, deadline);
        }
    }

private:
    static void routine(platform::WorkerThread &self, void *argument) { static_cast<NetworkBoot *>(argument)->run(self); }
    // The thread sleeps in one of several places, depending on whether it holds the port (see
    // run()), so each of them is signalled.
    void wake() {
        port_.boot_watch().event().notify();
        port_.arrivals().notify();
        // It may sleep in the driver's reception signal, taking the frames.
        const DriverTable &driver = Driver();
        if (driver.has_rx_signal()) (void)driver.ZDR_WakeRx(port_.address().board(), port_.address().port());
    }

    // ---- Events and states (under mutex_ for readers) ---------------------
    void post(uint8_t node, uint8_t state, std::string text) {
        {
            std::lock_guard lock(mutex_);
            // With nobody reading, the queue stays at its limit: the oldest event makes room and
            // the new one is always kept.
            if (events_.size() >= kMaxEvents) events_.pop_front();
            events_.push_back({node, state, port_.now(), std::move(text)});
        }
        // Notified after the lock is released, so that a woken reader does not run straight into
        // it.
        event_posted_.notify();
    }
    // Changes the thread's own state, then the copy for readers, then posts the event: a reader
    // that has the event finds this state or a later one. With error set the text also becomes the
    // node's lasting error; otherwise the earlier error is reported along with the new state.
    void set_state(NodeBoot &node, NodeBootState state, const std::string &text, bool error = false) {
        node.State = state;
        if (error) node.Error = text;
        {
            std::lock_guard lock(mutex_);
            reported_[node.D.NodeId] = {state, node.Error};
        }
        post(node.D.NodeId, static_cast<uint8_t>(state), text);
    }
    void note(NodeBoot &node, const std::string &text) { post(node.D.NodeId, static_cast<uint8_t>(node.State), text); }
    void set_boot_state(BootState state, const std::string &text) {
        {
            std::lock_guard lock(mutex_);
            // update_boot_state() comes here on every pass. The same state again posts nothing and
            // keeps the first text, so a second node that fails while the boot is already failed
            // does not replace the error.
            if (state == state_) return;
            state_ = state;
            // Not cleared when the boot gets back to booting or done: the text of the last failure
            // stays readable.
            if (state == BootState::Failed || state == BootState::Stopped) error_ = text;
        }
        post(0, static_cast<uint8_t>(state), text);
    }
    uint8_t boot_state() {
        std::lock_guard lock(mutex_);
        return static_cast<uint8_t>(state_);
    }

    // ---- The thread -------------------------------------------------------
    void run(platform::WorkerThread &self) {
        const uint32_t start = port_.now();
        started_ = start;
        for (NodeBoot &node : nodes_) {
            port_.boot_watch().watch(node.D.NodeId);
            (void)port_.boot_watch().take_boot_up(node.D.NodeId);  // of an earlier boot: every node is looked for now
            // Due at once, so the first pass looks for the nodes without waiting for their
            // boot-ups.
            node.FindAt = start;
            node.HeardAtWatch = port_.boot_watch().heard_count(node.D.NodeId);
        }
        update_boot_state();
        while (self.checkpoint()) {
            // Both tickets are taken before the pass. Whatever arrives while the pass runs then
            // ends the wait below at once; tickets taken after it would miss that arrival and
            // sleep until the next deadline.
            const platform::Event::Ticket boot_ticket = port_.boot_watch().event().ticket();
            const platform::Event::Ticket arrival_ticket = port_.arrivals().ticket();
            if (!pass()) break;  // the master stopped
            // Skips the wait, so that the loop gets to checkpoint() where the pause or the end
            // takes effect.
            if (self.pause_requested()) continue;
            const std::optional<uint32_t> due = next_due();
            const uint32_t until = due ? *due : port_.now() + platform::Clock::kLongest;
            // Answers come with the arrivals; a boot-up or an awaited frame
            // with the watch's event (and the arrivals as well).
            // Holding the port it is its node-level call, which takes the
            // port's frames itself where it can.
            Reception &reception = port_.reception();
            if (holding_ && reception.caller_receives(port_)) reception.receive_until(port_, arrival_ticket, until);
            else if (holding_) port_.clock().wait_until(port_.arrivals(), arrival_ticket, until);
            else port_.clock().wait_until(port_.boot_watch().event(), boot_ticket, until);
        }
        // The loop can be left with transfers still outstanding and the port held. Without this
        // the port's mutexes would stay locked for everyone else.
        release();
    }

    // One look at everything; false when the master stopped.
    bool pass() {
        const uint32_t now = port_.now();
        for (NodeBoot &node : nodes_) look_at_watch(node, now);
        // Answers are taken before deadlines are judged: one that already lies in the ring counts,
        // even if this pass runs later than its deadline.
        if (holding_) take_answers();
        for (NodeBoot &node : nodes_) check_time_out(node, now);
        check_boot_time(now);
        // The port is taken only when something is to be sent. Watching and waiting need no port,
        // so application calls are not held up by an idle boot.
        const bool wanted = start_all_due() ||
                            std::any_of(nodes_.begin(), nodes_.end(), [&](const NodeBoot &node) { return has_work(node, now); });
        if (wanted && !holding_ && !draining_) {
            if (!acquire()) {
                stopped_by_master();
                return false;
            }
        }
        if (holding_) {
            // Its turn at the port gives each node its next step; should
            // someone wait for the port meanwhile, no step after that until
            // the answers are in and the port was theirs (a boot that let go
            // before its first step would never get on beside a stream of calls).
            if (!draining_) {
                // Before the nodes advance, so that start steps queued here go out in this same
                // pass.
                if (start_all_due()) start_all();
                // The time is read again for each node because acquire() may have waited long
                // behind another call, and the answer deadlines count from here.
                for (NodeBoot &node : nodes_) advance(node, port_.now());
                if (port_.service_mutex().waiting() > 0) draining_ = true;
            }
            // The port is let go once no node waits for an answer. Without draining, each node has
            // by then run out of steps. With draining, steps may be left over, and next_due()
            // makes them due at once so that the thread queues for the port again.
            const bool outstanding =
                std::any_of(nodes_.begin(), nodes_.end(), [](const NodeBoot &node) { return node.Current.has_value(); });
            if (!outstanding) {
                release();
                draining_ = false;
            }
        }
        update_boot_state();
        return true;
    }

    // Takes the service mutex, then the lifecycle mutex shared, then begins the reception call;
    // release() undoes this in reverse. On false nothing is held any more.
    bool acquire() {
        port_.service_mutex().lock();
        port_.lifecycle_mutex().lock_shared();
        port_.reception().begin_call();
        // Set before the check below, because release() does nothing without it.
        holding_ = true;
        // Checked under the locks: the port may have been stopped while this thread waited for its
        // turn.
        if (!port_.running() || port_.buffers() == nullptr) {
            release();
            return false;
        }
        // What the ring holds now answers none of the requests to come.
        ReplyRingType &ring = port_.buffers()->SdoResponses;
        DOV_Msg stale;
        while (ring.take(stale)) {
        }
        return true;
    }
    void release() {
        if (!holding_) return;
        holding_ = false;
        port_.reception().end_call();
        port_.lifecycle_mutex().unlock_shared();
        port_.service_mutex().unlock();
    }
    // Ends the boot from its own thread. With running_ already false, a later stop() leaves the
    // text "the master stopped" in place, and StartBoot() may put a new boot into the slot.
    void stopped_by_master() {
        for (NodeBoot &node : nodes_) {
            node.Actions.clear();
            node.Current.reset();
        }
        running_.store(false, std::memory_order_release);
        port_.boot_watch().unwatch_all();
        set_boot_state(BootState::Stopped, "the master stopped");
    }

    // Whether the node has something to send now.
    bool has_work(const NodeBoot &node, uint32_t now) const {
        // A node waiting for an answer sends nothing until the answer or the deadline comes.
        if (node.Current) return false;
        if (!node.Actions.empty()) return true;
        // A node not found has an empty queue; what it has to send is the next look, once its tick
        // has come. Missing nodes are looked for just like waiting ones.
        return (node.State == NodeBootState::Waiting || node.State == NodeBootState::Missing) && !before(now, node.FindAt);
    }

    // The earliest tick at which a pass has something to do without a signal, or nothing if only a
    // signal can bring work. It must agree with the conditions tested in pass(): a deadline left
    // out here would be noticed late.
    std::optional<uint32_t> next_due() const {
        std::optional<uint32_t> due;
        const auto soonest = [&](uint32_t tick) {
            if (!due || before(tick, *due)) due = tick;
        };
        // Steps left when the boot let go of the port for an application's
        // call are due at once: the port is taken again behind that call
        // (while it waits for its own answers before letting go, the answers
        // and their deadlines decide).
        const bool may_go_on = !draining_;
        if (may_go_on && start_all_due()) soonest(port_.now());
        for (const NodeBoot &node : nodes_) {
            if (node.Current) soonest(node.Current->Deadline);
            else if (may_go_on && !node.Actions.empty()) soonest(port_.now());
            else if (node.State == NodeBootState::Waiting || node.State == NodeBootState::Missing) soonest(node.FindAt);
            // Ordinary frames need not wake the thread for this. Take a watch from tick 10000 with
            // 1500 ms: the thread wakes at 11500, finds a frame heard at 11000 and takes 12500 as
            // the new due tick.
            if (node.SilenceMs != 0 && (node.State == NodeBootState::Ready || node.State == NodeBootState::Operational))
                soonest(silence_start(node) + node.SilenceMs);
        }
        // Drops out once the time is over; left in, it would be a due tick in the past and the
        // thread would no longer sleep.
        if (description_.BootTimeMs != 0 && !boot_time_over_) soonest(started_ + description_.BootTimeMs);
        return due;
    }

    // ---- Watching -------------------------------------------------------------
    uint32_t silence_start(const NodeBoot &node) const {
        // With no frame since the watch began, the silence counts from the beginning of the watch.
        // The last frame heard may be much older, and a node would be lost as soon as its watch
        // started.
        const BootWatch &watch = port_.boot_watch();
        return watch.heard_count(node.D.NodeId) != node.HeardAtWatch ? watch.last_heard(node.D.NodeId) : node.WatchFrom;
    }

    // The order of the cases matters. A boot-up restarts the node whatever its state, a lost node
    // needs just some frame, and silence is judged only for a node that is ready or operational.
    void look_at_watch(NodeBoot &node, uint32_t now) {
        BootWatch &watch = port_.boot_watch();
        const uint8_t id = node.D.NodeId;
        if (watch.take_boot_up(id)) {
            if (node.Finding && node.Current) {
                // The read that looks for it may have gone out before it was
                // there: should it stay unanswered, it goes out again at once.
                node.BootedUp = true;
                // BootedUp also counts if the read is answered after all: the node is then
                // reported as booted up and needs no command to go pre-operational.
                // FindAgainAtOnce is used by check_time_out() if no answer comes.
                node.FindAgainAtOnce = true;
                return;
            }
            // Affects the message alone; a node that was merely being waited for has not booted
            // "again".
            const bool again = node.State != NodeBootState::Waiting && node.State != NodeBootState::Missing;
            restart(node, true, again ? node.D.Name + ": booted up again, checking it" : node.D.Name + ": booted up");
            return;
        }
        if (node.State == NodeBootState::Lost) {
            // HeardAtWatch was taken when the node was lost, so a different count means a frame
            // since then. The node may still be running, hence no boot-up is claimed and it is put
            // back to pre-operational before it is configured.
            if (watch.heard_count(id) != node.HeardAtWatch)
                restart(node, false, node.D.Name + ": heard again, checking it");
            return;
        }
        if (node.SilenceMs == 0 || (node.State != NodeBootState::Ready && node.State != NodeBootState::Operational)) return;
        const uint32_t since = silence_start(node);
        if (now - since < node.SilenceMs) return;
        // From here on this count marks the moment of the loss, against which a later pass sees
        // that the node is heard again.
        node.HeardAtWatch = watch.heard_count(id);
        watch.wake_on_frame(id, true);
        // A frame that came between the count and the wish wakes nobody:
        // look once more.
        if (watch.heard_count(id) != node.HeardAtWatch) return;
        set_state(node, NodeBootState::Lost,
                  node.D.Name + ": silent for " + std::to_string(node.SilenceMs) + " ms (" +
                      (node.D.HeartbeatConsumerMs != 0 ? "heartbeat" : "guarding") + "), waiting for it",
                  true);
    }

    // The node's boot from its start: a boot-up (it is pre-operational and
    // answers at once) or a find.
    void restart(NodeBoot &node, bool booted_up, const std::string &text) {
        // Steps of the earlier attempt must not mix with the new plan, and an outstanding transfer
        // is given up without an abort to the node.
        node.Actions.clear();
        node.Current.reset();
        node.Finding = false;
        node.FindAgainAtOnce = false;
        node.BootedUp = booted_up;
        // No silence is judged while the node is checked and configured; begin_watch() sets the
        // time again at the end.
        node.SilenceMs = 0;
        // Takes back the wish made when the node was lost, so that each of its frames no longer
        // wakes the thread.
        port_.boot_watch().wake_on_frame(node.D.NodeId, false);
        set_state(node, NodeBootState::Checking, text);
        // Only queues the steps. Watches are looked at early in a pass, so the first of them
        // normally goes out in the same pass.
        plan_boot(node);
    }

    // ---- Time ---------------------------------------------------------------------
    void check_time_out(NodeBoot &node, uint32_t now) {
        if (!node.Current || before(now, node.Current->Deadline)) return;
        // A copy, as the reset below destroys the original and the abort and the message still
        // need the step.
        const Transfer transfer = *node.Current;
        node.Current.reset();
        // The node is told, as CiA 301 wants of a client that gives up.
        if (holding_) send_abort(node, transfer.Step.Index, transfer.Step.Sub, kAbortTimedOut);
        // The boot is not resumed in the middle: when the node answers again, it starts over with
        // the device type.
        node.Actions.clear();
        node.FindAt = now + kFindIntervalMs;
        // An unanswered look is the normal case for an absent node, so it posts no event and
        // leaves the state as waiting or missing. If a boot-up came in the meantime, the checking
        // begins at once instead of after the find interval.
        if (node.Finding) {
            node.Finding = false;
            if (node.FindAgainAtOnce) restart(node, true, node.D.Name + ": booted up");
            return;
        }
        // Gone, it seems: looked for again.
        node.SilenceMs = 0;
        // After the boot time a silent node goes straight to missing, because check_boot_time()
        // moves waiting nodes only once.
        set_state(node, boot_time_over_ ? NodeBootState::Missing : NodeBootState::Waiting,
                  node.D.Name + ": no answer to " + describe(transfer.Step) + " within " +
                      std::to_string(port_.sdo_timeout()) + " ms; looking for it again",
                  true);
    }

    void check_boot_time(uint32_t now) {
        // A boot time of 0 sets no limit, and boot_time_over_ then stays false.
        if (boot_time_over_ || description_.BootTimeMs == 0 || now - started_ < description_.BootTimeMs) return;
        boot_time_over_ = true;
        // Nodes being checked or configured at this moment go on undisturbed. The missing ones are
        // still looked for at the find interval, mandatory or not.
        for (NodeBoot &node : nodes_)
            if (node.State == NodeBootState::Waiting)
                set_state(node, NodeBootState::Missing,
                          node.D.Name + ": not found within the boot time (" + std::to_string(description_.BootTimeMs) +
                              " ms)" + (node.D.Mandatory ? "; still looked for" : ""),
                          true);
    }

    // Settled means that the boot's own steps have come to a result. Missing is not among these
    // states; the callers let the end of the boot time stand in for it.
    static bool settled(const NodeBoot &node) {
        return node.State == NodeBootState::Ready || node.State == NodeBootState::Operational ||
               node.State == NodeBootState::WrongIdentity || node.State == NodeBootState::Failed ||
               node.State == NodeBootState::Lost;
    }
    static bool up(const NodeBoot &node) {
        return node.State == NodeBootState::Ready || node.State == NodeBootState::Operational;
    }

    // Works out the state afresh from the nodes, in the order failed, done, booting. Failed is
    // therefore not final: when the mandatory node comes up later, the next pass can report done.
    void update_boot_state() {
        std::string failure;
        bool all_settled = true;
        for (const NodeBoot &node : nodes_) {
            // An optional node holds back "done" only while the boot time runs. With no boot time
            // set, an optional node that never answers keeps the boot at booting.
            if (!settled(node) && !(boot_time_over_ && !node.D.Mandatory)) all_settled = false;
            if (!node.D.Mandatory || up(node)) continue;
            // A mandatory node that is lost or waiting may still make it within the boot time.
            // After that, only one being checked or configured is given the benefit of the doubt.
            // The first such node in the description's order names the failure.
            const bool hopeless = node.State == NodeBootState::WrongIdentity || node.State == NodeBootState::Failed ||
                                  node.State == NodeBootState::Missing ||
                                  (boot_time_over_ && node.State != NodeBootState::Checking &&
                                   node.State != NodeBootState::Configuring);
            if (hopeless && failure.empty())
                failure = "mandatory " + node.D.Name + " is " + NodeBootStateName(node.State) +
                          (node.Error.empty() ? "" : ": " + node.Error);
        }
        if (!failure.empty()) {
            set_boot_state(BootState::Failed, failure + "; still trying");
            return;
        }
        const bool mandatory_up = std::all_of(nodes_.begin(), nodes_.end(),
                                              [](const NodeBoot &node) { return !node.D.Mandatory || up(node); });
        // With no mandatory node the first part is true by itself, and an empty description is
        // done at once.
        if (mandatory_up && all_settled) {
            set_boot_state(BootState::Done, "every mandatory node is up");
            return;
        }
        // The text reaches readers only when the state changes to booting, for instance when a
        // mandatory node leaves ready after "done"; set_boot_state() drops it otherwise.
        std::string waiting = "booting";
        for (const NodeBoot &node : nodes_)
            if (node.D.Mandatory && !up(node)) {
                waiting = "waiting for mandatory " + node.D.Name + " (" + NodeBootStateName(node.State) + ")";
                break;
            }
        set_boot_state(BootState::Booting, waiting);
    }

    // ---- Starting -------------------------------------------------------------------
    bool starts(const NodeBoot &node) const { return description_.MasterStartsNodes && node.D.Start; }

    // Every mandatory node is ready and the others are settled or out of
    // time: the one start of everyone is due.
    bool start_all_due() const {
        // Due once per boot. A node that gets ready after the common start is started on its own
        // by begin_watch().
        if (!description_.StartAllAtOnce || started_all_ || !description_.MasterStartsNodes) return false;
        for (const NodeBoot &node : nodes_) {
            if (node.D.Mandatory && !up(node)) return false;
            if (!settled(node) && !boot_time_over_) return false;
        }
        return true;
    }

    void start_all() {
        // Set before sending, so that nodes reaching begin_watch() later no longer wait for a
        // common start.
        started_all_ = true;
        // One command for everyone only when it starts no node that is not to
        // be started; else each ready node on its own.
        const bool all_fit = std::all_of(nodes_.begin(), nodes_.end(), [&](const NodeBoot &node) {
            // A command to everyone also reaches nodes in other states, such as one with a wrong
            // identity, which must not run. Waiting and missing nodes do no harm, since they are
            // to be started anyway. With nodes 1 and 2 ready and node 3 of wrong identity, nodes 1
            // and 2 each get a command of their own.
            return starts(node) && (up(node) || node.State == NodeBootState::Waiting || node.State == NodeBootState::Missing);
        });
        if (all_fit) {
            // In an NMT command the first byte is the command and the second the node; node 0
            // addresses all of them.
            if (uint16_t code = SendFrame(port_.address(), ComposeFrame(kNmtCommandId, 0, 0, 2, {kNmtStart, 0}))) {
                post(0, boot_state(), "NMT start of all nodes refused by the driver (" +
                                                          std::to_string(code) + ")");
                // Taken back, so that the start stays due and a later pass tries again.
                started_all_ = false;
                return;
            }
            post(0, boot_state(), "NMT start of all nodes");
            for (NodeBoot &node : nodes_)
                if (node.State == NodeBootState::Ready) now_operational(node);
        } else {
            // Queued rather than sent here: pass() calls advance() right afterwards, which sends
            // them and handles a refusal by the driver for each node.
            for (NodeBoot &node : nodes_)
                if (node.State == NodeBootState::Ready && starts(node)) node.Actions.push_back(start_action());
        }
    }

    Action start_action() {
        Action start;
        start.Kind = Action::Kind::Nmt;
        start.Command = kNmtStart;
        start.What = "NMT start";
        return start;
    }

    // NMT commands are not confirmed, so the node counts as operational as soon as the command is
    // sent; a node that did not follow is not noticed here.
    void now_operational(NodeBoot &node) {
        record_node_state(node, kNmtOperational);
        set_state(node, NodeBootState::Operational, node.D.Name + ": operational");
    }

    void record_node_state(NodeBoot &node, uint8_t state) {
        std::lock_guard lock(port_.lists_mutex());
        // Under the lists mutex, since the node table is shared with the rest of the port. A node
        // that is not in the table is passed over.
        if (NodeRecord *record = port_.nodes().find(node.D.NodeId)) record->NodeState.store(state, std::memory_order_relaxed);
    }

    // ---- A node's steps ---------------------------------------------------------------
    static std::string describe(const Action &step) {
        if (step.Kind == Action::Kind::Upload) return "the read of " + entry_text(step.Index, step.Sub) + " (" + step.What + ")";
        return "the write of " + entry_text(step.Index, step.Sub) + " (" + step.What + ")";
    }

    // Leaves the node in the given state with nothing to do: it is not looked for again, and a new
    // boot-up is what restarts it. It destroys node.Current, so a caller holding a reference into
    // the transfer must not use it afterwards.
    void fail(NodeBoot &node, NodeBootState state, const std::string &text) {
        node.Actions.clear();
        node.Current.reset();
        node.SilenceMs = 0;
        set_state(node, state, node.D.Name + ": " + text, true);
    }

    Action upload(uint16_t index, uint8_t sub, std::string what, UploadDone done) {
        Action step;
        step.Kind = Action::Kind::Upload;
        step.Index = index;
        step.Sub = sub;
        step.What = std::move(what);
        step.Done = std::move(done);
        return step;
    }
    Action download(uint16_t index, uint8_t sub, std::vector<uint8_t> bytes, std::string what) {
        Action step;
        step.Kind = Action::Kind::Download;
        step.Index = index;
        step.Sub = sub;
        step.Bytes = std::move(bytes);
        step.What = std::move(what);
        return step;
    }
    // For decisions that depend on what earlier steps read: the function runs when its turn comes,
    // not when the plan is made.
    Action local(LocalStep run) {
        Action step;
        step.Kind = Action::Kind::Local;
        step.Run = std::move(run);
        return step;
    }

    // The steps of a node's boot once it is found (by its boot-up, or by the
    // answer to the find, which is the device type's read).
    void plan_boot(NodeBoot &node) {
        // The order is a rule: identity before anything is written, configuration before the EMCY
        // COB-ID is read, and the watch last because it declares the node ready. A step that fails
        // calls fail(), which empties the queue, so none of the later steps run.
        const ExpectedIdentity &expected = node.D.Expected;
        node.Actions.push_back(upload(kDeviceTypeObject, 0, "device type", [this](NodeBoot &n, const SdoResult &r) {
            found(n, r);
        }));
        if (node.D.Configure) {
            const std::pair<const std::optional<uint32_t> *, const char *> parts[] = {
                {&expected.Vendor, "vendor id"},
                {&expected.Product, "product code"},
                {&expected.Revision, "revision number"},
                {&expected.Serial, "serial number"}};
            // Subs 1 to 4 of the identity object stand in the same order as parts. Only described
            // ones are read: with a vendor and a serial number given, subs 1 and 4 go out and
            // nothing else.
            for (uint8_t sub = 1; sub <= 4; ++sub) {
                const auto &[want, name] = parts[sub - 1];
                if (!*want) continue;
                // Copied into the step, which runs long after this function has returned.
                const uint32_t value = **want;
                const std::string what = name;
                node.Actions.push_back(upload(kIdentityObject, sub, what, [this, value, what](NodeBoot &n, const SdoResult &r) {
                    if (r.Aborted) fail(n, NodeBootState::WrongIdentity, "its " + what + " cannot be read (" +
                                                                             canopen::AbortText(r.AbortCode) + ")");
                    else if (r.Value != value)
                        fail(n, NodeBootState::WrongIdentity, what + " " + hex(r.Value) + " where " + hex(value) +
                                                                  " was expected: not configured, not started");
                }));
            }
        }
        // After the identity checks, so that a configured node that turns out to be the wrong
        // device is not entered in the port's node table.
        node.Actions.push_back(local([this](NodeBoot &n) { join_node_table(n); }));
        if (node.D.Configure) plan_configuration(node);
        // Heartbeat takes precedence: a node with a heartbeat consumer time gets no guarding
        // objects written. If the node aborts one of these writes, its boot fails like with any
        // other download.
        if (node.D.GuardTimeMs != 0 && node.D.HeartbeatConsumerMs == 0) {
            node.Actions.push_back(download(kLifeTimeFactorObject, 0, {node.D.LifeTimeFactor}, "life time factor"));
            node.Actions.push_back(download(kGuardTimeObject, 0, le_bytes(node.D.GuardTimeMs, 2), "guard time"));
        }
        // Read after the configuration, which may have changed it. Bit 31 set means the EMCY
        // object is not valid; then, as after an abort, nothing is registered and the boot goes
        // on.
        node.Actions.push_back(upload(kEmcyObject, 0, "EMCY COB-ID", [this](NodeBoot &n, const SdoResult &r) {
            if (!r.Aborted && (r.Value & (1u << 31)) == 0) register_emcy(n, IdentifierOf(r.Value));
        }));
        node.Actions.push_back(local([this](NodeBoot &n) { begin_watch(n); }));
    }

    void found(NodeBoot &node, const SdoResult &result) {
        const bool was_finding = node.Finding;
        node.Finding = false;
        node.FindAgainAtOnce = false;
        // A node found by looking is still waiting or missing up to here. After restart() it is
        // already checking and needs no second event.
        if (was_finding) set_state(node, NodeBootState::Checking, node.D.Name + (node.BootedUp ? ": booted up" : ": found"));
        const std::optional<uint32_t> &expected = node.D.Expected.DeviceType;
        // An abort is an answer too and proves that the node is there. It ends the boot only if a
        // device type is described and the node is to be configured; otherwise the next steps
        // follow.
        if (result.Aborted) {
            if (expected && node.D.Configure)
                fail(node, NodeBootState::WrongIdentity,
                     std::string("its device type cannot be read (") + canopen::AbortText(result.AbortCode) + ")");
            return;
        }
        if (expected && node.D.Configure && result.Value != *expected)
            fail(node, NodeBootState::WrongIdentity, "device type " + hex(result.Value) + " where " + hex(*expected) +
                                                         " was expected: not configured, not started");
    }

    void join_node_table(NodeBoot &node) {
        const uint8_t id = node.D.NodeId;
        {
            std::lock_guard lock(port_.lists_mutex());
            // A node already in the table keeps its record and its SDO session; only a new one
            // starts with a fresh session.
            if (port_.nodes().find(id) == nullptr) {
                port_.nodes().bitmap().set(id);
                port_.nodes().insert(id, kNmtPreOperational);
                ResetSdoSession(port_, id);
            }
        }
        // A node that was running is put back to pre-operational for its
        // configuration.
        if (!node.BootedUp && node.D.Configure) {
            Action preop;
            preop.Kind = Action::Kind::Nmt;
            preop.Command = kNmtEnterPreOperational;
            preop.What = "NMT pre-operational";
            // At the front, ahead of the configuration steps already queued behind this one.
            node.Actions.push_front(std::move(preop));
        }
        if (node.D.Configure) {
            set_state(node, NodeBootState::Configuring,
                      node.D.Name + ": identity checked, configuring " + std::to_string(node.D.Configuration.size()) +
                          " values");
            // Remains of an earlier attempt must go: an old entry in Disabled or OriginalCount
            // would otherwise be written back to a node that has since been reset.
            node.Written = 0;
            node.OriginalCobId.clear();
            node.Disabled.clear();
            node.OriginalCount.clear();
        }
    }

    void register_emcy(NodeBoot &node, uint32_t cob_id) {
        uint32_t current = 0;
        {
            std::lock_guard lock(port_.lists_mutex());
            NodeRecord *record = port_.nodes().find(node.D.NodeId);
            if (record == nullptr) return;
            current = record->EmcyCobId.load(std::memory_order_relaxed);
        }
        // Already registered, for example from an earlier boot of the same node. Releasing and
        // registering it again would gain nothing.
        if (current == cob_id) return;
        // The old identifier is given up before the new one is requested, so the node does not
        // hold two.
        if (current != 0) ReleaseCobId(port_, current);
        if (RegisterCobId(port_, node.D.NodeId, kKindEmcy, cob_id) != DOV_OK)
            note(node, node.D.Name + ": its EMCY COB-ID " + hex(cob_id, 3) + " is another's: its emergencies are not filed");
    }

    // Turns the ordered plan into steps. PDO switching depends on what the node holds at that
    // time, so these steps read first and decide when they run.
    void plan_configuration(NodeBoot &node) {
        const std::vector<ConfigurationValue> &values = node.D.Configuration;
        std::vector<canopen::configuration::ConfigurationEntry> entries;
        // In the order of values, because step.value is an index into this list and is used below
        // to get back at the bytes.
        for (const ConfigurationValue &value : values) entries.push_back({value.Index, value.Sub});
        for (const ConfigurationStep &step : canopen::configuration::PlanConfiguration(entries)) {
            // Null for steps the plan adds by itself. A Write step is taken to have a value; the
            // other kinds handle both cases.
            const ConfigurationValue *value = step.value ? &values[*step.value] : nullptr;
            const Pdo pdo = step.pdo;
            switch (step.kind) {
            case ConfigurationStepKind::Write:
                node.Actions.push_back(download(step.index, step.sub, value->Bytes, "configuration"));
                break;
            case ConfigurationStepKind::Disable:
                node.Actions.push_back(upload(step.index, step.sub, pdo.name() + " COB-ID",
                                              [this, pdo, index = step.index, sub = step.sub](NodeBoot &n, const SdoResult &r) {
                                                  // No such PDO: the writes meet the node's abort.
                                                  if (r.Aborted) return;
                                                  n.OriginalCobId[pdo] = r.Value;
                                                  // Already not valid: there is nothing to switch off,
                                                  // and without an entry in Disabled nothing is
                                                  // switched back on either.
                                                  if (r.Value & canopen::configuration::kPdoNotValid) return;
                                                  n.Disabled[pdo] = r.Value;
                                                  // At the front, so that the PDO is off before the
                                                  // mapping steps that follow. Only the not-valid bit
                                                  // is added; the rest of the COB-ID stays as read.
                                                  n.Actions.push_front(download(index, sub,
                                                                                le_bytes(r.Value | canopen::configuration::kPdoNotValid, 4),
                                                                                pdo.name() + " made not valid"));
                                              }));
                break;
            case ConfigurationStepKind::MappingOff:
                if (!value)
                    node.Actions.push_back(upload(step.index, 0, pdo.name() + " mapping count",
                                                  [index = step.index](NodeBoot &n, const SdoResult &r) {
                                                      if (!r.Aborted) n.OriginalCount[index] = static_cast<uint8_t>(r.Value);
                                                  }));
                // CiA 301 lets mapping entries be changed only while their count is 0. The entries
                // are written after this, and the count last.
                node.Actions.push_back(download(step.index, 0, {0}, pdo.name() + " mapping off"));
                break;
            case ConfigurationStepKind::MappingCount:
                if (value) {
                    node.Actions.push_back(download(step.index, 0, value->Bytes, pdo.name() + " mapping on"));
                } else {
                    // The old count is known only after the read has been answered. If that read
                    // was aborted there is no entry, and the count is not written again.
                    node.Actions.push_back(local([this, index = step.index, pdo](NodeBoot &n) {
                        const auto found = n.OriginalCount.find(index);
                        if (found != n.OriginalCount.end())
                            n.Actions.push_front(download(index, 0, {found->second}, pdo.name() + " mapping on"));
                    }));
                }
                break;
            case ConfigurationStepKind::Enable: {
                std::optional<std::vector<uint8_t>> bytes;
                if (value) bytes = value->Bytes;
                // A described COB-ID wins; otherwise the one read before is restored. A PDO read
                // as 0x181 and switched off gets 0x181 back, while one that was already not valid
                // and is not described gets no write.
                node.Actions.push_back(local([this, index = step.index, sub = step.sub, pdo, bytes](NodeBoot &n) {
                    std::vector<uint8_t> cob_id;
                    if (bytes) cob_id = *bytes;
                    else if (const auto found = n.Disabled.find(pdo); found != n.Disabled.end()) cob_id = le_bytes(found->second, 4);
                    else return;  // neither changed nor made not valid
                    n.Disabled.erase(pdo);
                    n.Actions.push_front(download(index, sub, cob_id, pdo.name() + " COB-ID"));
                }));
                break;
            }
            }
        }
    }

    void begin_watch(NodeBoot &node) {
        const uint8_t id = node.D.NodeId;
        NodeRecord *record = nullptr;
        {
            std::lock_guard lock(port_.lists_mutex());
            record = port_.nodes().find(id);
        }
        node.SilenceMs = 0;
        if (record != nullptr) {
            // The library's own watch too, so that losses reach the
            // emergency ring as with DOV_NMTHeartbeat and DOV_NMTGuarding.
            if (node.D.HeartbeatConsumerMs != 0) {
                (void)GuardNode(port_, *record, 0, 0, 0);
                (void)WatchHeartbeatOf(port_, *record, node.D.HeartbeatConsumerMs);
            } else if (node.D.GuardTimeMs != 0) {
                (void)WatchHeartbeatOf(port_, *record, 0);
                (void)GuardNode(port_, *record, node.D.GuardTimeMs, node.D.LifeTimeFactor, node.D.GuardTimeMs);
            }
        }
        if (node.D.HeartbeatConsumerMs != 0) node.SilenceMs = node.D.HeartbeatConsumerMs;
        else if (node.D.GuardTimeMs != 0)
            node.SilenceMs = node.D.LifeTimeFactor == 0 ? node.D.GuardTimeMs : uint32_t{node.D.LifeTimeFactor} * node.D.GuardTimeMs;
        // The silence counts from now, so the time spent on configuring is not held against the
        // node.
        node.WatchFrom = port_.now();
        node.HeardAtWatch = port_.boot_watch().heard_count(id);
        // Only a boot that got this far clears the error; until then readers still see why the
        // last attempt ended.
        node.Error.clear();
        const std::string written = node.D.Configure ? "configured (" + std::to_string(node.D.Configuration.size()) +
                                                           " values, " + std::to_string(node.Written) + " writes)"
                                                     : "found (not configured: the description leaves it as it is)";
        if (!starts(node)) {
            set_state(node, NodeBootState::Ready, node.D.Name + ": " + written + ", left pre-operational");
        } else if (description_.StartAllAtOnce && !started_all_) {
            set_state(node, NodeBootState::Ready, node.D.Name + ": " + written + ", to be started with the others");
        } else {
            // Ready is reported first, then the start step is queued. This function itself runs as
            // a step of advance(), whose loop takes the new step right after it.
            set_state(node, NodeBootState::Ready, node.D.Name + ": " + written);
            node.Actions.push_back(start_action());
        }
    }

    // Runs the node's next steps until one waits for an answer.
    void advance(NodeBoot &node, uint32_t now) {
        // While draining, no new step begins, so that the outstanding answers run out and the port
        // can be let go.
        if (node.Current || draining_) return;
        if (node.Actions.empty()) {
            if ((node.State == NodeBootState::Waiting || node.State == NodeBootState::Missing) && !before(now, node.FindAt)) {
                // Looking for it: the read of its device type, which begins
                // its boot when it answers.
                plan_boot(node);
                // Marks the first read as a look, so that a missing answer is no error. Without a
                // boot-up the node may be in any NMT state, hence BootedUp is false.
                node.Finding = true;
                node.BootedUp = false;
            } else {
                return;
            }
        }
        // Both conditions are tested afresh each time, since a step may add to the queue, empty it
        // through fail() or start a transfer.
        while (!node.Current && !node.Actions.empty()) {
            // Taken out of the queue before it runs: a local step may call fail(), which clears
            // the queue and would destroy a step still in it.
            Action step = std::move(node.Actions.front());
            node.Actions.pop_front();
            switch (step.Kind) {
            case Action::Kind::Local:
                step.Run(node);
                break;
            case Action::Kind::Nmt: {
                if (uint16_t code =
                        SendFrame(port_.address(), ComposeFrame(kNmtCommandId, 0, 0, 2, {step.Command, node.D.NodeId}))) {
                    fail(node, NodeBootState::Failed, step.What + " refused by the driver (" + std::to_string(code) + ")");
                    return;
                }
                if (step.Command == kNmtStart) now_operational(node);
                else if (step.Command == kNmtEnterPreOperational) record_node_state(node, kNmtPreOperational);
                break;
            }
            case Action::Kind::Upload:
            case Action::Kind::Download:
                begin_transfer(node, std::move(step), now);
                break;
            }
        }
    }

    // ---- SDO --------------------------------------------------------------------------
    uint32_t request_id(const NodeBoot &node) const { return kSdoRequestBase + node.D.NodeId; }

    // On false the node has already failed and its transfer is gone, so the caller has to return
    // without touching it.
    bool send(NodeBoot &node, const FrameData &data) {
        const uint16_t code = SendFrame(port_.address(), ComposeFrame(request_id(node), 0, 0, kMaxDlc, data));
        if (code == DOV_OK) return true;
        fail(node, NodeBootState::Failed, "an SDO request was refused by the driver (" + std::to_string(code) + ")");
        return false;
    }

    // Byte 0 is the command, bytes 1 to 3 name the entry and bytes 4 to 7 hold the code. A refusal
    // by the driver is ignored, because the transfer is over for this side either way.
    void send_abort(NodeBoot &node, uint16_t index, uint8_t sub, uint32_t code) {
        FrameData abort{kSdoAbort, static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8), sub};
        PutLe32(&abort[4], code);
        (void)SendFrame(port_.address(), ComposeFrame(request_id(node), 0, 0, kMaxDlc, abort));
    }

    void begin_transfer(NodeBoot &node, Action step, uint32_t now) {
        Transfer transfer;
        FrameData &request = transfer.Request;
        request = FrameData{};
        // The index goes low byte first: entry 0x1018:02 is sent as 18 10 02.
        request[1] = static_cast<uint8_t>(step.Index);
        request[2] = static_cast<uint8_t>(step.Index >> 8);
        request[3] = step.Sub;
        if (step.Kind == Action::Kind::Upload) {
            request[0] = kUploadInitiate;
        } else if (!step.Bytes.empty() && step.Bytes.size() <= 4) {
            // One to four bytes fit into the request itself. Longer data, and empty data too, is
            // announced with its size in bytes 4 to 7 and follows in segments.
            request[0] = ExpeditedDownloadCommand(static_cast<uint32_t>(step.Bytes.size()));
            for (std::size_t i = 0; i < step.Bytes.size(); ++i) request[4 + i] = step.Bytes[i];
        } else {
            request[0] = kSegmentedDownloadInitiate;
            PutLe32(&request[4], static_cast<uint32_t>(step.Bytes.size()));
        }
        transfer.Step = std::move(step);
        // The tick that is running now is partly over already; the extra one gives the node at
        // least the full timeout.
        transfer.Deadline = now + port_.sdo_timeout() + 1;
        if (!send(node, request)) return;
        // Only after the frame has gone out. A refused one has failed the node, and a transfer set
        // here regardless would wait for an answer that cannot come.
        node.Current = std::move(transfer);
    }

    void take_answers() {
        MessageBufferSet *buffers = port_.buffers();
        if (buffers == nullptr) return;
        DOV_Msg answer;
        while (buffers->SdoResponses.take(answer)) {
            const uint32_t cob_id = answer.CobId;
            // The node id is the distance from the base. The check also keeps the index into
            // by_id_ within the array; base + 0 is no node's answer.
            if (cob_id <= kSdoResponseBase || cob_id > kSdoResponseBase + kMaxNodeId) continue;
            NodeBoot *node = by_id_[cob_id - kSdoResponseBase];
            // From a node that is not described, or one that owes the boot no answer.
            if (node == nullptr || !node->Current) continue;
            answered(*node, answer);
        }
    }

    static bool same_entry(const DOV_Msg &answer, const FrameData &request) {
        return answer.Data[1] == request[1] && answer.Data[2] == request[2] && answer.Data[3] == request[3];
    }

    void answered(NodeBoot &node, const DOV_Msg &answer) {
        // Refers into node.Current and dies with its reset. The branches below therefore copy the
        // step before they reset it.
        Transfer &transfer = *node.Current;
        const uint8_t command = answer.Data[0];
        const uint32_t now = port_.now();
        if (command == kSdoAbort) {
            // An abort of another entry is an old one and is ignored. Once segments are under way,
            // any abort from the node ends the transfer.
            if (!transfer.Segments && !same_entry(answer, transfer.Request)) return;
            const Action step = transfer.Step;
            node.Current.reset();
            const uint32_t code = ReadLe32(&answer.Data[4]);
            // What an abort of a read means is left to the step: it can be a wrong identity or
            // simply an object the node lacks. An aborted write always fails the node.
            if (step.Kind == Action::Kind::Upload) {
                finish_upload(node, step, {true, code, 0});
            } else {
                fail(node, NodeBootState::Failed, describe(step) + " was aborted: " + canopen::AbortText(code) + " (" +
                                                      hex(code) + ")");
            }
            return;
        }
        if (!transfer.Segments) {
            // An answer to some other request: the transfer goes on waiting and its deadline stays
            // as it was.
            if (!same_entry(answer, transfer.Request)) return;
            if (transfer.Step.Kind == Action::Kind::Upload) {
                const Action step = transfer.Step;
                node.Current.reset();
                const bool expedited = CommandSpecifier(command) == kScsUploadInitiate && (command & 0x02) != 0;
                // The boot reads values of up to four bytes. A node that offers a segmented upload
                // is told to stop, and its boot fails.
                if (!expedited) {
                    send_abort(node, step.Index, step.Sub, kAbortUnknownCommand);
                    fail(node, NodeBootState::Failed, describe(step) + " got an answer that is not an expedited upload");
                    return;
                }
                uint32_t value = ReadLe32(&answer.Data[4]);
                // Bit 0 says that the size is given; without it all four bytes are used. With two
                // unused bytes the size is 2 and the mask 0xFFFF. Size 4 is left out, as shifting
                // a 32-bit value by 32 is undefined.
                if (command & 0x01) {
                    const unsigned size = 4 - ExpeditedUnused(command);
                    if (size < 4) value &= (uint32_t{1} << (8 * size)) - 1;
                }
                finish_upload(node, step, {false, 0, value});
                return;
            }
            if (CommandSpecifier(command) != kScsDownloadInitiate) return;
            // An expedited download is finished with this confirmation. For a segmented one it is
            // only the permission to send the first segment.
            if (transfer.Request[0] != kSegmentedDownloadInitiate) {
                finish_download(node);
                return;
            }
            transfer.Segments = true;
            transfer.Toggle = false;
        } else {
            if (CommandSpecifier(command) != kScsDownloadSegment) return;
            // A confirmation with the wrong toggle bit belongs to an earlier segment; taking it
            // would skip data.
            if (((command & kToggleBit) != 0) != transfer.Toggle) return;
            transfer.Toggle = !transfer.Toggle;
            // The last segment has been sent and is now confirmed. Having sent all bytes is not
            // enough by itself: empty data is at its end from the start but still needs its one
            // empty segment.
            if (transfer.Offset >= transfer.Step.Bytes.size() && transfer.Request[0] & kLastSegmentBit) {
                finish_download(node);
                return;
            }
        }
        // The next segment.
        const std::vector<uint8_t> &bytes = transfer.Step.Bytes;
        // A CAN frame has room for seven data bytes after the command. Ten bytes go as 7 and 3:
        // the first segment has toggle 0, the second has toggle 1, 4 unused bytes and the
        // last-segment bit.
        const std::size_t length = std::min<std::size_t>(kSdoSegmentBytes, bytes.size() - transfer.Offset);
        FrameData segment{};
        const bool last = transfer.Offset + length >= bytes.size();
        segment[0] = static_cast<uint8_t>((transfer.Toggle ? kToggleBit : 0) | ((kSdoSegmentBytes - length) << 1) |
                                          (last ? kLastSegmentBit : 0));
        for (std::size_t i = 0; i < length; ++i) segment[1 + i] = bytes[transfer.Offset + i];
        transfer.Offset += length;
        transfer.Request = segment;
        // Each segment gets the full time anew, so a long download is not limited as a whole.
        transfer.Deadline = now + port_.sdo_timeout() + 1;
        if (!send(node, segment)) return;
    }

    void finish_upload(NodeBoot &node, const Action &step, const SdoResult &result) {
        // Done may put steps at the front or fail the node. In the latter case the queue is empty
        // and the advance() below sends nothing.
        if (step.Done) step.Done(node, result);
        advance(node, port_.now());
    }

    void finish_download(NodeBoot &node) {
        node.Current.reset();
        ++node.Written;
        // The next step goes out right with the answer instead of waiting for the next pass,
        // unless the port is being drained.
        advance(node, port_.now());
    }

    Port &port_;
    NetworkDescription description_;
    std::deque<NodeBoot> nodes_;
    std::array<NodeBoot *, kMaxNodeId + 1> by_id_{};
    std::unique_ptr<platform::WorkerThread> thread_;
    std::atomic<bool> running_{false};
    // Boot thread only.
    bool holding_ = false;
    // Set when somebody else waits for the port: no new steps until the outstanding answers are in
    // and the port has been released.
    bool draining_ = false;
    // Never goes back to false, so a node lost after the boot time counts as missing, not waiting,
    // if it stops answering.
    bool boot_time_over_ = false;
    bool started_all_ = false;
    uint32_t started_ = 0;
    // For readers.
    std::mutex mutex_;
    BootState state_ = BootState::None;
    std::string error_;
    std::map<uint8_t, std::pair<NodeBootState, std::string>> reported_;
    std::deque<BootEvent> events_;
    platform::Event event_posted_;
};

// The boot of each port slot: the running one, or the last one (its states
// and events stay readable).
struct BootTable {
    // Guards the table, not the boots in it, which have a mutex of their own.
    std::mutex Mutex;
    std::array<std::shared_ptr<NetworkBoot>, kSlotCount> Boots;
};
BootTable &boots() {
    // Never destroyed, so a boot left in the table is not torn down among the static objects at
    // the end of the program.
    static BootTable *table = new BootTable;
    return *table;
}
// Returns a shared copy, so that the caller can wait on the boot or stop it without holding the
// table's lock, and a start that replaces it meanwhile does not destroy it under the caller.
std::shared_ptr<NetworkBoot> boot_of(Port &port) {
    std::lock_guard lock(boots().Mutex);
    return boots().Boots[port.address().slot()];
}

} // namespace

// The lock is held throughout, so that two starts for one port cannot both find the slot free. The
// old boot leaves the slot only once the new thread runs; if that fails, the last boot's states
// and events stay readable.
uint16_t StartBoot(Port &port, NetworkDescription description, std::vector<std::string> warnings) {
    std::lock_guard lock(boots().Mutex);
    std::shared_ptr<NetworkBoot> &slot = boots().Boots[port.address().slot()];
    if (slot && slot->running()) return DOV_ERR_BOOT_RUNNING;
    auto boot = std::make_shared<NetworkBoot>(port, std::move(description));
    // Before the start, so that the warnings come ahead of what the thread reports.
    for (std::string &warning : warnings) boot->warn(std::move(warning));
    if (!boot->start()) return DOV_ERR_NO_THREAD;
    slot = std::move(boot);
    return DOV_OK;
}

// Leaves a boot that never ran in the slot, so that the error can be read like that of a real one.
// A running boot is not replaced, and the error is then dropped.
void RecordBootError(Port &port, const std::string &error) {
    std::lock_guard lock(boots().Mutex);
    std::shared_ptr<NetworkBoot> &slot = boots().Boots[port.address().slot()];
    if (slot && slot->running()) return;
    slot = std::make_shared<NetworkBoot>(port, error);
}

uint16_t StopBoot(Port &port, const std::string &reason) {
    const std::shared_ptr<NetworkBoot> boot = boot_of(port);
    if (!boot || !boot->running()) return DOV_ERR_NO_BOOT;
    // The table's lock is not held here, so ending the thread does not block calls for other
    // ports.
    boot->stop(reason);
    return DOV_OK;
}

bool BootNodeState(Port &port, uint8_t node_id, uint8_t &state, std::string &error) {
    const std::shared_ptr<NetworkBoot> boot = boot_of(port);
    // False when the port has had no boot as well as when the node is not in its description.
    return boot && boot->node_state(node_id, state, error);
}

uint16_t NextBootEvent(Port &port, uint32_t timeout_ms, BootEvent &event) {
    const std::shared_ptr<NetworkBoot> boot = boot_of(port);
    if (!boot) return DOV_ERR_NO_BOOT;
    // Also works on a boot that has ended: its remaining events can still be fetched, after which
    // the call runs into its timeout.
    return boot->next_event(timeout_ms, event);
}

} // namespace tarnvik::boot
