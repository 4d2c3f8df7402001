#include "master/runtime/message_buffers.h"

#include <algorithm>
#include <cstring>

namespace tarnvik {
namespace {
// Words 2..6 hold the format byte (8), COB-ID (12..15), RTR (16), DLC (17)
// and D0..D7 (18..25); the other words are never interpreted.
constexpr unsigned kFirstFieldWord = 2;
constexpr unsigned kLastFieldWord = 6;

void clear_field_bytes(DOV_Msg &msg) {
    msg.Format = 0;
    std::memset(msg.Pad, 0, sizeof msg.Pad);
    msg.CobId = 0;
    msg.Rtr = 0;
    msg.Dlc = 0;
    std::memset(msg.Data, 0, sizeof msg.Data);
}

void copy_field_bytes(DOV_Msg &to, const DOV_Msg &from) {
    to.Format = from.Format;
    std::memset(to.Pad, 0, sizeof to.Pad);
    to.CobId = from.CobId;
    to.Rtr = from.Rtr;
    to.Dlc = from.Dlc;
    std::memcpy(to.Data, from.Data, sizeof to.Data);
}
} // namespace

DOV_Msg RingRecord::load() const {
    std::array<uint32_t, 8> words;
    for (unsigned i = 0; i < words.size(); ++i) words[i] = words_[i].load(std::memory_order_relaxed);
    DOV_Msg msg;
    std::memcpy(&msg, words.data(), sizeof msg);
    return msg;
}

void RingRecord::store(const DOV_Msg &msg) {
    std::array<uint32_t, 8> words;
    std::memcpy(words.data(), &msg, sizeof msg);
    for (unsigned i = 0; i < words.size(); ++i) words_[i].store(words[i], std::memory_order_relaxed);
}

void RingRecord::store_fields(const DOV_Msg &msg) {
    DOV_Msg merged = load();
    copy_field_bytes(merged, msg);
    std::array<uint32_t, 8> words;
    std::memcpy(words.data(), &merged, sizeof merged);
    for (unsigned i = kFirstFieldWord; i <= kLastFieldWord; ++i) words_[i].store(words[i], std::memory_order_relaxed);
}

void RingRecord::clear_fields() {
    DOV_Msg cleared = load();
    clear_field_bytes(cleared);
    std::array<uint32_t, 8> words;
    std::memcpy(words.data(), &cleared, sizeof cleared);
    for (unsigned i = kFirstFieldWord; i <= kLastFieldWord; ++i) words_[i].store(words[i], std::memory_order_relaxed);
}

void PdoResponseQueue::advance_write() {
    const uint32_t written = write_.load(std::memory_order_relaxed) + 1;
    write_.store(written, std::memory_order_release);
    // A full queue gives up its oldest frame; the reader may be taking it at
    // the same moment, which is just as good.
    uint32_t read = read_.load(std::memory_order_acquire);
    while (written - read > kCapacity &&
           !read_.compare_exchange_weak(read, written - kCapacity, std::memory_order_acq_rel)) {
    }
}

bool PdoResponseQueue::take(DOV_Msg &out) {
    for (;;) {
        uint32_t read = read_.load(std::memory_order_acquire);
        if (read == write_.load(std::memory_order_acquire)) return false;
        const DOV_Msg record = slots_[read % kSize].load();
        // The record counts only if read still stands on it: when the queue
        // overflowed meanwhile, its slot may already hold a newer frame, which
        // must come out once, in its turn. Then take the oldest one again.
        if (read_.compare_exchange_strong(read, read + 1, std::memory_order_acq_rel)) {
            out = record;
            return true;
        }
    }
}

uint32_t PdoResponseQueue::count() const {
    const uint32_t read = read_.load(std::memory_order_acquire);
    // Read first: a frame filed in between can make the difference one more
    // than the queue holds for an instant.
    return std::min(write_.load(std::memory_order_acquire) - read, kCapacity);
}

void MessageBufferSet::file_registered(const DOV_Msg &fields, const DOV_Msg &whole) {
    RegisteredFrames.record(RegisteredFrames.write_position()).store_fields(fields);
    PdoResponses.store(whole);
    PdoResponses.advance_write();
    RegisteredFrames.advance_write();
}

void MessageBufferSet::file_emergency(const DOV_Msg &msg) {
    std::lock_guard lock(EmergencyWriters);
    Emergencies.file(msg);
}

} // namespace tarnvik
