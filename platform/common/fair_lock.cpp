// Fair locks: one line of turns per lock, served from its head. An exclusive
// turn at the head is served once nobody holds the lock; shared turns at the
// head are served together while no exclusive caller holds it. A shared
// caller that finds the line empty and no exclusive holder goes in at once.
#include "platform/platform.h"

namespace platform {

void FairSharedMutex::enqueue(Turn &turn) {
    turn.next_ = nullptr;
    turn.served_ = false;
    if (tail_ != nullptr) tail_->next_ = &turn;
    else head_ = &turn;
    tail_ = &turn;
    ++queued_;
}

void FairSharedMutex::serve_next() {
    while (head_ != nullptr) {
        Turn &turn = *head_;
        if (exclusive_holder_) return;
        if (turn.exclusive_) {
            if (shared_holders_ != 0) return;
            exclusive_holder_ = true;
        } else {
            ++shared_holders_;
        }
        head_ = turn.next_;
        if (head_ == nullptr) tail_ = nullptr;
        --queued_;
        turn.served_ = true;
        turn.served_signal_.notify_one();
        if (turn.exclusive_) return;
    }
}

void FairSharedMutex::join(Turn &turn) {
    std::lock_guard lock(mutex_);
    turn.exclusive_ = true;
    ++exclusive_callers_;
    enqueue(turn);
    serve_next();
}

void FairSharedMutex::wait(Turn &turn) {
    std::unique_lock lock(mutex_);
    turn.served_signal_.wait(lock, [&] { return turn.served_; });
}

void FairSharedMutex::lock() {
    Turn turn;
    join(turn);
    wait(turn);
}

void FairSharedMutex::unlock() {
    std::lock_guard lock(mutex_);
    exclusive_holder_ = false;
    --exclusive_callers_;
    serve_next();
}

void FairSharedMutex::lock_shared() {
    std::unique_lock lock(mutex_);
    if (head_ == nullptr && !exclusive_holder_) {
        ++shared_holders_;
        return;
    }
    Turn turn;
    turn.exclusive_ = false;
    enqueue(turn);
    turn.served_signal_.wait(lock, [&] { return turn.served_; });
}

void FairSharedMutex::unlock_shared() {
    std::lock_guard lock(mutex_);
    if (--shared_holders_ == 0) serve_next();
}

unsigned FairSharedMutex::waiting() const {
    std::lock_guard lock(mutex_);
    return queued_;
}

bool FairSharedMutex::exclusive_pending() const {
    std::lock_guard lock(mutex_);
    return exclusive_callers_ != 0;
}

} // namespace platform
