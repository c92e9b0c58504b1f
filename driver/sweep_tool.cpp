#include "driver/sweep_tool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <thread>

#include "driver/result_file.hpp"
#include "integrators/follicle_loop.hpp"
#include "integrators/parallel_steppers.hpp"
#include "integrators/vector_paths.hpp"
#include "model/population.hpp"

#ifndef FOLLICLE_BUILD_FLAGS
#define FOLLICLE_BUILD_FLAGS "unknown"
#endif

namespace follicle {

namespace {

constexpr const char* Program = "follicle-sweep: ";
using Clock = std::chrono::steady_clock;

// --- options -----------------------------------------------------------

bool Whole_Number(const std::string& text, long long low, long long high, long long& value) {
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = std::stoll(text);
    return value >= low && value <= high;
}

std::string Offered_Paths() {
    std::string names = "auto";
    for (const Vector_Path& path : Vector_Paths()) {
        if (path.supported) {
            names += std::string("|") + path.name;
        }
    }
    return names + "|plain";
}

// --- the population of one size -------------------------------------------

struct Arrays {
    std::unique_ptr<float[]> I, Tg_Free, Tg_Iod, T4, Diam, Stim;
    std::int64_t N = 0;

    bool Allocate(std::int64_t n) {
        N = n;
        for (auto* a : {&I, &Tg_Free, &Tg_Iod, &T4, &Diam, &Stim}) {
            a->reset(new (std::nothrow) float[static_cast<std::size_t>(std::max<std::int64_t>(n, 1))]);
            if (!*a) {
                return false;
            }
        }
        return true;
    }
    float* array(int k) const {
        const std::unique_ptr<float[]>* all[] = {&I, &Tg_Free, &Tg_Iod, &T4, &Diam, &Stim};
        return all[k]->get();
    }
};

const char* const Quantity[] = {"I", "Tg_Free", "Tg_Iod", "T4", "Diam", "Stim"};

std::uint32_t Bits(float x) {
    std::uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

bool Same_Value(float a, float b) {
    return Bits(a) == Bits(b) || (std::isnan(a) && std::isnan(b));
}

std::string Hex(float x) {
    char text[48];
    std::snprintf(text, sizeof text, "%a", static_cast<double>(x));
    return text;
}

// What was chosen to run.
struct Choice {
    std::string path;     // "avx512", ..., "plain"
    int lanes = 1;
    int block = 1;        // follicles per block
    Stepper step = nullptr;
    Stepper plain = nullptr;
};

Choice Choose(const Sweep_Options& o, Stepper replacement) {
    Choice c;
    c.plain = o.euler ? Step_Euler_Plain : Step_RK4_Plain;
    if (o.path == "plain") {
        c.path = "plain";
        c.step = c.plain;
    } else {
        const Vector_Path& p = o.path == "auto" ? Automatic_Vector_Path() : *Find_Vector_Path(o.path);
        c.path = p.name;
        c.lanes = p.lanes;
        c.block = p.lanes * p.block_vectors;
        c.step = o.euler ? p.euler : p.rk4;
    }
    if (replacement != nullptr) {
        c.step = replacement;
    }
    return c;
}

// One call of the chosen stepper on T threads.
void Advance(const Choice& c, int threads, const Arrays& a, int steps) {
    const float N = static_cast<float>(a.N);
    if (threads == 1) {
        c.step(N, a.I.get(), a.Tg_Free.get(), a.Tg_Iod.get(), a.T4.get(), a.Diam.get(), steps, a.Stim.get());
    } else {
        Step_In_Parallel(c.step, c.block, threads, N, a.I.get(), a.Tg_Free.get(), a.Tg_Iod.get(), a.T4.get(),
                         a.Diam.get(), steps, a.Stim.get());
    }
}

// The result of one timed size (or one thread count of a scaling run).
struct Row {
    std::int64_t N = 0;
    int threads = 1;
    double total_ms = 0, min_ms = 0, median_ms = 0, ns_per_follicle_step = 0, follicle_steps_per_s = 0;
    bool valid = true;
    bool validated = false;
    double ceiling_ms = 0;  // scaling runs only
};

enum class Outcome { Done, Failed };

// Samples, derives and times one population; validates it.
Outcome Time_Size(const Sweep_Options& o, const Choice& c, std::int64_t N, int threads, Row& row, std::ostream& err,
                  bool progress) {
    Arrays a;
    if (!a.Allocate(N)) {
        err << Program << "cannot allocate the arrays of " << N << " follicles\n";
        return Outcome::Failed;
    }
    Generate_Diam(a.Diam.get(), static_cast<int>(N));
    Init_State(a.Diam.get(), static_cast<int>(N), a.I.get(), a.Tg_Free.get(), a.Tg_Iod.get(), a.T4.get());
    Fill_Stim(a.Stim.get(), static_cast<int>(N));

    // the sample, kept aside untimed
    const std::vector<std::int64_t> sample =
        o.validate ? Validation_Sample(N, c.block) : std::vector<std::int64_t>{};
    Arrays kept;
    if (!kept.Allocate(static_cast<std::int64_t>(sample.size()))) {
        err << Program << "cannot allocate the validation sample\n";
        return Outcome::Failed;
    }
    for (std::size_t s = 0; s < sample.size(); ++s) {
        for (int k = 0; k < 6; ++k) {
            kept.array(k)[s] = a.array(k)[sample[s]];
        }
    }

    std::vector<double> calls_ns;
    calls_ns.reserve(static_cast<std::size_t>(o.repeats));
    for (int r = 0; r < o.repeats; ++r) {
        Fill_Stim(a.Stim.get(), static_cast<int>(N));
        const Clock::time_point begin = Clock::now();
        Advance(c, threads, a, o.steps);
        const Clock::time_point end = Clock::now();
        calls_ns.push_back(static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(end - begin).count()));
        if (progress) {
            err << "\r  N = " << N << ", " << threads << " thread" << (threads == 1 ? "" : "s") << ": call "
                << r + 1 << " of " << o.repeats << std::flush;
        }
    }
    if (progress) {
        err << "\r\033[K" << std::flush;
    }

    row.N = N;
    row.threads = threads;
    double total = 0;
    for (double t : calls_ns) {
        total += t;
    }
    std::vector<double> sorted = calls_ns;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    row.total_ms = total / 1e6;
    row.min_ms = sorted.front() / 1e6;
    row.median_ms = (n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2) / 1e6;
    const double follicle_steps = static_cast<double>(N) * o.repeats * (o.steps - 1);
    row.ns_per_follicle_step = follicle_steps > 0 ? total / follicle_steps : 0;
    row.follicle_steps_per_s = total > 0 ? follicle_steps / (total / 1e9) : 0;

    // the sample through the same calls with the plain stepper, untimed
    row.validated = o.validate;
    if (o.validate) {
        for (int r = 0; r < o.repeats; ++r) {
            Fill_Stim(kept.Stim.get(), static_cast<int>(kept.N));
            c.plain(static_cast<float>(kept.N), kept.I.get(), kept.Tg_Free.get(), kept.Tg_Iod.get(), kept.T4.get(),
                    kept.Diam.get(), o.steps, kept.Stim.get());
        }
        for (std::size_t s = 0; s < sample.size() && row.valid; ++s) {
            for (int k = 0; k < 5; ++k) {
                const float expected = kept.array(k)[s], actual = a.array(k)[sample[s]];
                if (!Same_Value(expected, actual)) {
                    err << Program << "N = " << N << ", " << threads << " thread" << (threads == 1 ? "" : "s")
                        << ": follicle " << sample[s] << " differs from the plain stepper: " << Quantity[k]
                        << " is " << Hex(actual) << ", expected " << Hex(expected) << "; this size is invalid\n";
                    row.valid = false;
                    break;
                }
            }
        }
    }
    return Outcome::Done;
}

// --- the run's context -------------------------------------------------------

std::string Cpu_Model() {
    std::ifstream in("/proc/cpuinfo");
    std::string line, implementer, part;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string key = line.substr(0, colon), value = line.substr(colon + 1);
        key.erase(key.find_last_not_of(" \t") + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        if (key == "model name") {
            return value;
        }
        if (key == "CPU implementer" && implementer.empty()) {
            implementer = value;
        }
        if (key == "CPU part" && part.empty()) {
            part = value;
        }
    }
    if (!implementer.empty()) {
        return "implementer " + implementer + ", part " + part;
    }
    return "unknown";
}

std::string Utc_Now() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    gmtime_r(&now, &t);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &t);
    return text;
}

