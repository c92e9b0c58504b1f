// The one place that knows which vector paths exist and which the processor
// can run. Compiled for the build's baseline, like every caller.
#include "integrators/path_entries.hpp"
#include "integrators/steppers.hpp"
#include "integrators/vector_paths.hpp"

namespace follicle {

namespace {

#if defined(__x86_64__) || defined(__i386__)
// libgcc's check includes the operating system's support: AVX and AVX-512
// count only where it saves the wider registers (XGETBV).
bool Cpu_Supports_Avx512() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
}
bool Cpu_Supports_Avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif

std::vector<Vector_Path> Examine_Processor() {
    std::vector<Vector_Path> paths;
    auto add = [&paths](Vector_Path path, bool supported) {
        path.supported = supported;
        paths.push_back(path);
    };
#if defined(__x86_64__)
    add(Vector_Path_avx512, Cpu_Supports_Avx512());
    add(Vector_Path_avx2, Cpu_Supports_Avx2());
    add(Vector_Path_sse2, true);  // part of x86-64 itself
#elif defined(__aarch64__)
    add(Vector_Path_neon, true);  // part of AArch64 itself
#else
    add(Vector_Path_generic, true);
#endif
    return paths;
}

// Widest first; a narrower path would come first here only for a processor
// family on which it measured faster, and none has.
const Vector_Path& Choose_Automatically() {
    for (const Vector_Path& path : Vector_Paths()) {
        if (path.supported) {
            return path;
        }
    }
    return Vector_Paths().back();  // the baseline path is always supported
}

} // namespace

// Never destroyed: a user's global destructor may call Find_Vector_Path or
// a stepper after this unit's statics would have been destroyed, and a
// static vector would by then have freed its elements. Reachable through
// the pointer to the end, so no leak checker counts it.
const std::vector<Vector_Path>& Vector_Paths() {
    static const std::vector<Vector_Path>* const paths = new std::vector<Vector_Path>(Examine_Processor());
    return *paths;
}

const Vector_Path* Find_Vector_Path(std::string_view name) {
    for (const Vector_Path& path : Vector_Paths()) {
        if (path.supported && name == path.name) {
            return &path;
        }
    }
    return nullptr;
}

const Vector_Path& Automatic_Vector_Path() {
    static const Vector_Path& chosen = Choose_Automatically();
    return chosen;
}

void Step_RK4(float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam, int steps,
              const float* Stim) {
    static const Stepper rk4 = Automatic_Vector_Path().rk4;
    rk4(N, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim);
}

void Step_Euler(float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam, int steps,
                const float* Stim) {
    static const Stepper euler = Automatic_Vector_Path().euler;
    euler(N, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim);
}

} // namespace follicle
