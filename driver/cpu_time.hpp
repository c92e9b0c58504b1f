// The machine's CPU time as the kernel accounts it (/proc/stat), for the
// share that the host of a virtual machine took away (steal) while a
// figure was measured.
#pragma once

#include <cstdint>

namespace follicle {

// Cumulative ticks of all CPUs since boot.
struct Cpu_Time {
    bool known = false;
    std::uint64_t total = 0;  // every state, steal included
    std::uint64_t idle = 0;   // idle and waiting for I/O
    std::uint64_t steal = 0;  // runnable, but the host ran something else
};

Cpu_Time Read_Cpu_Time();

// What happened between two readings.
struct Cpu_Share {
    bool known = false;
    double steal = 0;  // steal as a share of all CPU time, 0 to 1
    double busy = 0;   // neither idle nor stolen, 0 to 1
};

Cpu_Share Share_Between(const Cpu_Time& before, const Cpu_Time& after);

} // namespace follicle
