// limit-bench: the parallel stepper against the machine's limit, measured
// so that the figure holds on a shared virtual machine. At each thread
// count, windows of the parallel stepper alternate with windows of the
// ceiling (driver/ceiling.hpp), in turn first and second, until the median
// of their ratios settles; beside every window the machine's steal and busy
// share and the load. Then one window of traced calls says where the
// stepper's time goes. --busy K adds a load of its own making: K processes
// spinning, each pinned to one of the last K CPUs. --bound adds windows of
// one thread and of STREAM's triad, for the stepper's share of the least of
// T times its one-thread rate and the memory's bandwidth at T threads.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench/triad.hpp"
#include "driver/ceiling.hpp"
#include "driver/cpu_time.hpp"
#include "driver/machine_context.hpp"
#include "driver/result_file.hpp"
#include "driver/sweep_options.hpp"
#include "driver/sweep_runner.hpp"
#include "integrators/parallel_steppers.hpp"
#include "integrators/thread_team.hpp"
#include "integrators/vector_paths.hpp"
#include "model/population.hpp"
#include "model/workload.hpp"

namespace {

using namespace follicle;
using Clock = std::chrono::steady_clock;

// The text of --help, also on standard error after a bad option.
std::string Help() {
    return Format_Help(
        "limit-bench [options]",
        "Times the parallel stepper against the machine's limit, so that the figure holds on a\n"
        "shared virtual machine. At each thread count T, windows of the parallel stepper on N\n"
        "follicles alternate with windows of the ceiling (T threads on private slices of N / T\n"
        "follicles), in turn first and second, until the median of their ratios settles; beside\n"
        "every window the machine's steal, its busy share and the load. Then one window of\n"
        "traced calls says where the stepper's time goes.\n",
        {
            {"--stepper rk4|euler", {"the scheme (default rk4)"}},
            {"--size N", {"follicles in the population, 1 <= N <= 2^40 (default 2000000)"}},
            {"--threads T,T,...", {"the thread counts, each from 1 to 4096 (default 1, 2, 4, ... and",
                                   "every usable CPU)"}},
            {"--window S", {"seconds per window, 0 < S <= 3600 (default 1)"}},
            {"--rounds MIN:MAX", {"at least MIN rounds at each thread count, then until the median",
                                  "moved by less than 1 % in each of the last two, at most MAX",
                                  "(1 <= MIN <= MAX <= 1000; default 5:15)"}},
            {"--pinned", {"also the ceiling with one thread pinned per CPU"}},
            {"--busy K", {"K processes spinning for the whole run, each pinned to one of",
                          "the last K CPUs (default 0)"}},
            {"--refill", {"refill Stim before every call, untimed, as follicle-sweep does,",
                          "so that the calls do not follow each other at once"}},
            {"--bound", {"also windows of the stepper on one thread and of STREAM's triad",
                         "at T threads, and the stepper's share of its bound: the lesser",
                         "of T times the one-thread rate and the triad's bandwidth over",
                         "44 bytes a follicle-call (six arrays read, five written)"}},
            {"--help", {"this text"}},
            {"--version", {"the version of the program"}},
        },
        "Options take their value as --name VALUE or --name=VALUE.\n"
        "Exit status: 0 done, 1 the threads of a window failed, the memory could not be had or the\n"
        "output could not be written, 2 a bad option.\n");
}

struct Options {
    bool euler = false;
    std::int64_t N = 2000000;
    std::vector<int> threads;
    double window = 1.0;
    int min_rounds = 5, max_rounds = 15;
    bool pinned = false;
    int busy = 0;
    bool refill = false;
    bool bound = false;
    bool help = false, version = false;
};

// The bounds of the options' values: as many threads as follicle-sweep
// takes, a population far beyond any machine's memory (more is refused as
// a typing error, less fails to allocate with a message), a window of at
// most an hour.
constexpr std::uint64_t Most_Threads = 4096, Most_Follicles = std::uint64_t{1} << 40, Most_Rounds = 1000;
constexpr std::size_t Most_Thread_Counts = 256;
constexpr double Most_Window_S = 3600;

// A whole number from low to high in decimal digits alone: no sign, no
// space, no wrap past the type's range.
bool Whole(const std::string& text, std::uint64_t low, std::uint64_t high, std::uint64_t& value) {
    value = 0;
    const char* const end = text.data() + text.size();
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos &&
           std::from_chars(text.data(), end, value).ptr == end && value >= low && value <= high;
}

// One option's value read into o, or false.
bool Set(const std::string& name, const std::string& v, Options& o) {
    std::uint64_t n = 0;
    if (name == "--stepper") {
        o.euler = v == "euler";
        return v == "rk4" || v == "euler";
    }
    if (name == "--size") {
        const bool ok = Whole(v, 1, Most_Follicles, n);
        o.N = static_cast<std::int64_t>(n);
        return ok;
    }
    if (name == "--threads") {
        o.threads.clear();
        for (std::size_t begin = 0;; ) {
            const std::size_t comma = v.find(',', begin);
            if (!Whole(v.substr(begin, comma - begin), 1, Most_Threads, n) || o.threads.size() >= Most_Thread_Counts) {
                return false;
            }
            o.threads.push_back(static_cast<int>(n));
            if (comma == std::string::npos) {
                return true;
            }
            begin = comma + 1;
        }
    }
    if (name == "--window") {
        char* end = nullptr;
        errno = 0;
        o.window = std::strtod(v.c_str(), &end);
        return !v.empty() && *end == '\0' && errno == 0 && std::isfinite(o.window) && o.window > 0 &&
               o.window <= Most_Window_S && v.find_first_not_of("0123456789.eE+-") == std::string::npos;
    }
    if (name == "--rounds") {
        const std::size_t colon = v.find(':');
        std::uint64_t low = 0, high = 0;
        if (colon == std::string::npos || !Whole(v.substr(0, colon), 1, Most_Rounds, low) ||
            !Whole(v.substr(colon + 1), low, Most_Rounds, high)) {
            return false;
        }
        o.min_rounds = static_cast<int>(low);
        o.max_rounds = static_cast<int>(high);
        return true;
    }
    if (name == "--busy") {
        const bool ok = Whole(v, 0, Most_Threads, n);
        o.busy = static_cast<int>(n);
        return ok;
    }
    return false;
}

// The values each option takes, as a bad value's message says them.
std::string Range(const std::string& name) {
    if (name == "--stepper") {
        return "rk4 or euler";
    }
    if (name == "--size") {
        return "a whole number from 1 to 2^40";
    }
    if (name == "--threads") {
        return "whole numbers from 1 to " + std::to_string(Most_Threads) + " between commas, at most " +
               std::to_string(Most_Thread_Counts) + " of them";
    }
    if (name == "--window") {
        return "seconds, a decimal above 0 and at most 3600";
    }
    if (name == "--rounds") {
        return "MIN:MAX, whole numbers from 1 to 1000, MIN <= MAX";
    }
    return "a whole number from 0 to " + std::to_string(Most_Threads);
}

// Parses the command line (--name value or --name=value); on a bad option
// or value, sets error to a line naming it.
bool Parse(int argc, char** argv, Options& o, std::string& error) {
    static const char* const flags[] = {"--pinned", "--refill", "--bound", "--help", "-h", "--version"};
    static const char* const valued[] = {"--stepper", "--size", "--threads", "--window", "--rounds", "--busy"};
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        const std::size_t equals = a.find('=');
        const std::string name = a.substr(0, a.rfind("--", 0) == 0 ? equals : std::string::npos);
        if (std::find(std::begin(flags), std::end(flags), name) != std::end(flags)) {
            if (name != a) {
                error = "limit-bench: " + name + " takes no value: '" + a + "'";
                return false;
            }
            o.help = o.help || name == "--help" || name == "-h";
            o.version = o.version || name == "--version";
            o.pinned = o.pinned || name == "--pinned";
            o.refill = o.refill || name == "--refill";
            o.bound = o.bound || name == "--bound";
            continue;
        }
        if (std::find(std::begin(valued), std::end(valued), name) == std::end(valued)) {
            error = "limit-bench: unknown option '" + a + "'";
            return false;
        }
        if (name == a && k + 1 >= argc) {
            error = "limit-bench: " + name + " needs a value (" + Range(name) + ")";
            return false;
        }
        const std::string v = name == a ? argv[++k] : a.substr(equals + 1);
        if (!Set(name, v, o)) {
            error = "limit-bench: bad value for " + name + ": '" + v + "' (" + Range(name) + ")";
            return false;
        }
    }
    return true;
}

