#include "driver/sweep_reporters.hpp"

#include <cmath>
#include <iomanip>
#include <sstream>

#include <nlohmann/json.hpp>

namespace follicle {

namespace {

// One column of the console table and the CSV; the JSON rows carry every
// column of both kinds of run, under the CSV's names.
struct Column {
    const char* name;   // CSV and JSON
    const char* title;  // console
    int width;
    int precision;      // console: digits after the point; negative: scientific with -precision digits
    int csv_precision;  // CSV: digits after the point
    double (*value)(const Report_Row&);
};

const Column Size_Columns[] = {
    {"N", "N", 11, 0, 0, [](const Report_Row& r) { return static_cast<double>(r.result.N); }},
    {"threads", "threads", 8, 0, 0, [](const Report_Row& r) { return static_cast<double>(r.result.threads); }},
    {"total_ms", "total ms", 14, 6, 6, [](const Report_Row& r) { return r.result.total_ms; }},
    {"min_call_ms", "min ms/call", 14, 6, 6, [](const Report_Row& r) { return r.result.min_ms; }},
    {"median_call_ms", "median ms/call", 16, 6, 6, [](const Report_Row& r) { return r.result.median_ms; }},
    {"ns_per_follicle_step", "ns/follicle-step", 18, 4, 4, [](const Report_Row& r) { return r.result.ns_per_follicle_step; }},
    {"follicle_steps_per_s", "follicle-steps/s", 18, -4, 0, [](const Report_Row& r) { return r.result.follicle_steps_per_s; }},
};

const Column Scaling_Columns[] = {
    {"threads", "threads", 8, 0, 0, [](const Report_Row& r) { return static_cast<double>(r.result.threads); }},
    {"N", "N", 11, 0, 0, [](const Report_Row& r) { return static_cast<double>(r.result.N); }},
    {"total_ms", "total ms", 12, 3, 6, [](const Report_Row& r) { return r.result.total_ms; }},
    {"speedup", "speed-up", 10, 2, 4, [](const Report_Row& r) { return r.speedup; }},
    {"efficiency", "efficiency", 12, 3, 4, [](const Report_Row& r) { return r.efficiency; }},
    {"ceiling_ms", "ceiling ms", 12, 3, 6, [](const Report_Row& r) { return r.result.ceiling_ms; }},
    {"ceiling_speedup", "ceiling speed-up", 18, 2, 4, [](const Report_Row& r) { return r.ceiling_speedup; }},
};

template <std::size_t K>
constexpr std::size_t Count(const Column (&)[K]) {
    return K;
}

struct Columns {
    const Column* begin_;
    std::size_t size_;
    const Column* begin() const { return begin_; }
    const Column* end() const { return begin_ + size_; }
};

Columns Columns_Of(bool scaling) {
    return scaling ? Columns{Scaling_Columns, Count(Scaling_Columns)} : Columns{Size_Columns, Count(Size_Columns)};
}

const char* Valid_Text(const Size_Result& r) {
    return !r.validated ? "-" : r.valid ? "yes" : "NO";
}

std::string Format(double x, int precision) {
    std::ostringstream s;
    if (precision < 0) {
        s << std::scientific << std::setprecision(-precision) << x;
    } else {
        s << std::fixed << std::setprecision(precision) << x;
    }
    return s.str();
}

std::string Load_Text(const Load_Average& l) {
    if (l.one < 0) {
        return "unknown";
    }
    return Format(l.one, 2) + " " + Format(l.five, 2) + " " + Format(l.fifteen, 2);
}

nlohmann::ordered_json Load_Json(const Load_Average& l) {
    if (l.one < 0) {
        return nullptr;
    }
    // the kernel keeps them to about two decimals
    const auto round = [](double x) { return std::round(x * 100) / 100; };
    return {{"1min", round(l.one)}, {"5min", round(l.five)}, {"15min", round(l.fifteen)}};
}

} // namespace

Report_Row Make_Report_Row(const Size_Result& r, double one_thread_ms) {
    Report_Row row;
    row.result = r;
    row.speedup = r.total_ms > 0 ? one_thread_ms / r.total_ms : 0;
    row.efficiency = r.threads > 0 ? row.speedup / r.threads : 0;
    row.ceiling_speedup = r.ceiling_ms > 0 ? one_thread_ms / r.ceiling_ms : 0;
    return row;
}

std::string Console_Header(const Run_Context& c) {
    const Sweep_Options& o = c.options;
    std::ostringstream out;
    out << c.program << " " << c.version << (c.commit.empty() ? "" : " (" + c.commit + ")") << ", " << c.date
        << "\n"
        << "  cpu:       " << c.cpu << ", " << c.cpus << " usable\n"
        << "  load:      " << Load_Text(c.load_start) << " (1, 5, 15 minutes) at the start\n"
        << "  stepper:   " << c.stepper << ", path " << c.path << " (" << c.lanes << " lanes, " << c.block
        << " follicles per block), " << (o.scaling ? "threads 1 to " : "threads ") << c.threads_requested;
    if (!c.binding.proc_bind.empty() || !c.binding.places.empty()) {
        out << ", OMP_PROC_BIND=" << c.binding.proc_bind << " OMP_PLACES=" << c.binding.places;
    }
    out << "\n"
        << "  calls:     " << o.repeats << " timed per size after one untimed warm-up call, steps " << o.steps
        << " (" << o.steps - 1 << " steps of 1/" << o.steps << ")\n"
        << "  built by:  " << c.compiler << ", " << c.flags << "\n"
        << "  validated: " << (o.validate ? "yes, against the plain stepper" : "no (--no-validate)") << "\n\n";
    for (const Column& col : Columns_Of(o.scaling)) {
        out << std::setw(col.width) << col.title;
    }
    out << std::setw(7) << "valid" << '\n';
    return out.str();
}

std::string Console_Line(const Report_Row& row, bool scaling) {
    std::ostringstream out;
    for (const Column& col : Columns_Of(scaling)) {
        out << std::setw(col.width) << Format(col.value(row), col.precision);
    }
    out << std::setw(7) << Valid_Text(row.result) << '\n';
    return out.str();
}

std::string Csv_Header(bool scaling) {
    std::string header;
    for (const Column& col : Columns_Of(scaling)) {
        header += std::string(col.name) + ",";
    }
    return header + "valid\n";
}

std::string Csv_Line(const Report_Row& row, bool scaling) {
    std::string line;
    for (const Column& col : Columns_Of(scaling)) {
        line += Format(col.value(row), col.csv_precision) + ",";
    }
    return line + Valid_Text(row.result) + "\n";
}

struct Json_Report::Document {
    nlohmann::ordered_json json;
};

Json_Report::Json_Report(const Run_Context& c) : document_(new Document) {
    const Sweep_Options& o = c.options;
    nlohmann::ordered_json context = {
        {"program", c.program},
        {"version", c.version},
        {"commit", c.commit.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(c.commit)},
        {"date", c.date},
        {"cpu_model", c.cpu},
        {"cpus_usable", c.cpus},
        {"load_average_start", Load_Json(c.load_start)},
        {"load_average_end", nullptr},
        {"stepper", c.stepper},
        {"vector_path", c.path},
        {"vector_lanes", c.lanes},
        {"block_follicles", c.block},
        {"threads_requested", c.threads_requested},
        {"omp_proc_bind", c.binding.proc_bind.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(c.binding.proc_bind)},
        {"omp_places", c.binding.places.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(c.binding.places)},
        {"compiler", c.compiler},
        {"flags", c.flags},
        {"repeats", o.repeats},
        {"warm_up_calls", 1},
        {"steps", o.steps},
        {"validated", o.validate},
        {"scaling", o.scaling},
    };
    if (o.scaling) {
        context["thread_counts"] = c.thread_counts;
        context["sizes"] = {{"first", o.last}, {"last", o.last}, {"step", o.increment}};
    } else {
        context["sizes"] = {{"first", o.first}, {"last", o.last}, {"step", o.increment}};
    }
    document_->json = {{"context", std::move(context)}, {"rows", nlohmann::ordered_json::array()}};
}

Json_Report::~Json_Report() {
    delete document_;
}

void Json_Report::Add(const Report_Row& row) {
    const Size_Result& r = row.result;
    nlohmann::ordered_json j = {
        {"N", r.N},
        {"threads", r.threads},
        {"threads_requested", r.threads_requested},
        {"total_ms", r.total_ms},
        {"min_call_ms", r.min_ms},
        {"median_call_ms", r.median_ms},
        {"ns_per_follicle_step", r.ns_per_follicle_step},
        {"follicle_steps_per_s", r.follicle_steps_per_s},
    };
    if (document_->json["context"]["scaling"].get<bool>()) {
        j["speedup"] = row.speedup;
        j["efficiency"] = row.efficiency;
        j["ceiling_ms"] = r.ceiling_ms;
        j["ceiling_speedup"] = row.ceiling_speedup;
    }
    j["valid"] = r.validated ? nlohmann::ordered_json(r.valid) : nlohmann::ordered_json(nullptr);
    document_->json["rows"].push_back(std::move(j));
}

void Json_Report::Finish(const Run_Context& c) {
    document_->json["context"]["load_average_end"] = Load_Json(c.load_end);
}

std::string Json_Report::Dump() const {
    // invalid UTF-8 (a CPU name, a path) is replaced rather than thrown
    return document_->json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

} // namespace follicle
