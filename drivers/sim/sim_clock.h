// The simulation's time base: microseconds on the steady clock since the
// last reset of the simulated world.
#pragma once

#include <chrono>
#include <cstdint>

namespace zandrel::sim {

// Microseconds since the last restart_clock() (or since first use).
uint64_t now_us();

// The same in nanoseconds, for the bus's frame times.
uint64_t now_ns();

// The point of the steady clock at which the simulation time reads `sim_ns`.
std::chrono::steady_clock::time_point steady_time_at(uint64_t sim_ns);

// Starts counting from zero again (part of resetting the world).
void restart_clock();

} // namespace zandrel::sim