// The population that the stepper windows advance, from fresh start
// values every Calls_Per_Size calls, with the raw arrays that the steppers
// take.
class Population {
public:
    explicit Population(std::int64_t n) : N(n) {
        if (!p_.Allocate(n)) {
            throw std::bad_alloc();
        }
        for (int k = 0; k < 6; ++k) {
            raw_[k] = p_.arrays.array(k);
        }
    }
    // Before each call: fresh start values when their run of calls is over,
    // and Stim anew if the calls are to be apart as follicle-sweep's are.
    float* const* Arrays() {
        p_.Before_Call(refill);
        return raw_;
    }
    bool refill = false;
    const std::int64_t N;

private:
    Restartable_Population p_;
    float* raw_[6] = {};
};

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

struct Window {
    double rate = 0;  // follicle-calls per second, over the time inside the calls
    Cpu_Share cpu;
};

const Vector_Path& Path() {
    return Automatic_Vector_Path();
}

Stepper Single(const Options& o) {
    return o.euler ? Path().euler : Path().rk4;
}

int Block(const Options& o) {
    return Path().Block_Follicles(o.euler);
}

// The parallel stepper, called over and over for at least `seconds` and
// Calls_Per_Size calls.
Window Stepper_Window(const Options& o, Population& p, int threads) {
    const Cpu_Time before = Read_Cpu_Time();
    const Clock::time_point start = Clock::now();
    double inside = 0;
    long calls = 0;
    while (calls < Calls_Per_Size || Seconds(Clock::now() - start) < o.window) {
        float* const* a = p.Arrays();
        const Clock::time_point begin = Clock::now();
        Step_Population_Parallel(Single(o), Block(o), threads, p.N, a[0], a[1], a[2], a[3], a[4], Steps_Per_Call, a[5]);
        inside += Seconds(Clock::now() - begin);
        ++calls;
    }
    return {static_cast<double>(calls) * static_cast<double>(p.N) / inside, Share_Between(before, Read_Cpu_Time())};
}