std::string Json_String(const std::string& s) {
    std::string out = "\"";
    for (unsigned char ch : s) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += static_cast<char>(ch);
        } else if (ch < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", ch);
            out += esc;
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out + "\"";
}

struct Context {
    std::string cpu, date, compiler, flags, path, stepper;
    int cpus = 1, lanes = 1, block = 1, threads = 1;
    bool validate = true, scaling = false;
};

std::string Number(double x, int precision) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(precision) << x;
    return s.str();
}

std::string Json_Document(const Context& c, const std::vector<Row>& rows) {
    std::ostringstream j;
    j << "{\n  \"context\": {\n"
      << "    \"program\": \"follicle-sweep\",\n"
      << "    \"date\": " << Json_String(c.date) << ",\n"
      << "    \"cpu_model\": " << Json_String(c.cpu) << ",\n"
      << "    \"cpus_usable\": " << c.cpus << ",\n"
      << "    \"stepper\": " << Json_String(c.stepper) << ",\n"
      << "    \"vector_path\": " << Json_String(c.path) << ",\n"
      << "    \"vector_lanes\": " << c.lanes << ",\n"
      << "    \"block_follicles\": " << c.block << ",\n"
      << "    \"threads\": " << c.threads << ",\n"
      << "    \"compiler\": " << Json_String(c.compiler) << ",\n"
      << "    \"flags\": " << Json_String(c.flags) << ",\n"
      << "    \"validated\": " << (c.validate ? "true" : "false") << ",\n"
      << "    \"scaling\": " << (c.scaling ? "true" : "false") << "\n  },\n  \"rows\": [";
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const Row& r = rows[k];
        j << (k ? ",\n" : "\n") << "    {\"N\": " << r.N << ", \"threads\": " << r.threads
          << ", \"total_ms\": " << Number(r.total_ms, 6) << ", \"min_call_ms\": " << Number(r.min_ms, 6)
          << ", \"median_call_ms\": " << Number(r.median_ms, 6)
          << ", \"ns_per_follicle_step\": " << Number(r.ns_per_follicle_step, 4)
          << ", \"follicle_steps_per_s\": " << Number(r.follicle_steps_per_s, 0);
        if (c.scaling) {
            j << ", \"ceiling_ms\": " << Number(r.ceiling_ms, 6);
        }
        j << ", \"valid\": " << (!r.validated ? "null" : r.valid ? "true" : "false") << "}";
    }
    j << "\n  ]\n}\n";
    return j.str();
}

