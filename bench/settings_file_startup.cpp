// Start-up of the kestrune program with a settings file of 100 MB against the same program with a
// normal settings file, in the same run: the time from process start to the first paint of the
// window, which shows the composer. Goal: at most 1.2 times the normal start. The large file must
// come out of every start unchanged (same size, modification time and contents).
//
// Needs an X display (run it inside scripts/desktop-session) and a release build for numbers
// that mean anything.

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "bench/program_start.h"
#include "bench/ratio_reporter.h"

namespace {

using kestrune::bench::Outcome;

constexpr int kStarts = 10;
constexpr std::size_t kLargeBytes = std::size_t{100} << 20;

struct FileState {
  off_t size = 0;
  long long modifiedNs = 0;
  std::size_t hash = 0;
  bool operator==(const FileState&) const = default;
};

std::optional<FileState> stateOf(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return FileState{st.st_size, static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec,
                   std::hash<std::string>{}(bytes)};
}

// A private configuration home holding kestrune/defaults.json with the given text.
std::string configHome(const std::string& name, const std::string& contents) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("kestrune-bench-" + name + "-XXXXXX")).string();
  const char* made = ::mkdtemp(pattern.data());
  const std::filesystem::path home = made != nullptr ? made : "/tmp";
  std::filesystem::create_directories(home / "kestrune");
  std::ofstream(home / "kestrune" / "defaults.json", std::ios::binary) << contents;
  return home.string();
}

std::vector<std::string> environmentFor(const std::string& home) {
  return kestrune::bench::quietProgramEnvironment(home, home + "/cache");
}

struct Starts {
  kestrune::bench::StartsInTurn runs;  // first with the normal file, second with the large one
  bool largeUnchanged = false;
};

const Starts& starts() {
  static const Starts measured = [] {
    Starts s;
    const std::string normalHome =
        configHome("normal", R"({"SUPABASE_DEVICE_ID":"0f8fad5b-d9cb-469f-a165-70867728950e"})");
    std::string large = R"({"SUPABASE_DEVICE_ID":"0f8fad5b-d9cb-469f-a165-70867728950e","padding":")";
    large.append(kLargeBytes - large.size() - 2, 'x');
    large += "\"}";
    const std::string largeHome = configHome("large", large);
    const std::filesystem::path largeFile = std::filesystem::path(largeHome) / "kestrune" / "defaults.json";
    const auto before = stateOf(largeFile);
    s.runs = kestrune::bench::startInTurn(kStarts, {KESTRUNE_APP_PROGRAM, environmentFor(normalHome)},
                                          {KESTRUNE_APP_PROGRAM, environmentFor(largeHome)});
    s.largeUnchanged = before && stateOf(largeFile) == before;
    std::filesystem::remove_all(normalHome);
    std::filesystem::remove_all(largeHome);
    return s;
  }();
  return measured;
}

void report(benchmark::State& state, const std::vector<Outcome>& outcomes) {
  if (!starts().runs.problem.empty()) {
    state.SkipWithError(starts().runs.problem.c_str());
    return;
  }
  std::size_t i = 0;
  for (auto _ : state) state.SetIterationTime(outcomes[i++].startSeconds);
}

void BM_StartWithNormalSettings(benchmark::State& state) { report(state, starts().runs.first); }
void BM_StartWith100MBSettings(benchmark::State& state) { report(state, starts().runs.second); }

BENCHMARK(BM_StartWithNormalSettings)->UseManualTime()->Iterations(kStarts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartWith100MBSettings)->UseManualTime()->Iterations(kStarts)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kestrune::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("start to first paint, 100 MB settings file / normal settings file",
                      "BM_StartWith100MBSettings", "BM_StartWithNormalSettings", 1.2);
  if (starts().runs.problem.empty()) {
    std::cout << "the 100 MB settings file after " << kStarts
              << " starts: " << (starts().largeUnchanged ? "unchanged" : "CHANGED") << "\n";
  }
  benchmark::Shutdown();
  return starts().runs.problem.empty() && !starts().largeUnchanged ? 1 : 0;
}