bool Ceiling_Window(const Options& o, int threads, bool pinned, Window& w) {
    Ceiling_Options c;
    c.window_s = o.window;
    c.min_calls = Calls_Per_Size;
    c.pinned = pinned;
    const Ceiling_Result r = Ceiling_Throughput(Single(o), Block(o), threads, o.N, Steps_Per_Call, c);
    if (!r.done) {
        std::fprintf(stderr, "limit-bench: %s\n", r.failure.c_str());
        return false;
    }
    w = {r.follicle_calls_per_s, r.cpu};
    return true;
}

// A call moves six arrays in and five out: 44 bytes a follicle.
constexpr double Bytes_Per_Follicle_Call = 44;

// STREAM's triad over at least `seconds` and three passes: bytes per second
// as STREAM counts them.
Window Triad_Window(bench::Triad_Memory& memory, double seconds, int threads) {
    const Cpu_Time before = Read_Cpu_Time();
    const Clock::time_point start = Clock::now();
    long passes = 0;
    while (passes < 3 || Seconds(Clock::now() - start) < seconds) {
        memory.Pass(threads);
        ++passes;
    }
    const double elapsed = Seconds(Clock::now() - start);
    return {memory.Bytes_Per_Pass() * static_cast<double>(passes) / elapsed, Share_Between(before, Read_Cpu_Time())};
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Where the time of the parallel calls goes, from the pieces' own clocks.
struct Traced_Thread {
    double first = 0, last = 0, busy = 0;
    long pieces = 0;
};
struct Trace {
    Stepper step;
    float* const* arrays;
    Clock::time_point origin;
    std::vector<Traced_Thread> threads;
    std::atomic<int> next_slot{0};
    long call = 0;
};
// each thread's slot in the current call, taken with its first piece
thread_local int trace_slot = -1;
thread_local long trace_call = -1;

void Traced_Piece(const void* context, std::int64_t begin, std::int64_t end) {
    Trace& t = *const_cast<Trace*>(static_cast<const Trace*>(context));
    if (trace_call != t.call) {
        trace_slot = t.next_slot.fetch_add(1);
        trace_call = t.call;
    }
    Traced_Thread& me = t.threads[static_cast<std::size_t>(trace_slot)];
    float* const* a = t.arrays;
    const double s = Seconds(Clock::now() - t.origin);
    t.step(static_cast<float>(end - begin), a[0] + begin, a[1] + begin, a[2] + begin, a[3] + begin, a[4] + begin,
           Steps_Per_Call, a[5] + begin);
    const double e = Seconds(Clock::now() - t.origin);
    if (me.pieces++ == 0) {
        me.first = s;
    }
    me.last = e;
    me.busy += e - s;
}

// The time of the team's threads over traced calls, by what they did.
struct Breakdown {
    double team_time = 0, busy = 0, late = 0, tail = 0, after = 0, calls = 0, elapsed = 0;
    int team = 1;

    // One call of duration d; the threads that took pieces first, `joined` of them.
    void Add(const std::vector<Traced_Thread>& threads, int joined, int team_size, double d) {
        team = team_size;
        double last = 0;
        for (int k = 0; k < joined; ++k) {
            last = std::max(last, threads[static_cast<std::size_t>(k)].last);
        }
        for (int k = 0; k < joined; ++k) {
            const Traced_Thread& t = threads[static_cast<std::size_t>(k)];
            busy += t.busy;
            late += t.first;
            tail += last - t.last;
        }
        late += (team - joined) * d;  // threads of the team that took no piece: the whole call
        after += joined * (d - last);
        team_time += team * d;
        elapsed += d;
        ++calls;
    }

    void Print(const char* what, std::int64_t N, double ceiling_rate) const {
        const double between = team_time - busy - late - tail - after;
        const double work_rate = calls * static_cast<double>(N) / busy;  // per thread while inside a piece
        std::printf("  where the time of %s goes (%d threads, %.0f calls, %.3f ms each): inside the pieces %.1f %%, "
                    "waiting to start %.1f %%, idle while the last pieces run %.1f %%, after the last piece %.1f %%, "
                    "between pieces %.1f %%; inside a piece a thread advances %.3f times the follicles of a ceiling "
                    "thread (the share of the ceiling is the product of the first and the last)\n",
                    what, team, calls, 1e3 * elapsed / calls, 100 * busy / team_time, 100 * late / team_time,
                    100 * tail / team_time, 100 * after / team_time, 100 * between / team_time,
                    work_rate / (ceiling_rate / team));
    }
};

void Trace_Calls(const Options& o, Population& p, int threads, double ceiling_rate) {
    Trace trace;
    trace.step = Single(o);
    trace.threads.resize(static_cast<std::size_t>(std::max(threads, Usable_Cpus())) + 1);
    Breakdown b;
    const Clock::time_point start = Clock::now();
    while (b.calls < Calls_Per_Size || Seconds(Clock::now() - start) < o.window) {
        trace.arrays = p.Arrays();
        for (Traced_Thread& t : trace.threads) {
            t = Traced_Thread{};
        }
        trace.next_slot.store(0);
        ++trace.call;
        trace.origin = Clock::now();
        const int team = Run_In_Pieces(std::min(threads, Usable_Cpus()), p.N, Block(o),
                                       Largest_Stepper_Piece(Block(o)), Traced_Piece, &trace);
        b.Add(trace.threads, trace.next_slot.load(), team, Seconds(Clock::now() - trace.origin));
    }
    b.Print("the parallel stepper", p.N, ceiling_rate);
}

// K processes that spin, one pinned to each of the last K CPUs, in a session
// of their own as other users' work would be; they die with this process.
std::vector<pid_t> Start_Busy_Loops(int k) {
    std::vector<pid_t> pids;
    const std::vector<int> cpus = Usable_Cpu_List();
    for (int i = 0; i < k && i < static_cast<int>(cpus.size()); ++i) {
        const int cpu = cpus[cpus.size() - 1 - static_cast<std::size_t>(i)];
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) {
                _exit(0);
            }
            setsid();
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(cpu, &set);
            sched_setaffinity(0, sizeof set, &set);
            for (volatile unsigned long n = 0;; n = n + 1) {
            }
        }
        if (pid > 0) {
            pids.push_back(pid);
        }
    }
    return pids;
}