// The JSON document is rewritten whole after each size: to a temporary file
// beside it, then renamed over it, so that a reader never sees half of it.
bool Write_Json(const std::string& path, const std::string& text, std::ostream& err) {
    const std::string temp = path + ".partial";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        err << Program << "cannot write the JSON file \"" << temp << "\": " << std::strerror(errno) << '\n';
        return false;
    }
    if (Write_All(fd, text) < text.size()) {
        const int reason = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        err << Program << "cannot write the JSON file \"" << path << "\": " << std::strerror(reason) << '\n';
        return false;
    }
    if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        const int reason = errno;
        ::unlink(temp.c_str());
        err << Program << "cannot write the JSON file \"" << path << "\": " << std::strerror(reason) << '\n';
        return false;
    }
    return true;
}

} // namespace

std::string Sweep_Help() {
    return "usage: follicle-sweep [options]\n"
           "Times a stepper of the follicle model over a sweep of population sizes, validating\n"
           "every size against the plain one-follicle-at-a-time stepper.\n"
           "\n"
           "  --stepper rk4|euler     the scheme (default rk4)\n"
           "  --threads N|all         threads per call, N >= 1; all: every CPU this process may\n"
           "                          run on (default 1)\n"
           "  --path NAME             auto, plain, or a vector path this CPU runs: " +
           Offered_Paths() +
           "\n"
           "                          (default auto)\n"
           "  --sizes FIRST:LAST:STEP population sizes (default 100000:2000000:100000)\n"
           "  --repeats R             timed calls per size (default 30)\n"
           "  --steps S               step-count argument, S >= 2: S - 1 steps of 1/S (default 10)\n"
           "  --output FILE           CSV, one row per size\n"
           "  --json FILE             JSON, the same rows with the run's context\n"
           "  --scaling               at the largest size, thread counts 1, 2, 4, ... and all CPUs,\n"
           "                          each beside the machine's ceiling\n"
           "  --no-validate           skip the validation\n"
           "  --help                  this text\n"
           "\n"
           "Exit status: 0 done, 1 a write or an allocation failed, 2 a bad option,\n"
           "3 a size failed its validation.\n";
}

