// SocketCAN raw sockets (Linux): one socket bound to one CAN interface,
// carrying classic CAN frames as `struct can_frame` records of 16 bytes.
// Elsewhere open() and adopt() fail.
//
// Threads: one thread may read while others write; interrupt() may be called
// from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/io_result.h"

namespace platform {

// A frame in the kernel's form: identifier in bits 0..28 with the flags
// below, length 0..8, data beyond the length zero.
struct CanRecord {
    uint32_t id = 0;
    uint8_t dlc = 0;
    uint8_t data[8] = {};
};

inline constexpr uint32_t kCanExtendedFlag = 0x80000000u; // 29-bit identifier
inline constexpr uint32_t kCanRemoteFlag = 0x40000000u;   // remote request
inline constexpr uint32_t kCanErrorFlag = 0x20000000u;    // error frame (bits 0..28: error classes)
inline constexpr uint32_t kCanExtendedMask = 0x1FFFFFFFu;
inline constexpr uint32_t kCanStandardMask = 0x7FFu;

// Error classes of an error frame, and the controller detail in data[1].
inline constexpr uint32_t kCanErrorController = 0x004u;
inline constexpr uint32_t kCanErrorBusOff = 0x040u;
inline constexpr uint32_t kCanErrorRestarted = 0x100u;
inline constexpr uint8_t kCanControllerRxOverflow = 0x01u;

class CanSocket {
public:
    // A raw socket bound to the interface ("can0", "vcan0"), receiving the
    // error frames of the classes above. Null, with `error` set, when the
    // system has no CAN support or no such interface.
    static std::unique_ptr<CanSocket> open(const std::string &interface, std::string &error);

    // Takes over an open descriptor that carries can_frame records (a CAN
    // socket, or one end of a socketpair); it is closed with the object.
    static std::unique_ptr<CanSocket> adopt(intptr_t descriptor, std::string &error);

    virtual ~CanSocket() = default;

    // Lets only frames whose identifier bits under `mask` equal those of `id`
    // through (both formats). False when the descriptor has no such filter
    // (not a CAN socket); every frame then comes through.
    virtual bool set_filter(uint32_t id, uint32_t mask) = 0;

    // Waits up to timeout_ms for frames, then takes those waiting, at most
    // `capacity`; `count` is the number of records.
    virtual IoResult read(CanRecord *records, std::size_t capacity, uint32_t timeout_ms) = 0;

    // Queues one frame without waiting: TimedOut when the send queue is full.
    virtual IoResult write(const CanRecord &record) = 0;

    // Every wait in progress and every later one returns Interrupted.
    virtual void interrupt() = 0;
};

} // namespace platform
