// render_bench: what one rendering of a chat message costs, side by side.
//
//   CachedExecute          the template parsed and escaped once; each
//                          iteration only executes it for the message.
//   ParseEscapeExecute     each iteration parses the same text, runs the
//                          escaping pass and executes it: a template with
//                          no cache at all.
//   ReadParseEscapeExecute as above, and reads the file first: one rendering
//                          by the letter of "read and parse on every call".
//   GetMessageTemplate     the server's own getMessageTemplate: the file is
//                          read on every call, the parse is reused while its
//                          bytes are unchanged.
//
// The message is one line, as a participant types it. At the end the run
// prints how many times cheaper the cached rendering is than the fresh one;
// the goal is at least 10.
//
// Run from anywhere: it changes to the source tree first, since the server
// and this benchmark find templates/message.html under the working directory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "chat/message.hpp"
#include "chat/message_template.hpp"
#include "htmltmpl/template.hpp"
#include "htmltmpl/value.hpp"

namespace {

const Message oneLine{"5b0e3c62-8f1d-4a7e-9c21-3d4f5a6b7c8d", "Hello everyone, the build is green again & we ship at 5 <3"};

std::string readTemplate() {
    std::ifstream in("templates/message.html", std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "render_bench: cannot open templates/message.html\n");
        std::exit(1);
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Renders `msg` through `tmpl` into `out`, as getMessageTemplate does.
void render(const htmltmpl::HtmlTemplate& tmpl, const Message& msg, std::string& out) {
    const htmltmpl::RecordField fields[] = {{"ClientID", "clientID", msg.ClientID}, {"Text", "text", msg.Text}};
    const htmltmpl::Record record{"chat::Message", fields};
    if (auto run = tmpl.execute(htmltmpl::Value::record(record), out); !run) {
        std::fprintf(stderr, "render_bench: %s\n", run.error().text.c_str());
        std::exit(1);
    }
}

htmltmpl::HtmlTemplate parseOrDie(const std::string& text) {
    auto parsed = htmltmpl::HtmlTemplate::parse("message.html", text);
    if (!parsed) {
        std::fprintf(stderr, "render_bench: %s\n", parsed.error().text.c_str());
        std::exit(1);
    }
    return std::move(*parsed);
}

void CachedExecute(benchmark::State& state) {
    const htmltmpl::HtmlTemplate tmpl = parseOrDie(readTemplate());
    std::string warm;
    render(tmpl, oneLine, warm);  // the escaping pass runs on first use
    for (auto _ : state) {
        std::string out;
        render(tmpl, oneLine, out);
        benchmark::DoNotOptimize(out.data());
    }
}

void ParseEscapeExecute(benchmark::State& state) {
    const std::string text = readTemplate();
    for (auto _ : state) {
        const htmltmpl::HtmlTemplate tmpl = parseOrDie(text);
        std::string out;
        render(tmpl, oneLine, out);
        benchmark::DoNotOptimize(out.data());
    }
}

void ReadParseEscapeExecute(benchmark::State& state) {
    for (auto _ : state) {
        const htmltmpl::HtmlTemplate tmpl = parseOrDie(readTemplate());
        std::string out;
        render(tmpl, oneLine, out);
        benchmark::DoNotOptimize(out.data());
    }
}

void GetMessageTemplate(benchmark::State& state) {
    for (auto _ : state) {
        std::string out = getMessageTemplate(oneLine);
        benchmark::DoNotOptimize(out.data());
    }
}

BENCHMARK(CachedExecute);
BENCHMARK(ParseEscapeExecute);
BENCHMARK(ReadParseEscapeExecute);
BENCHMARK(GetMessageTemplate);

// The console report, plus the CPU time per iteration of each benchmark
// (averaged over repetitions) so the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Iteration) {
                Sum& s = sums_[run.run_name.function_name];
                s.total += run.GetAdjustedCPUTime();
                s.count += 1;
            } else if (run.aggregate_name == "mean") {
                // with --benchmark_report_aggregates_only only the aggregates arrive
                means_[run.run_name.function_name] = run.GetAdjustedCPUTime();
            }
        }
    }

    // Mean CPU time per iteration, in the benchmarks' time unit, or 0.
    double mean(const std::string& name) const {
        if (auto it = sums_.find(name); it != sums_.end() && it->second.count > 0)
            return it->second.total / it->second.count;
        auto it = means_.find(name);
        return it == means_.end() ? 0 : it->second;
    }

private:
    struct Sum {
        double total = 0;
        int count = 0;
    };
    std::map<std::string, Sum> sums_;
    std::map<std::string, double> means_;
};

}  // namespace

int main(int argc, char** argv) {
    if (::chdir(CHAT_SOURCE_DIR) != 0) {
        std::perror("render_bench: chdir " CHAT_SOURCE_DIR);
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    double cached = reporter.mean("CachedExecute");
    if (cached <= 0) return 0;
    std::printf("\n");
    for (const char* other : {"ParseEscapeExecute", "ReadParseEscapeExecute", "GetMessageTemplate"}) {
        double t = reporter.mean(other);
        if (t > 0) std::printf("%-24s / CachedExecute = %7.1f x\n", other, t / cached);
    }
    double fresh = reporter.mean("ParseEscapeExecute");
    if (fresh > 0)
        std::printf("cached rendering is %.1f times cheaper than parse+escape afresh (goal: at least 10): %s\n",
                    fresh / cached, fresh / cached >= 10 ? "met" : "NOT met");
    return 0;
}
