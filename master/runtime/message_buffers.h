// The message buffer set of a port: the four receive rings and the PDO
// response queue that the receive thread files frames into, and the tap that
// copies every frame for an application listening to the bus.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "master/runtime/frame_tap.h"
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
// read and before write, at most Size - 2 of them. Both positions live in one
// atomic word, so that they move together: read never equals write, however
// filings and consumers interleave, and a full ring loses its oldest record,
// never its order.
template <uint32_t Size>
class ReceiveRing {
    static_assert(Size >= 3);

public:
    static constexpr uint32_t kSize = Size;
    static constexpr uint32_t next(uint32_t position) { return (position + 1) % Size; }
    static constexpr uint32_t previous(uint32_t position) { return (position + Size - 1) % Size; }

    uint32_t write_position() const { return write_of(positions_.load(std::memory_order_acquire)); }
    uint32_t read_position() const { return read_of(positions_.load(std::memory_order_acquire)); }

    RingRecord &record(uint32_t position) { return records_[position]; }
    const RingRecord &record(uint32_t position) const { return records_[position]; }

    // Consumer: `position` becomes the record taken last, so everything up to
    // it counts as consumed. Ignored for the write position (a cursor that an
    // overflowing ring has lapped).
    void consume_through(uint32_t position) {
        uint64_t current = positions_.load(std::memory_order_acquire);
        while (write_of(current) != position &&
               !positions_.compare_exchange_weak(current, pack(position, write_of(current)),
                                                 std::memory_order_acq_rel)) {
        }
    }

    // Files a frame's fields at write and moves write on; when that would
    // meet read, the oldest unread record is given up first. One writer at a
    // time.
    void file(const DOV_Msg &msg) {
        records_[write_position()].store_fields(msg);
        advance_write();
    }

    // Moves write on (after the record at write was stored).
    void advance_write() {
        uint64_t current = positions_.load(std::memory_order_acquire);
        for (;;) {
            const uint32_t read = read_of(current);
            const uint32_t moved = next(write_of(current));
            const uint64_t wanted = pack(moved == read ? next(read) : read, moved);
            if (positions_.compare_exchange_weak(current, wanted, std::memory_order_acq_rel)) return;
        }
    }

    // Takes the next unread record into `out` and moves read onto it; false
    // when there is none.
    bool take(DOV_Msg &out) {
        uint64_t current = positions_.load(std::memory_order_acquire);
        for (;;) {
            const uint32_t position = next(read_of(current));
            if (position == write_of(current)) return false;
            out = records_[position].load();
            // A filing that pushed read on meanwhile may have overwritten it.
            if (positions_.compare_exchange_weak(current, pack(position, write_of(current)),
                                                 std::memory_order_acq_rel))
                return true;
        }
    }

    uint32_t unread() const {
        const uint64_t current = positions_.load(std::memory_order_acquire);
        return (write_of(current) + Size - read_of(current) - 1) % Size;
    }

private:
    static constexpr uint64_t pack(uint32_t read, uint32_t write) { return uint64_t{read} << 32 | write; }
    static constexpr uint32_t read_of(uint64_t positions) { return static_cast<uint32_t>(positions >> 32); }
    static constexpr uint32_t write_of(uint64_t positions) { return static_cast<uint32_t>(positions); }

    std::array<RingRecord, Size> records_{};
    std::atomic<uint64_t> positions_{pack(0, 1)};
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

using ReplyRingType = ReceiveRing<256>;

struct MessageBufferSet {
    ReplyRingType NodeReplies;       // 0x701..0x77F from known nodes
    ReplyRingType SdoResponses;      // 0x581..0x5FF from known nodes
    ReplyRingType RegisteredFrames;  // registered COB-IDs other than EMCY
    ReceiveRing<128> Emergencies;    // EMCY frames and life-guard records
    ReplyRingType LssAnswers;        // answers of layer setting slaves (0x7E4)
    PdoResponseQueue PdoResponses;
    FrameTap Tap;                    // copies of every frame, while the application listens
    FrameTap ScanTap;                // copies of every frame, while a node scan runs

    // The emergency ring has two writers (receive and guarding threads).
    std::mutex EmergencyWriters;

    // Files a frame into the registered frame ring (`fields`) and the PDO
    // response queue (`whole`, the record as received).
    void file_registered(const DOV_Msg &fields, const DOV_Msg &whole);
    void file_emergency(const DOV_Msg &msg);
};

} // namespace tarnvik
