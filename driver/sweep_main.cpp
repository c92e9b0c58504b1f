// follicle-sweep: configurable, validated sweeps of the follicle steppers,
// on any number of threads. `follicle-sweep --help` lists the options.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "driver/sweep.hpp"
#include "model/fp_environment.hpp"
#include "driver/sweep_tool.hpp"

using namespace follicle;

int main(int argc, char** argv) {
    Prepare_Standard_Streams();
    Use_Ieee_Environment_From_Now();
    Sweep_Options options;
    std::string error;
    const Parse_Result parsed = Parse_Sweep_Options(std::vector<std::string>(argv + 1, argv + argc), options, error);
    if (parsed == Parse_Result::Bad) {
        std::cerr << error << " (see follicle-sweep --help)\n";
        return 2;
    }
    if (parsed != Parse_Result::Run) {
        // --help and --version: a text on standard output that must arrive
        const std::string text = parsed == Parse_Result::Help ? Sweep_Help() : Sweep_Version();
        return Write_Console("follicle-sweep: ", std::cout, text, std::cerr) ? 0 : 1;
    }
    try {
        return Run_Sweep_Tool(options, std::cout, std::cerr);
    } catch (const std::exception& e) {
        std::cerr << "follicle-sweep: " << e.what() << '\n';
        return 1;
    }
}