Parse_Result Parse_Sweep_Options(const std::vector<std::string>& args, Sweep_Options& o, std::string& error) {
    const std::string bad = "follicle-sweep: ";
    for (std::size_t k = 0; k < args.size(); ++k) {
        std::string name = args[k], value;
        bool has_value = false;
        const auto equals = name.find('=');
        if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            has_value = true;
        }
        if (name == "--help" || name == "-h") {
            return Parse_Result::Help;
        }
        if (name == "--scaling" || name == "--no-validate") {
            if (has_value) {
                error = bad + name + " takes no value";
                return Parse_Result::Bad;
            }
            (name == "--scaling" ? o.scaling : o.validate) = name == "--scaling";
            continue;
        }
        const char* const valued[] = {"--stepper", "--threads", "--path", "--sizes",
                                      "--repeats", "--steps",   "--output", "--json"};
        if (std::find(std::begin(valued), std::end(valued), name) == std::end(valued)) {
            error = bad + (name.rfind("-", 0) == 0 ? "unknown option '" : "unexpected argument '") + args[k] + "'";
            return Parse_Result::Bad;
        }
        if (!has_value) {
            if (k + 1 >= args.size()) {
                error = bad + name + " needs a value";
                return Parse_Result::Bad;
            }
            value = args[++k];
        }
        long long n = 0;
        const std::string bad_value = bad + "bad value for " + name + ": '" + value + "'";
        if (name == "--stepper") {
            if (value != "rk4" && value != "euler") {
                error = bad_value + " (rk4 or euler)";
                return Parse_Result::Bad;
            }
            o.euler = value == "euler";
        } else if (name == "--threads") {
            if (value == "all") {
                o.threads = 0;
            } else if (Whole_Number(value, 1, 4096, n)) {
                o.threads = static_cast<int>(n);
            } else {
                error = bad_value + " (a whole number from 1 to 4096, or all)";
                return Parse_Result::Bad;
            }
        } else if (name == "--path") {
            if (value != "auto" && value != "plain" && Find_Vector_Path(value) == nullptr) {
                error = bad_value + " (this CPU offers " + Offered_Paths() + ")";
                return Parse_Result::Bad;
            }
            o.path = value;
        } else if (name == "--sizes") {
            long long f = 0, l = 0, s = 0;
            const auto c1 = value.find(':'), c2 = value.find(':', c1 == std::string::npos ? c1 : c1 + 1);
            if (c1 == std::string::npos || c2 == std::string::npos ||
                !Whole_Number(value.substr(0, c1), 1, 1LL << 30, f) ||
                !Whole_Number(value.substr(c1 + 1, c2 - c1 - 1), 1, 1LL << 30, l) ||
                !Whole_Number(value.substr(c2 + 1), 1, 1LL << 30, s) || l < f) {
                error = bad_value + " (FIRST:LAST:STEP, whole numbers from 1 to 2^30, FIRST <= LAST)";
                return Parse_Result::Bad;
            }
            o.first = static_cast<int>(f);
            o.last = static_cast<int>(l);
            o.increment = static_cast<int>(s);
        } else if (name == "--repeats") {
            if (!Whole_Number(value, 1, 1000000, n)) {
                error = bad_value + " (a whole number from 1 to 1000000)";
                return Parse_Result::Bad;
            }
            o.repeats = static_cast<int>(n);
        } else if (name == "--steps") {
            if (!Whole_Number(value, 2, 1000000, n)) {
                error = bad_value + " (a whole number from 2 to 1000000)";
                return Parse_Result::Bad;
            }
            o.steps = static_cast<int>(n);
        } else if (value.empty()) {
            error = bad_value + " (a file name)";
            return Parse_Result::Bad;
        } else {
            (name == "--output" ? o.output : o.json) = value;
        }
    }
    if (!o.output.empty() && o.output == o.json) {
        error = bad + "--output and --json name the same file '" + o.output + "'";
        return Parse_Result::Bad;
    }
    return Parse_Result::Run;
}

