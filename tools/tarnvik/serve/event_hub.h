// The stream behind the page: every event (frames, node changes,
// emergencies, PDO values, transfer progress) goes to every subscriber, in
// order, each through its own queue and sender thread, so that a slow or
// vanishing browser holds up no other and no producer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace cli::serve {

class EventHub {
public:
    // Sends one message to a subscriber; false once it cannot take more
    // (its connection is gone). Runs on the subscriber's sender thread.
    using Sender = std::function<bool(const std::string &message)>;

    // A subscriber falling this far behind loses frames (never other
    // events) until it catches up; it is told how many with
    // {"type":"dropped","frames":N}.
    static constexpr size_t kQueueLimit = 20000;
    // One this far behind takes nothing any more (it has stopped reading):
    // what waits for it is dropped, so that it holds no memory.
    static constexpr size_t kGiveUpLimit = 4 * kQueueLimit;

    EventHub() = default;
    ~EventHub();
    EventHub(const EventHub &) = delete;
    EventHub &operator=(const EventHub &) = delete;

    // Starts a subscriber; `first` is queued before any event published
    // after this call. Returns its id for Remove.
    int Add(Sender sender, std::string first);
    // When it returns, the subscriber's sender runs no more.
    void Remove(int id);
    // Queues `message` for every subscriber. Any thread.
    void Publish(const std::string &message, bool droppable);
    size_t subscribers() const;

private:
    struct Subscriber {
        Sender sender;
        std::deque<std::string> queue;
        uint64_t dropped = 0;
        bool stop = false;
        bool gone = false;
        std::condition_variable wake;
        std::thread thread;
    };
    void run(Subscriber &subscriber);

    mutable std::mutex mutex_;
    std::map<int, std::unique_ptr<Subscriber>> subscribers_;
    int next_id_ = 1;
};

} // namespace cli::serve
