#include "driver/sweep.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <streambuf>
#include <string>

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

// The reason of the last failed system call, if the library left one.
const char* Reason(int error) {
    return error != 0 ? std::strerror(error) : "unknown error";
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
    if (!out) {
        diagnostics << Program << "cannot write to " << what << ": " << Reason(errno) << '\n';
        return false;
    }
    return true;
}

// The result file as a stream of whole lines: what is written between two
// flushes is written to the file at the flush, and if that write fails part
// of the way (a full disk, a file-size limit, a quota), a regular file is cut
// back to the end of the last whole line, so that the file never ends in half
// a line that a reader would take for a number. errno then holds the reason
// of the failed write.
class Whole_Lines_Buffer : public std::streambuf {
public:
    Whole_Lines_Buffer(int fd, bool regular) : fd_(fd), regular_(regular) {}

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            pending_.push_back(traits_type::to_char_type(c));
        }
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override {
        pending_.append(s, static_cast<std::size_t>(n));
        return n;
    }

    int sync() override {
        std::size_t done = 0;
        while (done < pending_.size()) {
            const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            const int reason = n < 0 ? errno : ENOSPC;
            if (regular_ && done > 0) {
                (void)::ftruncate(fd_, whole_);
            }
            pending_.clear();
            errno = reason;
            return -1;
        }
        whole_ += static_cast<off_t>(done);
        pending_.clear();
        return 0;
    }

private:
    int fd_;
    bool regular_;
    off_t whole_ = 0;  // bytes of the whole lines written so far
    std::string pending_;
};

// Closes a descriptor at the end of a scope.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Whether the open file is the file behind standard output or standard
// error: then the console text and the totals would be mixed in it.
const char* Console_Stream_Sharing(const struct stat& file) {
    const std::pair<int, const char*> streams[] = {{1, "standard output"}, {2, "standard error"}};
    for (const auto& [fd, name] : streams) {
        struct stat console;
        if (::fstat(fd, &console) == 0 && console.st_dev == file.st_dev && console.st_ino == file.st_ino) {
            return name;
        }
    }
    return nullptr;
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
    const std::string result_file =
        result_name.empty() ? std::string("the result file") : "the result file \"" + result_name + "\"";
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
        if (!Check(outTime, result_file, diagnostics) || !console_ok) {
            return 1;
        }
    }
    return 0;
}

int Run_Benchmark(const std::string& result_path, const Sweep_Plan& plan, std::ostream& console,
                  std::ostream& diagnostics) {
    const std::string quoted = "\"" + result_path + "\"";
    // Opened without truncating: nothing changes before the checks below pass.
    errno = 0;
    Descriptor file{::open(result_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666)};
    if (file.fd < 0) {
        diagnostics << Program << "cannot open the result file " << quoted << ": " << Reason(errno) << '\n';
        return 1;
    }
    struct stat st;
    if (::fstat(file.fd, &st) != 0) {
        diagnostics << Program << "cannot examine the result file " << quoted << ": " << Reason(errno) << '\n';
        return 1;
    }
    // A device (/dev/null, a terminal) keeps nothing that a mix could spoil.
    if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) {
        if (const char* stream = Console_Stream_Sharing(st)) {
            diagnostics << Program << "the result file " << quoted << " is the same file as " << stream
                        << "; not writing the results into it\n";
            return 1;
        }
    }
    // Another run writing the same file would truncate it under this one.
    // The lock goes with the descriptor and ends when the program does.
    if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        diagnostics << Program << "another run is writing the result file " << quoted << '\n';
        return 1;
    }
    // Only a regular file can be truncated; a FIFO or a device is written as it is.
    const bool regular = S_ISREG(st.st_mode);
    if (regular && ::ftruncate(file.fd, 0) != 0) {
        diagnostics << Program << "cannot truncate the result file " << quoted << ": " << Reason(errno) << '\n';
        return 1;
    }

    Whole_Lines_Buffer buffer(file.fd, regular);
    std::ostream outTime(&buffer);
    int status = Run_Sweep(plan, console, outTime, diagnostics, Allocate_Array, Steady_Clock_Now, result_path);
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0 && status == 0) {
        diagnostics << Program << "cannot close the result file " << quoted << ": " << Reason(errno) << '\n';
        status = 1;
    }
    return status;
}

} // namespace follicle