void Stop(const std::vector<pid_t>& pids) {
    for (pid_t pid : pids) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

std::vector<pid_t> busy_loops;

void On_Signal(int sig) {
    for (pid_t pid : busy_loops) {
        kill(pid, SIGKILL);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    std::string error;
    if (!Parse(argc, argv, o, error)) {
        std::fprintf(stderr, "%s (see limit-bench --help)\n", error.c_str());
        return 2;
    }
    if (o.help || o.version) {
        errno = 0;
        const std::string text = o.help ? Help() : Sweep_Version("limit-bench");
        if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "limit-bench: cannot write to standard output: %s\n", Error_Text(errno).c_str());
            return 1;
        }
        return 0;
    }
    const int cpus = Usable_Cpus();
    if (o.threads.empty()) {
        o.threads = Doubling_Thread_Counts(cpus);
    }
    const bool can_pin = Can_Pin_Threads();
    const Load_Average load_start = Read_Load_Average();
    std::printf("limit-bench: %s, %d CPUs usable; %s on path %s (%d follicles per block), N = %lld, "
                "windows of %.2f s, rounds %d to %d; load %.2f at the start\n",
                Cpu_Model().c_str(), cpus, o.euler ? "Euler" : "Runge-Kutta", Path().name, Block(o),
                static_cast<long long>(o.N), o.window, o.min_rounds, o.max_rounds, load_start.one);
    if (o.pinned && !can_pin) {
        std::printf("  this process may not pin threads: no pinned ceiling\n");
    }
    // the memory before the spinning processes, so that a refusal leaves none behind
    std::unique_ptr<Population> p;
    std::unique_ptr<bench::Triad_Memory> triad;
    try {
        p = std::make_unique<Population>(o.N);
        if (o.bound) {
            triad = std::make_unique<bench::Triad_Memory>(cpus);
        }
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "limit-bench: cannot allocate the memory of --size %lld%s: %.3g GB for the population\n",
                     static_cast<long long>(o.N), o.bound ? " and of the triad" : "",
                     7.0 * sizeof(float) * static_cast<double>(o.N) / 1e9);
        return 1;
    }
    p->refill = o.refill;
    signal(SIGINT, On_Signal);
    signal(SIGTERM, On_Signal);
    busy_loops = Start_Busy_Loops(o.busy);
    if (o.busy > 0) {
        std::printf("  with %zu spinning processes pinned to the last CPUs:", busy_loops.size());
        for (pid_t pid : busy_loops) {
            std::printf(" %ld", static_cast<long>(pid));
        }
        std::printf("\n");
    }
    std::fflush(stdout);

    int status = 0;
    double most_steal = 0;
    for (int threads : o.threads) {
        std::vector<double> shares, pinned_shares, steals, loads, busies, stepper_rates, ceiling_rates;
        std::vector<double> bound_shares, bound_rates, bound_history;
        int bound_by_threads = 0;
        double median = 0, previous = -1, before_previous = -1;
        int rounds = 0;
        for (int r = 0; r < o.max_rounds; ++r) {
            Window s, c, pc;
            // the two sides in turn first, so that a drift of the load falls on both
            bool ok = true;
            if (r % 2 == 0) {
                ok = Ceiling_Window(o, threads, false, c);
                s = Stepper_Window(o, *p, threads);
            } else {
                s = Stepper_Window(o, *p, threads);
                ok = Ceiling_Window(o, threads, false, c);
            }
            if (ok && o.pinned && can_pin) {
                ok = Ceiling_Window(o, threads, true, pc);
            }
            Window one, tr;
            if (o.bound) {
                one = threads == 1 ? s : Stepper_Window(o, *p, 1);
                tr = Triad_Window(*triad, o.window, threads);
            }
            if (!ok) {
                status = 1;
                break;
            }
            const Load_Average load = Read_Load_Average();
            shares.push_back(s.rate / c.rate);
            stepper_rates.push_back(s.rate);
            ceiling_rates.push_back(c.rate);
            steals.push_back(std::max(s.cpu.steal, c.cpu.steal));
            busies.push_back(s.cpu.busy);
            loads.push_back(load.one);
            std::printf("  %2d threads, round %2d: stepper %.4g, ceiling %.4g", threads, r + 1, s.rate, c.rate);
            if (pc.rate > 0) {
                pinned_shares.push_back(s.rate / pc.rate);
                std::printf(", pinned ceiling %.4g", pc.rate);
            }
            std::printf(" follicle-calls/s: %.3f of the ceiling; steal %.2f %% and %.2f %%, CPUs busy %.0f %%, "
                        "load %.2f\n",
                        shares.back(), 100 * s.cpu.steal, 100 * c.cpu.steal, 100 * s.cpu.busy, load.one);
            if (o.bound) {
                const double by_threads = threads * one.rate, by_memory = tr.rate / Bytes_Per_Follicle_Call;
                bound_rates.push_back(std::min(by_threads, by_memory));
                bound_shares.push_back(s.rate / bound_rates.back());
                bound_by_threads += by_threads <= by_memory ? 1 : 0;
                steals.back() = std::max({steals.back(), one.cpu.steal, tr.cpu.steal});
                std::printf("  %2d threads, round %2d, the bound: one thread %.4g, triad %.4g GB/s (%.4g follicle-calls/s; steal %.2f %% and %.2f %%): "
                            "%.3f of the bound (%s)\n",
                            threads, r + 1, one.rate, tr.rate / 1e9, by_memory, 100 * one.cpu.steal, 100 * tr.cpu.steal,
                            bound_shares.back(),
                            by_threads <= by_memory ? "T x one thread" : "the triad");
            }
            std::fflush(stdout);
            rounds = r + 1;
            before_previous = previous;
            previous = median;
            median = Median(shares);
            bound_history.push_back(bound_shares.empty() ? 1.0 : Median(bound_shares));
            // settled: the median moved by less than 1 % in each of the last two rounds (and the bound's too)
            const std::size_t h = bound_history.size();
            const bool bound_settled = h >= 3 && std::fabs(bound_history[h - 1] - bound_history[h - 2]) <
                                                     0.01 * bound_history[h - 1] &&
                                       std::fabs(bound_history[h - 1] - bound_history[h - 3]) < 0.01 * bound_history[h - 1];
            if (rounds >= o.min_rounds && before_previous > 0 && std::fabs(median - previous) < 0.01 * median &&
                std::fabs(median - before_previous) < 0.01 * median && bound_settled) {
                break;
            }
        }
        if (status != 0) {
            break;
        }
        most_steal = std::max(most_steal, *std::max_element(steals.begin(), steals.end()));
        const auto [low, high] = std::minmax_element(shares.begin(), shares.end());
        std::printf("%d threads: stepper %.4g follicle-calls/s, ceiling %.4g: %.3f of the ceiling (median of %d "
                    "rounds, %.3f to %.3f%s)",
                    threads, Median(stepper_rates), Median(ceiling_rates), median, rounds, *low, *high,
                    rounds == o.max_rounds ? ", not settled" : "");
        if (!pinned_shares.empty()) {
            std::printf(", %.3f of the pinned ceiling", Median(pinned_shares));
        }
        if (!bound_shares.empty()) {
            const auto [least, most] = std::minmax_element(bound_shares.begin(), bound_shares.end());
            std::printf("; %.3f of the bound %.4g (median, %.3f to %.3f; the lesser was T x one thread in %d of %d "
                        "rounds, the triad in the rest)",
                        Median(bound_shares), Median(bound_rates), *least, *most, bound_by_threads,
                        static_cast<int>(bound_shares.size()));
        }
        std::printf("; steal %.2f %% (at most %.2f %%), CPUs busy %.0f %%, load %.2f to %.2f\n", 100 * Median(steals),
                    100 * *std::max_element(steals.begin(), steals.end()), 100 * Median(busies),
                    *std::min_element(loads.begin(), loads.end()), *std::max_element(loads.begin(), loads.end()));
        if (threads > 1) {
            Trace_Calls(o, *p, threads, Median(ceiling_rates));
        }
        std::fflush(stdout);
    }
    Stop(busy_loops);
    if (status == 0) {
        // quiet: no other work at the start, and the host took (almost) nothing
        const bool quiet = o.busy == 0 && load_start.one >= 0 && load_start.one < 1 && most_steal < 0.01;
        std::printf("%s: load %.2f at the start, steal at most %.2f %% of the CPU time in a window\n",
                    quiet ? "a quiet machine" : "not a quiet machine", load_start.one, 100 * most_steal);
    }
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "limit-bench: cannot write to standard output: %s\n", Error_Text(errno).c_str());
        return 1;
    }
    return status;
}
