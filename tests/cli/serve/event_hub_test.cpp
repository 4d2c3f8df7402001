// The page's event stream: every subscriber gets every event in order; one
// that falls behind loses frames only, and is told how many; one that stops
// reading altogether is given up, holding no memory and no other back.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "serve/event_hub.h"

namespace {

using cli::serve::EventHub;

// What a subscriber received; its sender can be held until released.
class Receiver {
public:
    explicit Receiver(bool held = false) : held_(held) {}
    EventHub::Sender sender() {
        return [this](const std::string &message) {
            std::unique_lock<std::mutex> lock(mutex_);
            messages_.push_back(message);
            changed_.notify_all();
            changed_.wait(lock, [this] { return !held_; });
            return true;
        };
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    // Waits until `count` messages came.
    std::vector<std::string> WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return messages_.size() >= count; });
        return messages_;
    }
    void AwaitCount(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return messages_.size() >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> messages_;
    bool held_;
};

// Publishes `count` messages ("PREFIX0", "PREFIX1", ...) in steps that the
// `reader`, which had `before` messages, takes before the next step: it
// never falls behind however the threads are scheduled, while a held
// subscriber falls as far behind as the whole count.
void PublishInStep(EventHub &hub, Receiver &reader, size_t before, size_t count, const std::string &prefix,
                   bool droppable) {
    constexpr size_t kStep = 1000;  // well below the queue's limit
    for (size_t i = 0; i < count; ++i) {
        hub.Publish(prefix + std::to_string(i), droppable);
        if ((i + 1) % kStep == 0 || i + 1 == count) reader.AwaitCount(before + i + 1);
    }
}

TEST(EventHub, EverySubscriberGetsEveryEventInOrder) {
    EventHub hub;
    Receiver first, second;
    const int a = hub.Add(first.sender(), "hello a");
    const int b = hub.Add(second.sender(), "hello b");
    for (int i = 0; i < 100; ++i) hub.Publish(std::to_string(i), i % 2 == 0);
    const auto got_a = first.WaitFor(101), got_b = second.WaitFor(101);
    EXPECT_EQ(got_a.front(), "hello a");
    EXPECT_EQ(got_b.front(), "hello b");
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(got_a[i + 1], std::to_string(i));
        EXPECT_EQ(got_b[i + 1], std::to_string(i));
    }
    hub.Remove(a);
    hub.Publish("after", false);
    EXPECT_EQ(second.WaitFor(102).back(), "after");
    hub.Remove(b);
    EXPECT_EQ(hub.subscribers(), 0u);
}

TEST(EventHub, OneFallingBehindLosesFramesOnlyAndIsToldHowMany) {
    EventHub hub;
    Receiver slow(true), quick;
    hub.Add(slow.sender(), "hello");
    hub.Add(quick.sender(), "hello");
    slow.WaitFor(1);  // its sender now holds "hello"
    const size_t frames = EventHub::kQueueLimit + 50;
    PublishInStep(hub, quick, 1, frames, "frame ", true);
    hub.Publish("event", false);
    // The other subscriber is not held up and loses nothing.
    EXPECT_EQ(quick.WaitFor(frames + 2).back(), "event");

    slow.Release();
    const auto got = slow.WaitFor(1 + EventHub::kQueueLimit + 2);
    std::vector<std::string> kept;
    std::string notice, event;
    for (size_t i = 1; i < got.size(); ++i) {
        if (got[i].rfind("frame ", 0) == 0) kept.push_back(got[i]);
        else if (got[i] == "event") event = got[i];
        else notice = got[i];
    }
    ASSERT_EQ(kept.size(), EventHub::kQueueLimit);
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], "frame " + std::to_string(i));
    EXPECT_EQ(event, "event");
    EXPECT_EQ(notice, "{\"type\":\"dropped\",\"frames\":50}");
}

TEST(EventHub, OneThatStopsReadingIsGivenUp) {
    EventHub hub;
    Receiver stuck(true), quick;
    const int id = hub.Add(stuck.sender(), "hello");
    hub.Add(quick.sender(), "hello");
    stuck.WaitFor(1);
    PublishInStep(hub, quick, 1, EventHub::kGiveUpLimit + 1, "event ", false);
    stuck.Release();
    hub.Publish("later", false);
    EXPECT_EQ(quick.WaitFor(EventHub::kGiveUpLimit + 3).back(), "later");
    hub.Remove(id);  // its sender ran no more: it had only the first message
    EXPECT_EQ(stuck.WaitFor(1).size(), 1u);
}

TEST(EventHub, AConnectionThatIsGoneTakesNoMore) {
    EventHub hub;
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    const int id = hub.Add(
        [&](const std::string &) {
            std::lock_guard<std::mutex> lock(mutex);
            ++calls;
            changed.notify_all();
            return false;
        },
        "hello");
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return calls == 1; });
    }
    for (int i = 0; i < 10; ++i) hub.Publish("event", false);
    hub.Remove(id);
    EXPECT_EQ(calls, 1);
}

} // namespace
