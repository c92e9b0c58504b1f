#include "driver/sweep.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <string>

#include "driver/result_file.hpp"
#include "model/population.hpp"

namespace follicle {

namespace {

constexpr const char* Program = "follicle-bench: ";

// The six arrays of one population size, released together.
struct Population {
    std::unique_ptr<float[]> I, Tg_Free, Tg_Iod, T4, Diam, Stim;
};

using Clock = std::chrono::steady_clock;

// Whole milliseconds between two readings, truncated toward zero.
std::int64_t Elapsed_ms(Clock::time_point begin, Clock::time_point end) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(end - begin).count();
}

bool Allocate(std::unique_ptr<float[]>& array, int N, Array_Allocator allocate, std::ostream& diagnostics) {
    array.reset(allocate(static_cast<std::size_t>(N)));
    if (!array) {
        diagnostics << Program << "cannot allocate the arrays of " << N << " follicles ("
                    << 6 * sizeof(float) * static_cast<std::size_t>(N) << " bytes)\n";
        return false;
    }
    return true;
}

// Reports a failure of the writes to a stream since errno was last cleared.
bool Check(std::ostream& out, const std::string& what, std::ostream& diagnostics) {
    return out || Report_Failure(diagnostics, Program, "write to", what, errno);
}

} // namespace

std::chrono::steady_clock::time_point Steady_Clock_Now() noexcept {
    return Clock::now();
}

float* Allocate_Array(std::size_t count) noexcept {
    return new (std::nothrow) float[count];
}

void Write_Total(std::ostream& out, float total) {
    out << total;
}

void Prepare_Standard_Streams() noexcept {
    // A closed descriptor 0, 1 or 2 would be the next one that open returns,
    // and the result file would receive the console text or the messages.
    // /dev/null read-only takes its place: a write to it fails like any
    // other failed write.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int null = ::open("/dev/null", O_RDONLY);
            if (null >= 0 && null != fd) {
                ::dup2(null, fd);
                ::close(null);
            }
        }
    }
    // A broken pipe or a file-size limit makes the write fail with EPIPE or
    // EFBIG, which the sweep reports, instead of ending the program silently.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

int Run_Sweep(const Sweep_Plan& plan, std::ostream& console, std::ostream& outTime, std::ostream& diagnostics,
              Array_Allocator allocate, Clock_Reading now, const std::string& result_name) {
    for (int N = plan.N_first; N < plan.N_last + 1; N += plan.N_increment) {
        Population p;
        if (!Allocate(p.Diam, N, allocate, diagnostics)) {
            return 1;
        }
        Generate_Diam(p.Diam.get(), N);
        if (!Allocate(p.I, N, allocate, diagnostics) || !Allocate(p.Tg_Free, N, allocate, diagnostics) ||
            !Allocate(p.Tg_Iod, N, allocate, diagnostics) || !Allocate(p.T4, N, allocate, diagnostics) ||
            !Allocate(p.Stim, N, allocate, diagnostics)) {
            return 1;
        }

        Clock::time_point begin = now();
        Init_State(p.Diam.get(), N, p.I.get(), p.Tg_Free.get(), p.Tg_Iod.get(), p.T4.get());
        Clock::time_point end = now();
        errno = 0;
        console << "Start values took " << Elapsed_ms(begin, end) << " milliseconds\n";
        if (!Check(console, "standard output", diagnostics)) {
            return 1;
        }

        float total = 0.0f;
        for (int r = 0; r < plan.repeats; ++r) {
            Fill_Stim(p.Stim.get(), N);
            begin = now();
            plan.stepper(static_cast<float>(N), p.I.get(), p.Tg_Free.get(), p.Tg_Iod.get(), p.T4.get(),
                         p.Diam.get(), Steps, p.Stim.get());
            end = now();
            total = total + static_cast<float>(Elapsed_ms(begin, end));
        }

        errno = 0;
        console << "all Eiler time is " << total << std::flush;
        const bool console_ok = Check(console, "standard output", diagnostics);
        // The size's total is recorded even when the console failed: it is a finished result.
        errno = 0;
        Write_Total(outTime, total);
        outTime << '\n' << std::flush;
        if (!Check(outTime, result_name, diagnostics) || !console_ok) {
            return 1;
        }
    }
    return 0;
}

int Run_Benchmark(const std::string& result_path, const Sweep_Plan& plan, std::ostream& console,
                  std::ostream& diagnostics) {
    Result_File file;
    if (!file.Open(result_path, Program, diagnostics) || !file.Truncate(Program, diagnostics)) {
        return 1;
    }
    int status =
        Run_Sweep(plan, console, file.stream(), diagnostics, Allocate_Array, Steady_Clock_Now, file.identity().name);
    if (!file.Close(Program, diagnostics) && status == 0) {
        status = 1;
    }
    return status;
}

} // namespace follicle
