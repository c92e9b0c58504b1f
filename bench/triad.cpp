#include "bench/triad.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "integrators/thread_team.hpp"

namespace follicle::bench {

namespace {

struct Triad_Arrays {
    double* a;
    const double* b;
    const double* c;
    double s;
};

void Triad_Piece(const void* context, std::int64_t begin, std::int64_t end) {
    const Triad_Arrays& t = *static_cast<const Triad_Arrays*>(context);
    for (std::int64_t i = begin; i < end; ++i) {
        t.a[i] = t.b[i] + t.s * t.c[i];
    }
}

} // namespace

// The last-level caches of the machine together (each shared set of CPUs
// counted once, as Linux lists them), for sizing the bandwidth reference
// beyond them; glibc's figure may be far off in a virtual machine.
long Last_Level_Cache_Bytes() {
    std::set<std::string> domains;
    long total = 0;
    for (int cpu = 0; cpu < 4096; ++cpu) {
        const std::string dir = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cache/index3/";
        std::ifstream size(dir + "size"), shared(dir + "shared_cpu_list");
        std::string kib, cpus;
        if (!(size >> kib) || !(shared >> cpus)) {
            if (cpu > 0 && access(("/sys/devices/system/cpu/cpu" + std::to_string(cpu)).c_str(), F_OK) != 0) {
                break;
            }
            continue;
        }
        if (domains.insert(cpus).second) {
            total += std::atol(kib.c_str()) * (kib.back() == 'M' ? 1L << 20 : 1L << 10);
        }
    }
    return total > 0 ? total : std::max(sysconf(_SC_LEVEL3_CACHE_SIZE), 32L << 20);
}

Triad_Memory::Triad_Memory(int threads)
    : n_(static_cast<std::size_t>(4 * Last_Level_Cache_Bytes()) / sizeof(double)),
      a_(new double[n_]), b_(new double[n_]), c_(new double[n_]) {
    std::fill(b_.get(), b_.get() + n_, 0.0);
    std::fill(c_.get(), c_.get() + n_, 0.0);
    Triad(threads, a_.get(), b_.get(), c_.get(), n_, 0.0);  // a's pages touched by the threads that use them
    std::fill(b_.get(), b_.get() + n_, 1.0);
    std::fill(c_.get(), c_.get() + n_, 2.0);
}

void Triad_Memory::Pass(int threads) {
    Triad(threads, a_.get(), b_.get(), c_.get(), n_, 3.0);
}

void Triad(int threads, double* a, const double* b, const double* c, std::size_t n, double s) {
    const Triad_Arrays arrays{a, b, c, s};
    // whole cache lines of doubles to each piece, so that no two threads write one line
    Run_In_Pieces(threads, static_cast<std::int64_t>(n), 8, static_cast<std::int64_t>(n), Triad_Piece, &arrays);
}

} // namespace follicle::bench
