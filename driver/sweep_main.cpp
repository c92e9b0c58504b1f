// follicle-sweep: configurable, validated sweeps of the follicle steppers,
// on any number of threads. `follicle-sweep --help` lists the options.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "driver/sweep.hpp"
#include "driver/sweep_tool.hpp"

int main(int argc, char** argv) {
    follicle::Prepare_Standard_Streams();
    follicle::Sweep_Options options;
    std::string error;
    const follicle::Parse_Result parsed =
        follicle::Parse_Sweep_Options(std::vector<std::string>(argv + 1, argv + argc), options, error);
    if (parsed == follicle::Parse_Result::Bad) {
        std::cerr << error << " (see follicle-sweep --help)\n";
        return 2;
    }
    if (parsed != follicle::Parse_Result::Run) {
        // --help and --version: a text on standard output that must arrive
        const std::string text =
            parsed == follicle::Parse_Result::Help ? follicle::Sweep_Help() : follicle::Sweep_Version();
        return follicle::Write_Console("follicle-sweep: ", std::cout, text, std::cerr) ? 0 : 1;
    }
    try {
        return follicle::Run_Sweep_Tool(options, std::cout, std::cerr);
    } catch (const std::exception& e) {
        std::cerr << "follicle-sweep: " << e.what() << '\n';
        return 1;
    }
}
