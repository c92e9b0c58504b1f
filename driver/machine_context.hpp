// What the machine was while a run was timed: the processor, the time, and
// the load from other work at the start and at the end.
#pragma once

#include <string>

namespace follicle {

std::string Cpu_Model();  // "AMD EPYC", or an AArch64 implementer and part
std::string Utc_Now();    // "2026-12-21T15:38:42Z"

// The system's load averages over 1, 5 and 15 minutes; negative when the
// system does not tell.
struct Load_Average {
    double one = -1, five = -1, fifteen = -1;
};
Load_Average Read_Load_Average();

// What Google Benchmark's context reports of the machine: the host's name,
// this program's path, the CPUs online, the largest frequency of CPU 0 in
// MHz (0: not known), and whether a governor other than "performance"
// may change it.
std::string Host_Name();
std::string Executable_Path();
int Online_Cpus();
double Cpu_Mhz();
bool Cpu_Scaling_Enabled();

// Whether the load shows other work: at the start, a load of one CPU or
// more; at the end, one CPU or more beyond the threads of the run itself.
bool Other_Work_Running(const Load_Average& load, int own_threads);

} // namespace follicle
