/*
 * Gathers facts about the host from /proc, /sys and the C library, to be recorded beside a timing.
 * The functions share no state, and a source that cannot be read yields a fallback value such as
 * "unknown", an empty string, 0 or a negative load instead of an error.
 */
#include "driver/machine_context.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>

namespace follicle {

std::string Cpu_Model() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    std::map<std::string, std::string> first;  // each key's first value: that of the first CPU
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string key = line.substr(0, colon), value = line.substr(colon + 1);
            // Strips the padding around the colon: "model name\t: X" becomes "model name" and "X".
            // A blank value becomes empty, as npos erases it all.
            key.erase(key.find_last_not_of(" \t") + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            first.emplace(key, value);
        }
    }
    if (first.count("model name") != 0) {
        return first["model name"];
    }
    // AArch64 kernels commonly list numeric codes instead of a model name.
    return first.count("CPU implementer") == 0 ? "unknown"
                                               : "implementer " + first["CPU implementer"] + ", part " + first["CPU part"];
}

std::string Utc_Now() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    gmtime_r(&now, &t);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &t);
    return text;
}

Load_Average Read_Load_Average() {
    double v[3];
    // Fewer than three samples count as none, so unset elements of v are never read.
    return ::getloadavg(v, 3) == 3 ? Load_Average{v[0], v[1], v[2]} : Load_Average{};
}

std::string Host_Name() {
    // The zero fill and the byte held back keep the name terminated even if it is cut.
    char name[HOST_NAME_MAX + 1] = {};
    return ::gethostname(name, sizeof name - 1) == 0 ? name : "";
}

std::string Executable_Path() {
    char path[PATH_MAX + 1] = {};
    // readlink adds no terminator; its length bounds the string.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : "";
}

int Online_Cpus() {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

double Cpu_Mhz() {
    double khz = 0;
    // The file is in kHz: 3500000 gives 3500 MHz. Without it, the first "cpu MHz" line is used.
    if (std::ifstream("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq") >> khz && khz > 0) {
        return khz / 1000;
    }
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("cpu MHz", 0) == 0 && line.find(':') != std::string::npos) {
            return std::strtod(line.c_str() + line.find(':') + 1, nullptr);
        }
    }
    return 0;
}

bool Cpu_Scaling_Enabled() {
    std::string governor;
    // False too when no governor can be read.
    return std::ifstream("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor") >> governor &&
           governor != "performance";
}

bool Other_Work_Running(const Load_Average& load, int own_threads) {
    // With 8 own threads 9.0 counts as other work and 8.9 does not; an unknown load of -1 never
    // does.
    return load.one >= 1.0 + own_threads;
}

} // namespace follicle
