// The one place that knows which vector paths the build has and which of
// them the processor can run; the paths and what each needs come from the
// registry (cmake/vector_paths.cmake). Compiled for the build's baseline,
// like every caller.
#include <string_view>

#include "integrators/path_entries.hpp"
#include "integrators/path_support.hpp"
#include "integrators/steppers.hpp"
#include "integrators/vector_paths.hpp"

namespace follicle {

namespace {

// Whether the running processor has a feature that a path of this build
// needs. libgcc's check includes the operating system's support: AVX and
// AVX-512 count only where it saves the wider registers (XGETBV). A
// feature that no path names is not asked for.
bool Processor_Has(std::string_view feature) {
#define FOLLICLE_CHECK_FEATURE(name)                 \
    if (feature == #name) {                          \
        __builtin_cpu_init();                        \
        return __builtin_cpu_supports(#name);        \
    }
    FOLLICLE_FOR_EACH_PATH_FEATURE(FOLLICLE_CHECK_FEATURE)
#undef FOLLICLE_CHECK_FEATURE
    (void)feature;
    return false;
}

std::vector<Vector_Path> Examine_Processor() {
    std::vector<Vector_Path> paths;
#define FOLLICLE_ADD_PATH(name) paths.push_back(Vector_Path_##name);
    FOLLICLE_FOR_EACH_VECTOR_PATH(FOLLICLE_ADD_PATH)
#undef FOLLICLE_ADD_PATH
    for (Vector_Path& path : paths) {
        path.supported = Runs_With(path, Processor_Has);
    }
    return paths;
}

const Vector_Path& Choose_Automatically() {
    return Widest_Path_With(Vector_Paths(), Processor_Has);
}

} // namespace

bool Runs_With(const Vector_Path& path, bool (*has)(std::string_view feature)) {
    std::string_view rest = path.features;
    while (!rest.empty()) {
        const std::size_t end = rest.find(' ');
        const std::string_view feature = rest.substr(0, end);
        if (!feature.empty() && !has(feature)) {
            return false;
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return true;
}

// Widest first; a narrower path would come first here only for a processor
// family on which it measured faster, and none has.
const Vector_Path& Widest_Path_With(const std::vector<Vector_Path>& paths, bool (*has)(std::string_view feature)) {
    for (const Vector_Path& path : paths) {
        if (Runs_With(path, has)) {
            return path;
        }
    }
    return paths.back();
}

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