std::vector<std::int64_t> Validation_Sample(std::int64_t N, int block_follicles) {
    std::vector<std::int64_t> sample;
    if (N <= 0) {
        return sample;
    }
    const std::int64_t spread = std::min<std::int64_t>(N, 1000);
    for (std::int64_t k = 0; k < spread; ++k) {
        sample.push_back(spread == 1 ? 0 : k * (N - 1) / (spread - 1));
    }
    // the remainder after the last whole block, and the block before it
    const std::int64_t tail = std::min<std::int64_t>(N, N % std::max(1, block_follicles) + block_follicles);
    for (std::int64_t i = N - tail; i < N; ++i) {
        sample.push_back(i);
    }
    std::sort(sample.begin(), sample.end());
    sample.erase(std::unique(sample.begin(), sample.end()), sample.end());
    return sample;
}

std::chrono::nanoseconds Ceiling_Time(Stepper step, int threads, int N, int repeats, int steps) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<Clock::time_point> ends(static_cast<std::size_t>(threads));
    Clock::time_point start;
    std::vector<std::thread> team;
    for (int t = 0; t < threads; ++t) {
        team.emplace_back([&, t] {
            const int n = N / threads + (t < N % threads ? 1 : 0);
            Arrays a;
            a.Allocate(n);
            Generate_Diam(a.Diam.get(), n);
            Init_State(a.Diam.get(), n, a.I.get(), a.Tg_Free.get(), a.Tg_Iod.get(), a.T4.get());
            Fill_Stim(a.Stim.get(), n);  // every page touched before the start
            ready.fetch_add(1);
            while (!go.load(std::memory_order_acquire)) {
                std::this_thread::yield();
            }
            for (int r = 0; r < repeats; ++r) {
                Fill_Stim(a.Stim.get(), n);
                step(static_cast<float>(n), a.I.get(), a.Tg_Free.get(), a.Tg_Iod.get(), a.T4.get(), a.Diam.get(),
                     steps, a.Stim.get());
            }
            ends[static_cast<std::size_t>(t)] = Clock::now();
        });
    }
    while (ready.load() < threads) {
        std::this_thread::yield();
    }
    start = Clock::now();
    go.store(true, std::memory_order_release);
    for (std::thread& t : team) {
        t.join();
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(*std::max_element(ends.begin(), ends.end()) - start);
}

