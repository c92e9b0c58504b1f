// One vector path's scheme at every block width; compiled once per path and
// scheme (FOLLICLE_BLOCK_SCHEME).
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

// FOLLICLE_BLOCK_SCHEME: RK4 or Euler, the scheme of this unit
#define FOLLICLE_BLOCK_KERNELS_CONCAT(a, b, c, d) a##b##c##d
#define FOLLICLE_BLOCK_KERNELS(scheme, target) FOLLICLE_BLOCK_KERNELS_CONCAT(Block_Width_, scheme, _Kernels_, target)
#define FOLLICLE_BLOCK_SCHEME_TYPE(scheme) FOLLICLE_BLOCK_KERNELS_CONCAT(scheme, _Scheme, , )
#define FOLLICLE_BLOCK_WIDTH(K) Blocks_Of<FOLLICLE_BLOCK_SCHEME_TYPE(FOLLICLE_BLOCK_SCHEME), K>

const Block_Width_Kernels FOLLICLE_BLOCK_KERNELS(FOLLICLE_BLOCK_SCHEME, FOLLICLE_TARGET) = {
    FOLLICLE_PATH_NAME(FOLLICLE_TARGET),
    Vector_Lanes,
    {FOLLICLE_BLOCK_WIDTH(1), FOLLICLE_BLOCK_WIDTH(2), FOLLICLE_BLOCK_WIDTH(3), FOLLICLE_BLOCK_WIDTH(4),
     FOLLICLE_BLOCK_WIDTH(5), FOLLICLE_BLOCK_WIDTH(6)},
};

} // namespace follicle::bench
