#include "driver/sweep.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <ostream>
#include <string>

#include "driver/result_file.hpp"
#include "model/population.hpp"

namespace follicle {

namespace {

constexpr const char* Program = "follicle-bench: ";

using Clock = std::chrono::steady_clock;

// Whole milliseconds between two readings, truncated toward zero.
std::int64_t Elapsed_ms(Clock::time_point begin, Clock::time_point end) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(end - begin).count();
}

// Reports a failure of the writes to a stream since errno was last cleared.
bool Check(std::ostream& out, const std::string& what, std::ostream& diagnostics) {
    return out || Report_Failure(diagnostics, Program, "write to", what, Error_Text(errno));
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
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int null = Open_Stand_In();
            if (null >= 0 && null != fd) {
                ::dup2(null, fd);
                ::close(null);
            }
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // Each line of standard error in one write, not a write per piece of it:
    // the ranks of a job share one standard error, where lines written piece
    // by piece interleave. Every message ends its line; a progress line is
    // flushed as it is drawn.
    std::setvbuf(stderr, nullptr, _IOLBF, BUFSIZ);
    std::cerr.unsetf(std::ios_base::unitbuf);
}

int Run_Sweep(const Sweep_Plan& plan, std::ostream& console, std::ostream& outTime, std::ostream& diagnostics,
              Array_Allocator allocate, Clock_Reading now, const std::string& result_name) {
    for (int N = plan.N_first; N < plan.N_last + 1; N += plan.N_increment) {
        std::unique_ptr<float[]> I, Tg_Free, Tg_Iod, T4, Diam, Stim;
        const auto allocated = [&](std::initializer_list<std::unique_ptr<float[]>*> arrays) {
            for (std::unique_ptr<float[]>* array : arrays) {
                array->reset(allocate(static_cast<std::size_t>(N)));
                if (!*array) {
                    diagnostics << Program << "cannot allocate the arrays of " << N << " follicles ("
                                << 6 * sizeof(float) * static_cast<std::size_t>(N) << " bytes)\n";
                    return false;
                }
            }
            return true;
        };
        // the diameters are sampled before the other arrays are had, as they always were
        if (!allocated({&Diam})) {
            return 1;
        }
        Generate_Diam(Diam.get(), N);
        if (!allocated({&I, &Tg_Free, &Tg_Iod, &T4, &Stim})) {
            return 1;
        }

        Clock::time_point begin = now();
        Init_State(Diam.get(), N, I.get(), Tg_Free.get(), Tg_Iod.get(), T4.get());
        Clock::time_point end = now();
        errno = 0;
        console << "Start values took " << Elapsed_ms(begin, end) << " milliseconds\n";
        if (!Check(console, "standard output", diagnostics)) {
            return 1;
        }

        float total = 0.0f;
        for (int r = 0; r < plan.repeats; ++r) {
            Fill_Stim(Stim.get(), N);
            begin = now();
            plan.stepper(static_cast<float>(N), I.get(), Tg_Free.get(), Tg_Iod.get(), T4.get(), Diam.get(),
                         Steps_Per_Call, Stim.get());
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
    const int status =
        Run_Sweep(plan, console, file.stream(), diagnostics, Allocate_Array, Steady_Clock_Now, file.identity().name);
    return file.Close(Program, diagnostics) ? status : 1;
}

} // namespace follicle
