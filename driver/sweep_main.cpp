// follicle-sweep: configurable, validated sweeps of the follicle steppers,
// on any number of threads. `follicle-sweep --help` lists the options.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "driver/sweep.hpp"
#include "driver/sweep_tool.hpp"

namespace {

// --help and --version: a text on standard output that must arrive.
int Print(const std::string& text) {
    return follicle::Write_Console("follicle-sweep: ", std::cout, text, std::cerr) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    follicle::Prepare_Standard_Streams();
    follicle::Sweep_Options options;
    std::string error;
    const std::vector<std::string> args(argv + 1, argv + argc);
    switch (follicle::Parse_Sweep_Options(args, options, error)) {
    case follicle::Parse_Result::Help:
        return Print(follicle::Sweep_Help());
    case follicle::Parse_Result::Version:
        return Print(follicle::Sweep_Version());
    case follicle::Parse_Result::Bad:
        std::cerr << error << " (see follicle-sweep --help)\n";
        return 2;
    case follicle::Parse_Result::Run:
        break;
    }
    try {
        return follicle::Run_Sweep_Tool(options, std::cout, std::cerr);
    } catch (const std::exception& e) {
        std::cerr << "follicle-sweep: " << e.what() << '\n';
        return 1;
    }
}