int Run_Sweep_Tool(const Sweep_Options& o, std::ostream& out, std::ostream& err, Stepper replacement) {
    const Choice choice = Choose(o, replacement);
    const int cpus = Usable_Cpus();
    const int threads = o.threads < 1 ? cpus : o.threads;
    const bool progress = &err == &std::cerr && ::isatty(2);

    Context context;
    context.cpu = Cpu_Model();
    context.date = Utc_Now();
    context.compiler = "g++ " __VERSION__;
    context.flags = FOLLICLE_BUILD_FLAGS;
    context.path = choice.path;
    context.stepper = o.euler ? "euler" : "rk4";
    context.cpus = cpus;
    context.lanes = choice.lanes;
    context.block = choice.block;
    context.threads = threads;
    context.validate = o.validate;
    context.scaling = o.scaling;

    out << "follicle-sweep " << context.date << "\n"
        << "  cpu:       " << context.cpu << ", " << cpus << " usable\n"
        << "  stepper:   " << context.stepper << ", path " << choice.path << " (" << choice.lanes << " lanes, "
        << choice.block << " follicles per block), " << (o.scaling ? std::string("threads 1 to ") : "threads ")
        << (o.scaling ? cpus : threads) << "\n"
        << "  calls:     " << o.repeats << " per size, steps " << o.steps << " (" << o.steps - 1 << " steps of 1/"
        << o.steps << ")\n"
        << "  built by:  " << context.compiler << ", " << context.flags << "\n"
        << "  validated: " << (o.validate ? "yes, against the plain stepper" : "no (--no-validate)") << "\n";
    if (o.scaling) {
        out << "\n threads    total ms   speed-up   efficiency   ceiling ms   ceiling speed-up   valid\n";
    } else {
        out << "\n        N       total ms   min ms/call  median ms/call  ns/follicle-step  follicle-steps/s  valid\n";
    }
    out.flush();
    if (!out) {
        err << Program << "cannot write to standard output: " << std::strerror(errno) << '\n';
        return 1;
    }

    Result_File csv;
    if (!o.output.empty()) {
        if (!csv.Open(o.output, Program, err)) {
            return 1;
        }
        csv.stream() << (o.scaling ? "threads,N,total_ms,speedup,efficiency,ceiling_ms,ceiling_speedup,valid\n"
                                   : "N,threads,total_ms,min_call_ms,median_call_ms,ns_per_follicle_step,"
                                     "follicle_steps_per_s,valid\n")
                     << std::flush;
    }

    std::vector<Row> rows;
    bool all_valid = true;
    std::vector<std::pair<std::int64_t, int>> runs;  // size, threads
    if (o.scaling) {
        for (int t = 1; t < cpus; t *= 2) {
            runs.emplace_back(o.last, t);
        }
        runs.emplace_back(o.last, cpus);
    } else {
        for (std::int64_t N = o.first; N <= o.last; N += o.increment) {
            runs.emplace_back(N, threads);
        }
    }
    double one_thread_ms = 0;
    for (const auto& [N, t] : runs) {
        Row row;
        errno = 0;
        if (Time_Size(o, choice, N, t, row, err, progress) == Outcome::Failed) {
            return 1;
        }
        all_valid = all_valid && row.valid;
        const char* valid = !row.validated ? "-" : row.valid ? "yes" : "NO";
        std::ostringstream line, csv_row;
        if (o.scaling) {
            row.ceiling_ms =
                static_cast<double>(Ceiling_Time(choice.step, t, static_cast<int>(N), o.repeats, o.steps).count()) / 1e6;
            if (t == 1) {
                one_thread_ms = row.total_ms;
            }
            const double speedup = row.total_ms > 0 ? one_thread_ms / row.total_ms : 0;
            const double ceiling = row.ceiling_ms > 0 ? one_thread_ms / row.ceiling_ms : 0;
            line << std::setw(8) << t << std::setw(12) << Number(row.total_ms, 3) << std::setw(11)
                 << Number(speedup, 2) << std::setw(13) << Number(speedup / t, 3) << std::setw(13)
                 << Number(row.ceiling_ms, 3) << std::setw(19) << Number(ceiling, 2) << std::setw(8) << valid
                 << '\n';
            csv_row << t << ',' << N << ',' << Number(row.total_ms, 6) << ',' << Number(speedup, 4) << ','
                    << Number(speedup / t, 4) << ',' << Number(row.ceiling_ms, 6) << ',' << Number(ceiling, 4) << ','
                    << valid << '\n';
        } else {
            line << std::setw(9) << N << std::setw(15) << Number(row.total_ms, 6) << std::setw(14)
                 << Number(row.min_ms, 6) << std::setw(16) << Number(row.median_ms, 6) << std::setw(18)
                 << Number(row.ns_per_follicle_step, 4) << std::setw(18) << std::scientific << std::setprecision(4)
                 << row.follicle_steps_per_s << std::setw(7) << valid << '\n';
            csv_row << N << ',' << t << ',' << Number(row.total_ms, 6) << ',' << Number(row.min_ms, 6) << ','
                    << Number(row.median_ms, 6) << ',' << Number(row.ns_per_follicle_step, 4) << ','
                    << Number(row.follicle_steps_per_s, 0) << ',' << valid << '\n';
        }
        rows.push_back(row);
        errno = 0;
        out << line.str() << std::flush;
        const bool console_ok = static_cast<bool>(out);
        if (!console_ok) {
            err << Program << "cannot write to standard output: " << std::strerror(errno) << '\n';
        }
        // a finished size is recorded even when the console failed
        if (!o.output.empty()) {
            errno = 0;
            csv.stream() << csv_row.str() << std::flush;
            if (!csv.stream()) {
                err << Program << "cannot write to the result file \"" << o.output << "\": " << std::strerror(errno)
                    << '\n';
                return 1;
            }
        }
        if (!o.json.empty() && !Write_Json(o.json, Json_Document(context, rows), err)) {
            return 1;
        }
        if (!console_ok) {
            return 1;
        }
    }
    if (!o.output.empty() && !csv.Close(Program, err)) {
        return 1;
    }
    if (!all_valid) {
        err << Program << "some sizes failed their validation\n";
        return 3;
    }
    return 0;
}

} // namespace follicle
