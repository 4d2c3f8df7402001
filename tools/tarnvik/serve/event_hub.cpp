#include "serve/event_hub.h"

#include <vector>

namespace cli::serve {

EventHub::~EventHub() {
    std::vector<int> ids;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto &entry : subscribers_) ids.push_back(entry.first);
    }
    for (int id : ids) Remove(id);
}

int EventHub::Add(Sender sender, std::string first) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int id = next_id_++;
    auto subscriber = std::make_unique<Subscriber>();
    subscriber->sender = std::move(sender);
    subscriber->queue.push_back(std::move(first));
    Subscriber &ref = *subscriber;
    subscribers_.emplace(id, std::move(subscriber));
    ref.thread = std::thread([this, &ref] { run(ref); });
    return id;
}

void EventHub::Remove(int id) {
    std::unique_ptr<Subscriber> subscriber;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = subscribers_.find(id);
        if (found == subscribers_.end()) return;
        found->second->stop = true;
        found->second->wake.notify_all();
        subscriber = std::move(found->second);
        subscribers_.erase(found);
    }
    if (subscriber->thread.joinable()) subscriber->thread.join();
}

void EventHub::Publish(const std::string &message, bool droppable) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto &entry : subscribers_) {
        Subscriber &subscriber = *entry.second;
        if (subscriber.gone) continue;
        if (droppable && subscriber.queue.size() >= kQueueLimit) {
            ++subscriber.dropped;
            continue;
        }
        if (subscriber.queue.size() >= kGiveUpLimit) {
            subscriber.gone = true;
            subscriber.queue.clear();
            continue;
        }
        subscriber.queue.push_back(message);
        subscriber.wake.notify_one();
    }
}

size_t EventHub::subscribers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return subscribers_.size();
}

void EventHub::run(Subscriber &subscriber) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        subscriber.wake.wait(lock, [&] { return subscriber.stop || !subscriber.queue.empty(); });
        if (subscriber.stop) return;
        std::string message;
        if (subscriber.dropped != 0 && subscriber.queue.size() < kQueueLimit / 2) {
            message = "{\"type\":\"dropped\",\"frames\":" + std::to_string(subscriber.dropped) + "}";
            subscriber.dropped = 0;
        } else {
            message = std::move(subscriber.queue.front());
            subscriber.queue.pop_front();
        }
        lock.unlock();
        const bool sent = subscriber.sender(message);
        lock.lock();
        if (!sent) {
            // The connection is gone; its close will remove the subscriber.
            subscriber.gone = true;
            subscriber.queue.clear();
            subscriber.wake.wait(lock, [&] { return subscriber.stop; });
            return;
        }
    }
}

} // namespace cli::serve
