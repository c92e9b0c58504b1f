/*
 * Runs one size of the sweep: it allocates and fills a population, advances it through one untimed
 * and several timed calls, and turns the times and the final state into a row of results.
 * Time_Size carries this path, from Start_Values through Advance to Summarise_Calls, and then
 * replays a sample of follicles with the plain stepper to compare them bit for bit. Choose_Stepper
 * has to come first, since the plan carries its choice. Restartable_Population is a separate way
 * to step a population, going back to its starting values when a run is over.
 */
#include "driver/sweep_runner.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <ostream>

#include "integrators/parallel_steppers.hpp"
#include "integrators/vector_paths.hpp"
#include "model/population.hpp"
#include "model/seeded_population.hpp"
#include "model/state_digest.hpp"

namespace follicle {

namespace {

using Clock = std::chrono::steady_clock;

// In the order of Population_Arrays::array(k), so that a mismatch in array k is reported under the
// right name.
const char* const Quantity[] = {"I", "Tg_Free", "Tg_Iod", "T4", "Diam", "Stim"};

// the same bits, or NaN against NaN: which NaN an operation returns is not fixed
bool Same_Value(float a, float b) {
    // Comparing bytes is stricter than ==: 0.0 and -0.0 count as different.
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// Hexadecimal shows a float exactly, so two values that differ only in the last bit also print
// differently.
std::string Hex(float x) {
    char text[48];
    std::snprintf(text, sizeof text, "%a", static_cast<double>(x));
    return text;
}

// at least one element, so that an empty slice still has arrays to point at
std::unique_ptr<float[]> Floats(std::int64_t n) {
    // Gives null instead of throwing when memory runs out, which the Allocate functions turn into
    // false. The elements are uninitialised.
    return std::unique_ptr<float[]>(new (std::nothrow) float[static_cast<std::size_t>(std::max<std::int64_t>(n, 1))]);
}

} // namespace

void Refill_Stim(const Population_Arrays& a) {
    Fill_Stim(a.Stim.get(), a.N);
}

// Returns the number of threads for the call, which Time_Size records as the row's team. One
// thread goes through the serial stepping that the validation uses too.
int Advance(const Stepper_Choice& c, int threads, const Population_Arrays& a, int steps) {
    if (threads == 1) {
        Step_In_Chunks(c.step, c.block, a, steps);
        return 1;
    }
    return Step_Population_Parallel(c.step, c.block, threads, a.N, a.I.get(), a.Tg_Free.get(), a.Tg_Iod.get(),
                                    a.T4.get(), a.Diam.get(), steps, a.Stim.get());
}

// The diameters come first because Init_State derives the other four arrays from them. Stim is not
// set here: the caller refills it before each call.
void Start_Values(const Sweep_Options& o, const Population_Slice& slice, const Population_Arrays& a) {
    if (o.seeded) {
        Generate_Diam_Seeded(a.Diam.get(), slice.first, slice.count, o.seed);
    } else {
        Generate_Diam(a.Diam.get(), slice.count);
    }
    Init_State(a.Diam.get(), slice.count, a.I.get(), a.Tg_Free.get(), a.Tg_Iod.get(), a.T4.get());
}

// The path has to be "plain", "auto" or a name that Find_Vector_Path finds, as its result is
// dereferenced at once. A replacement changes only step; plain stays the reference for validation,
// and block and lanes stay those of the path.
Stepper_Choice Choose_Stepper(const Sweep_Options& o, Stepper replacement) {
    Stepper_Choice c;
    c.plain = o.euler ? Step_Euler_Plain : Step_RK4_Plain;
    if (o.path == "plain") {
        c.path = "plain";
        c.step = c.plain;
    } else {
        const Vector_Path& p = o.path == "auto" ? Automatic_Vector_Path() : *Find_Vector_Path(o.path);
        c.path = p.name;
        c.lanes = p.lanes;
        c.block = p.Block_Follicles(o.euler);
        c.step = o.euler ? p.euler : p.rk4;
    }
    if (replacement != nullptr) {
        c.step = replacement;
    }
    return c;
}

// Stops at the first array that fails, with N already set and the later arrays not allocated, so
// after false the object must not be stepped.
bool Population_Arrays::Allocate(std::int64_t n) {
    N = n;
    const auto all = {&I, &Tg_Free, &Tg_Iod, &T4, &Diam, &Stim};
    return std::all_of(all.begin(), all.end(), [n](auto* a) { return (*a = Floats(n)) != nullptr; });
}

// The diameters are kept in a second array because stepping works on arrays.Diam; Restart can then
// copy them back without generating them again.
bool Restartable_Population::Allocate(std::int64_t n) {
    start_diam_ = Floats(n);
    if (start_diam_ == nullptr || !arrays.Allocate(n)) {
        return false;
    }
    Generate_Diam(start_diam_.get(), n);
    Refill_Stim(arrays);
    Restart();
    return true;
}

// Leaves Stim as it is; only Allocate and Before_Call with refill set write it.
void Restartable_Population::Restart() {
    std::copy(start_diam_.get(), start_diam_.get() + arrays.N, arrays.Diam.get());
    Init_State(arrays.Diam.get(), arrays.N, arrays.I.get(), arrays.Tg_Free.get(), arrays.Tg_Iod.get(), arrays.T4.get());
    calls_ = 0;
}

// To be called once before each stepping call, since it does the counting. A restart sets the
// count to 0 and the increment then makes it 1 for the call about to run.
void Restartable_Population::Before_Call(bool refill) {
    if (Run_Over()) {
        Restart();
    }
    if (refill) {
        Refill_Stim(arrays);
    }
    ++calls_;
}

// k runs from 0 to 5 and is not checked. The order matters to callers: 0 to 3 are the values
// scanned for subnormals, 0 to 4 the state that is validated, 5 is Stim.
float* Population_Arrays::array(int k) const {
    const std::unique_ptr<float[]>* all[] = {&I, &Tg_Free, &Tg_Iod, &T4, &Diam, &Stim};
    return all[k]->get();
}

void Step_In_Chunks(Stepper step, int block, const Population_Arrays& a, int steps) {
    Step_Population(step, block, a.N, a.I.get(), a.Tg_Free.get(), a.Tg_Iod.get(), a.T4.get(), a.Diam.get(), steps,
                    a.Stim.get());
}

// Returns sorted, distinct indices: up to 1000 spread evenly from first to last, plus the end of
// the population, where a partly filled block is handled. With N = 2500 and blocks of 16, the
// remainder is 4, so the tail is 20 follicles, 2480 to 2499. An empty population gives an empty
// sample.
std::vector<std::int64_t> Validation_Sample(std::int64_t N, int block_follicles) {
    std::vector<std::int64_t> sample;
    const std::int64_t spread = std::min<std::int64_t>(N, 1000);
    for (std::int64_t k = 0; k < spread; ++k) {
        // The last k gives exactly N - 1, and for N up to 1000 each index is taken once. A spread
        // of 1 would divide by zero.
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

// Total, minimum and median rest on each call's slowest time. With no calls, min_ms and median_ms
// keep their earlier values.
void Summarise_Calls(const std::vector<Call_Times>& calls, std::int64_t N, int repeats, int steps, Size_Result& row) {
    std::vector<double> sorted;
    double total = 0, fastest_ns = 0, mean_ns = 0;
    row.call_ms.clear();
    for (const Call_Times& times : calls) {
        row.call_ms.push_back(times.slowest_ns / 1e6);
        sorted.push_back(times.slowest_ns);
        total += times.slowest_ns;
        fastest_ns += times.fastest_ns;
        mean_ns += times.mean_ns;
    }
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    row.total_ms = total / 1e6;
    row.fastest_total_ms = fastest_ns / 1e6;
    row.mean_total_ms = mean_ns / 1e6;
    if (n > 0) {
        row.min_ms = sorted.front() / 1e6;
        row.median_ms = (n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2) / 1e6;
    }
    // A call counts as steps - 1 steps. With N = 1000, 5 repeats and 101 steps that is 500000
    // follicle-steps; a total of 10 ms then gives 20 ns each, or 5e7 per second. With steps = 1
    // the count is 0 and the guard below avoids the division.
    const double follicle_steps = static_cast<double>(N) * repeats * (steps - 1);
    row.ns_per_follicle_step = follicle_steps > 0 ? total / follicle_steps : 0;
    row.follicle_steps_per_s = total > 0 ? follicle_steps / (total / 1e9) : 0;
}

std::int64_t Subnormal_Values(const Population_Arrays& a) {
    std::int64_t count = 0;
    for (int k = 0; k < 4; ++k) {
        const float* values = a.array(k);
        count += std::count_if(values, values + a.N, [](float x) { return std::fpclassify(x) == FP_SUBNORMAL; });
    }
    return count;
}

// Returns false only when sync.All does not agree to go on. A failed validation still returns
// true, with row.valid false and the times filled in.
bool Time_Size(const Size_Plan& plan, Size_Result& row, std::ostream& err, Call_Sync& sync, const Speaker& who) {
    const Sweep_Options& o = plan.options;
    const Stepper_Choice& c = plan.choice;
    const Population_Slice& slice = plan.slice;
    const std::string place = who.place.empty() ? "" : who.place + ": ";
    const std::string team_asked = std::to_string(plan.threads) + (plan.threads == 1 ? " thread" : " threads");
    Population_Arrays a;
    const bool have_arrays = a.Allocate(slice.count);
    if (!have_arrays) {
        // Six arrays of 4-byte floats make 24 bytes per follicle.
        err << who.Prefix() << place << "cannot allocate the arrays of " << slice.count << " follicles ("
            << 24 * slice.count << " bytes)\n";
    }
    // the sample, kept aside before the first call
    const std::vector<std::int64_t> sample =
        o.validate ? Validation_Sample(slice.count, c.block) : std::vector<std::int64_t>{};
    Population_Arrays kept;
    // Counts as had when the main arrays failed, so that one failure does not print two messages.
    const bool have_sample = !have_arrays || kept.Allocate(static_cast<std::int64_t>(sample.size()));
    if (!have_sample) {
        err << who.Prefix() << place << "cannot allocate the validation sample\n";
    }
    // A local failure is put to the sync instead of returning earlier, so that this call is
    // reached either way.
    if (!sync.All(have_arrays && have_sample)) {
        return false;
    }
    Start_Values(o, slice, a);
    // Five arrays suffice, as Stim is refilled before each call. This has to happen before
    // stepping overwrites the starting values.
    for (std::size_t s = 0; s < sample.size(); ++s) {
        for (int k = 0; k < 5; ++k) {
            kept.array(k)[s] = a.array(k)[sample[s]];
        }
    }

    // Call 0 is the untimed warm-up: the first calls of a process (threads,
    // pages, caches) take longer. It advances the state like any call.
    int team = plan.threads;
    for (int r = 0; r <= o.repeats; ++r) {
        if (plan.progress) {
            err << "\r  N = " << slice.N << ", " << team_asked << ": "
                << (r == 0 ? std::string("warm-up call") : "call " + std::to_string(r) + " of " +
                                                              std::to_string(o.repeats))
                << "\033[K" << std::flush;
        }
        // Refilling and Before_Call stay outside the clock readings, so neither counts as stepping
        // time.
        Refill_Stim(a);
        if (r > 0) {
            sync.Before_Call();
        }
        const Clock::time_point begin = Clock::now();
        const int ran = Advance(c, plan.threads, a, o.steps);
        const Clock::time_point end = Clock::now();
        if (r > 0) {
            sync.After_Call(std::chrono::duration<double, std::nano>(end - begin).count());
        }
        // Keeps the smallest team of all calls, the warm-up included: 8, 8, 6 gives 6.
        team = r == 0 ? ran : std::min(team, ran);
    }
    const std::vector<Call_Times> taken = sync.Take_Times();
    if (plan.progress) {
        err << "\r\033[K" << std::flush;
    }

    row.N = slice.N;
    row.threads_requested = plan.threads;
    row.threads = team;
    Summarise_Calls(taken, slice.N, o.repeats, o.steps, row);

    // the sample through the same calls, the warm-up included, with the plain stepper
    row.validated = o.validate;
    // Also true when no validation was asked for, so it has to be read together with validated.
    row.valid = true;
    if (o.validate) {
        // The same repeats + 1 calls as above, or the states would be at different steps.
        // Comparing a sample with the whole relies on a follicle's result, and its Stim, not
        // depending on its index or neighbours.
        for (int r = 0; r <= o.repeats; ++r) {
            Refill_Stim(kept);
            Step_In_Chunks(c.plain, 1, kept, o.steps);
        }
        // Stops at the first differing follicle, so a size prints at most one mismatch. Entry s of
        // kept belongs to follicle sample[s] of the slice; adding slice.first gives the number
        // printed.
        for (std::size_t s = 0; s < sample.size() && row.valid; ++s) {
            for (int k = 0; k < 5; ++k) {
                const float expected = kept.array(k)[s], actual = a.array(k)[sample[s]];
                if (!Same_Value(expected, actual)) {
                    err << who.Prefix() << "N = " << slice.N << ", " << (who.place.empty() ? "" : who.place + ", ")
                        << team_asked << ": follicle " << slice.first + sample[s] << " differs from the plain stepper: "
                        << Quantity[k] << " is " << Hex(actual) << ", expected " << Hex(expected)
                        << "; this size is invalid\n";
                    row.valid = false;
                    break;
                }
            }
        }
    }
    // Taken from the measured population, which the validation only reads.
    row.digest = State_Digest(a.I.get(), a.Tg_Free.get(), a.Tg_Iod.get(), a.T4.get(), a.Diam.get(), slice.first, a.N);
    row.subnormal_values = Subnormal_Values(a);
    row.slices = {slice.count};
    return true;
}

} // namespace follicle
