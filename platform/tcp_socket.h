// TCP servers: a listening socket bound to one address, and the streams of
// the clients it accepts. Addresses are numeric: "127.0.0.1", "::1",
// "0.0.0.0" (every IPv4 interface), "::" (every interface). Writing to a
// client that has gone away reports Lost and never raises a signal.
//
// Threads: one thread may read a stream while another writes it; accept()
// runs on one thread at a time; interrupt() may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/io_result.h"

namespace platform {

class TcpStream {
public:
    virtual ~TcpStream() = default;

    // Waits up to timeout_ms for bytes, then takes what is there, at most
    // `capacity`. Lost when the client has closed its side (or the
    // connection broke) and nothing is left to read.
    virtual IoResult read(uint8_t *buffer, std::size_t capacity, uint32_t timeout_ms) = 0;

    // Writes all `size` bytes, waiting up to timeout_ms while the client
    // does not take them; `count` tells how many went when it stops early.
    virtual IoResult write(const uint8_t *data, std::size_t size, uint32_t timeout_ms) = 0;

    // Every wait in progress and every later one returns Interrupted.
    virtual void interrupt() = 0;

    // The client's address and port, "127.0.0.1:50412" ("[::1]:50412").
    virtual const std::string &peer() const = 0;
};

class TcpListener {
public:
    // Listens on `address` (numeric, see above) and `port` (0: one the
    // system picks). Null, with `error` set to a short reason ("Address
    // already in use", "not a numeric address"), when it cannot.
    static std::unique_ptr<TcpListener> open(const std::string &address, uint16_t port, std::string &error);

    virtual ~TcpListener() = default;

    // The port it listens on (the system's choice for port 0).
    virtual uint16_t port() const = 0;

    // Waits up to timeout_ms for a client: its stream, or null with
    // `status` TimedOut, Interrupted or Lost (the socket failed).
    virtual std::unique_ptr<TcpStream> accept(uint32_t timeout_ms, IoStatus &status) = 0;

    // Every accept in progress and every later one returns Interrupted.
    virtual void interrupt() = 0;
};

} // namespace platform
