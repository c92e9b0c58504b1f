// The runner of follicle-sweep: one population size at a time, its
// population, an untimed warm-up call, the timed calls, and the validation
// of a sample against the plain stepper.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "driver/sweep_options.hpp"
#include "integrators/steppers.hpp"

namespace follicle {

// What was chosen to run.
struct Stepper_Choice {
    std::string path;     // "avx512", ..., "plain"
    int lanes = 1;
    int block = 1;        // follicles per block
    Stepper step = nullptr;
    Stepper plain = nullptr;
};

// The stepper that the options name; replacement, if given, replaces it (for tests).
Stepper_Choice Choose_Stepper(const Sweep_Options& options, Stepper replacement = nullptr);

// The six arrays of one population.
struct Population_Arrays {
    std::unique_ptr<float[]> I, Tg_Free, Tg_Iod, T4, Diam, Stim;
    std::int64_t N = 0;

    // false when any of them cannot be had
    bool Allocate(std::int64_t n);
    float* array(int k) const;  // 0 I, 1 Tg_Free, 2 Tg_Iod, 3 T4, 4 Diam, 5 Stim
};

// The largest call a stepper takes in one piece: its N is a float, exact
// only up to 2^24. Longer populations are advanced in chunks of whole
// blocks, which gives every follicle the operations of one call.
constexpr std::int64_t Largest_Exact_Count = std::int64_t{1} << 24;

// Advances follicles [0, count) with one call of step per chunk of at most
// largest follicles, each chunk a whole number of blocks.
void Step_In_Chunks(Stepper step, int block, std::int64_t count, const Population_Arrays& a, int steps,
                    std::int64_t largest = Largest_Exact_Count);

// The result of one timed size (or one thread count of a scaling run).
struct Size_Result {
    std::int64_t N = 0;
    int threads_requested = 1;
    int threads = 1;        // the team that ran the calls (the smallest seen)
    double total_ms = 0, min_ms = 0, median_ms = 0, ns_per_follicle_step = 0, follicle_steps_per_s = 0;
    bool validated = false;
    bool valid = true;
    double ceiling_ms = 0;  // scaling runs only
};

// The follicles kept aside before the first call, advanced after the timed
// calls with the plain stepper through the same calls and compared bit for
// bit: about a thousand spread over the population (the first and the last
// among them) and the last block's worth.
std::vector<std::int64_t> Validation_Sample(std::int64_t N, int block_follicles);

// Samples, derives, warms up with one untimed call, times `repeats` calls
// and validates one size. false, after a message on err, when its arrays
// cannot be had. progress: a line on err that each call updates.
bool Time_Size(const Sweep_Options& options, const Stepper_Choice& choice, std::int64_t N, int threads,
               Size_Result& result, std::ostream& err, bool progress);

} // namespace follicle
