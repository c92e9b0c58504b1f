#include "driver/build_info.hpp"

// generated at every build: FOLLICLE_COMMIT; the build defines FOLLICLE_VERSION and FOLLICLE_BUILD_FLAGS
#include "follicle_commit.hpp"

namespace follicle {

const char* Project_Version() {
    return FOLLICLE_VERSION;
}

const char* Project_Commit() {
    return FOLLICLE_COMMIT;
}

const char* Compiler_Name() {
    // clang defines __GNUC__ too, and its __VERSION__ reads like g++'s
#if defined(__clang__)
    return "clang++ " __VERSION__;  // "clang++ Debian Clang 14.0.6"
#elif defined(__GNUC__)
    return "g++ " __VERSION__;
#else
    return "unknown compiler";
#endif
}

const char* Build_Flags() {
    return FOLLICLE_BUILD_FLAGS;
}

} // namespace follicle
