// One vector path's schemes at every block width; compiled once per path.
#include "bench/block_width_kernels.hpp"
#include "integrators/euler_scheme.hpp"
#include "integrators/follicle_loop.hpp"
#include "integrators/path_entries.hpp"
#include "integrators/rk4_scheme.hpp"

namespace follicle::bench {
inline namespace FOLLICLE_TARGET {
namespace {

// Fixing the scheme and K at compile time leaves a plain function of the Stepper signature, whose
// address the table below can hold.
template <class Scheme, int K>
void Blocks_Of(float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam, int steps,
               const float* Stim) {
    Advance_In_Blocks<Scheme, Native_Floats, K>(N, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim);
}

// With a larger maximum the lists below would still compile, their missing entries null pointers.
static_assert(Max_Block_Vectors == 6, "one entry per block width below");

} // namespace
} // namespace FOLLICLE_TARGET

// Pasting with ## does not expand its operands, so the second macro expands FOLLICLE_TARGET first.
#define FOLLICLE_BLOCK_KERNELS_CONCAT(a, b) a##b
#define FOLLICLE_BLOCK_KERNELS(target) FOLLICLE_BLOCK_KERNELS_CONCAT(Block_Width_Kernels_, target)

// A const object is local to its source file by default; the header's extern declaration gives
// this one external linkage.
const Block_Width_Kernels FOLLICLE_BLOCK_KERNELS(FOLLICLE_TARGET) = {
    FOLLICLE_PATH_NAME(FOLLICLE_TARGET),
    Vector_Lanes,
    {Blocks_Of<RK4_Scheme, 1>, Blocks_Of<RK4_Scheme, 2>, Blocks_Of<RK4_Scheme, 3>, Blocks_Of<RK4_Scheme, 4>,
     Blocks_Of<RK4_Scheme, 5>, Blocks_Of<RK4_Scheme, 6>},
    {Blocks_Of<Euler_Scheme, 1>, Blocks_Of<Euler_Scheme, 2>, Blocks_Of<Euler_Scheme, 3>,
     Blocks_Of<Euler_Scheme, 4>, Blocks_Of<Euler_Scheme, 5>, Blocks_Of<Euler_Scheme, 6>},
};

} // namespace follicle::bench
