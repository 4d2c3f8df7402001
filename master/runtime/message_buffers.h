// The message buffer set of a port: the four receive rings and the PDO
// response queue that the receive thread files frames into.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "tarnvik/tarnvik.h"

namespace tarnvik {

// One 32-byte message record in a ring. Its words are atomics so that a
// consumer reading a record while an overflowing receive thread overwrites it
// gets a stale or mixed record, never undefined behaviour. The ordering comes
// from the ring positions, which are published with release and read with
// acquire.
class RingRecord {
public:
    DOV_Msg load() const;
    void store(const DOV_Msg &msg);          // all 32 bytes
    void store_fields(const DOV_Msg &msg);   // format, COB-ID, RTR, DLC, D0..D7; the rest kept
    void clear_fields();                     // format, COB-ID, RTR, DLC, D0..D7 become 0

private:
    std::array<std::atomic<uint32_t>, 8> words_{};
};

// A ring of message records. Write is the record the next frame goes into;
// read is the record a consumer took last. The unread records are those after
// read and before write, at most Size - 2 of them. Positions are indexes.
template <uint32_t Size>
class ReceiveRing {
public:
    static constexpr uint32_t kSize = Size;
    static constexpr uint32_t next(uint32_t position) { return (position + 1) % Size; }

    uint32_t write_position() const { return write_.load(std::memory_order_acquire); }
    uint32_t read_position() const { return read_.load(std::memory_order_acquire); }
    void set_read_position(uint32_t position) { read_.store(position, std::memory_order_release); }

    RingRecord &record(uint32_t position) { return records_[position]; }
    const RingRecord &record(uint32_t position) const { return records_[position]; }

    // Files a frame's fields at write and moves write on; when that meets
    // read, the oldest unread record is given up. One writer at a time.
    void file(const DOV_Msg &msg) {
        records_[write_position()].store_fields(msg);
        advance_write();
    }

    // Moves write on (after the record at write was stored), pushing read
    // forward when they meet.
    void advance_write() {
        const uint32_t moved = next(write_.load(std::memory_order_relaxed));
        write_.store(moved, std::memory_order_release);
        uint32_t expected = moved;
        read_.compare_exchange_strong(expected, next(moved), std::memory_order_acq_rel);
    }

    // Takes the next unread record into `out` and moves read onto it; false
    // when there is none.
    bool take(DOV_Msg &out) {
        const uint32_t position = next(read_position());
        if (position == write_position()) return false;
        out = records_[position].load();
        set_read_position(position);
        return true;
    }

    uint32_t unread() const { return (write_position() + Size - read_position() - 1) % Size; }

private:
    std::array<RingRecord, Size> records_{};
    std::atomic<uint32_t> write_{1};
    std::atomic<uint32_t> read_{0};
};

// Whole copies of every frame filed into the registered frame ring, handed to
// the application in order of arrival; at most 255 wait, a new frame pushes
// the oldest out. Write and read count frames filed and handed out (slot =
// count mod 256), so a reader that was overtaken can always tell.
class PdoResponseQueue {
public:
    static constexpr uint32_t kSize = 256;
    static constexpr uint32_t kCapacity = kSize - 1;

    // Receive thread: the frame goes into the next slot, then counts.
    void store(const DOV_Msg &msg) { slots_[write_.load(std::memory_order_relaxed) % kSize].store(msg); }
    void advance_write();
    // Application: the oldest waiting frame; false when none waits.
    bool take(DOV_Msg &out);
    uint32_t count() const;

private:
    std::array<RingRecord, kSize> slots_{};
    std::atomic<uint32_t> write_{0};
    std::atomic<uint32_t> read_{0};
};

struct MessageBufferSet {
    ReceiveRing<256> NodeReplies;       // 0x701..0x77F from known nodes
    ReceiveRing<256> SdoResponses;      // 0x581..0x5FF from known nodes
    ReceiveRing<256> RegisteredFrames;  // registered COB-IDs other than EMCY
    ReceiveRing<128> Emergencies;       // EMCY frames and life-guard records
    PdoResponseQueue PdoResponses;

    // The emergency ring has two writers (receive and guarding threads).
    std::mutex EmergencyWriters;

    // Files a frame into the registered frame ring and the PDO response queue.
    void file_registered(const DOV_Msg &msg);
    void file_emergency(const DOV_Msg &msg);
};

MessageBufferSet *CreateMessageBufferSet();
void ReleaseMessageBufferSet(MessageBufferSet *buffers);

} // namespace tarnvik
