// What built the program: the project's version, its commit where the build
// knew it, the compiler by its own name, and the flags of the build type.
#pragma once

namespace follicle {

const char* Project_Version();  // "1.0.0"
const char* Project_Commit();   // "3f2a9c1" or "3f2a9c1-dirty"; "" outside a git checkout
const char* Compiler_Name();    // "g++ 12.2.0", "clang++ 14.0.6", ...
const char* Build_Flags();      // "Release: -O3 -DNDEBUG -ffp-contract=off"

} // namespace follicle
