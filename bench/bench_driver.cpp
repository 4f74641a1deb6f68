// Times extraction commands against each other in one run.
//   bench_driver [--same-output] [--target NAME<=MAX]... ROUNDS OUTDIR NAME=COMMAND...
// COMMAND is split at spaces and run without a shell; "{out}" in it stands for a folder
// that is emptied before every run. Each round runs every command once, in an order that
// rotates from round to round, so that a slow moment of the machine hits all of them.
// Prints per command: the median wall time and CPU time, the medians of their per-round
// ratios against the first command, the median of the first command's per-round ratio
// against it (first / this: below 1 where the first is faster), and the median and largest
// peak resident set size (getrusage of the child). --same-output reports a command whose
// output differs in size from the first command's. --target prints whether the first
// command's median ratio against NAME is at most MAX (a figure, never a failure).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Tool {
  std::string name;
  std::vector<std::string> argv;
  std::vector<double> seconds, cpu_seconds;
  std::vector<long> peak_kib;
  uintmax_t output_bytes = 0;
};

struct Sample {
  double seconds, cpu_seconds;
  long peak_kib;
};

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
}

Sample RunOnce(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string command;
    for (const auto& a : argv) command += a + " ";
    std::fprintf(stderr, "bench: failed (status %d): %s\n", status, command.c_str());
    std::exit(1);
  }
  return {std::chrono::duration<double>(end - start).count(),
          Seconds(usage.ru_utime) + Seconds(usage.ru_stime), usage.ru_maxrss};
}

template <typename T>
T Median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

uintmax_t BytesBelow(const fs::path& folder) {
  uintmax_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) total += entry.file_size();
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  bool same_output = false;
  std::vector<std::pair<std::string, double>> targets;
  for (; argc > 1; --argc, ++argv) {
    const std::string option = argv[1];
    if (option == "--same-output") {
      same_output = true;
    } else if (option == "--target" && argc > 2 &&
               std::string(argv[2]).find("<=") != std::string::npos) {
      const std::string target = argv[2];
      const size_t at = target.find("<=");
      targets.emplace_back(target.substr(0, at), std::atof(target.c_str() + at + 2));
      --argc, ++argv;
    } else {
      break;
    }
  }
  if (argc < 4) {
    std::fputs(
        "usage: bench_driver [--same-output] [--target NAME<=MAX]... ROUNDS OUTDIR "
        "NAME=COMMAND...\n",
        stderr);
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  const fs::path out = argv[2];
  std::vector<Tool> tools;
  for (int i = 3; i < argc; ++i) {
    const std::string definition = argv[i];
    const size_t equals = definition.find('=');
    Tool tool;
    tool.name = definition.substr(0, equals);
    std::istringstream words(definition.substr(equals + 1));
    for (std::string word; words >> word;) {
      for (size_t at; (at = word.find("{out}")) != std::string::npos;) {
        word.replace(at, 5, out.string());
      }
      tool.argv.push_back(word);
    }
    tools.push_back(std::move(tool));
  }

  for (int round = 0; round < rounds; ++round) {
    for (size_t k = 0; k < tools.size(); ++k) {
      Tool& tool = tools[(k + static_cast<size_t>(round)) % tools.size()];
      fs::remove_all(out);
      fs::create_directories(out);
      sync();  // the previous run's writes must not land in this run's time
      const Sample sample = RunOnce(tool.argv);
      tool.seconds.push_back(sample.seconds);
      tool.cpu_seconds.push_back(sample.cpu_seconds);
      tool.peak_kib.push_back(sample.peak_kib);
      if (round == 0) tool.output_bytes = BytesBelow(out);
    }
  }
  fs::remove_all(out);

  std::printf("%-16s %9s %8s %9s %8s %11s %10s %10s\n", "command", "wall ms", "ratio", "CPU ms",
              "ratio", "first/this", "RSS KiB", "max KiB");
  std::vector<double> first_against;  // per tool: median of first / this, wall time
  for (const Tool& tool : tools) {
    std::vector<double> ratios, cpu_ratios, inverse;
    for (int r = 0; r < rounds; ++r) {
      ratios.push_back(tool.seconds[r] / tools[0].seconds[r]);
      cpu_ratios.push_back(tool.cpu_seconds[r] / tools[0].cpu_seconds[r]);
      inverse.push_back(tools[0].seconds[r] / tool.seconds[r]);
    }
    first_against.push_back(Median(inverse));
    std::printf("%-16s %9.1f %7.3fx %9.1f %7.3fx %10.3fx %10ld %10ld\n", tool.name.c_str(),
                Median(tool.seconds) * 1000, Median(ratios), Median(tool.cpu_seconds) * 1000,
                Median(cpu_ratios), first_against.back(), Median(tool.peak_kib),
                *std::max_element(tool.peak_kib.begin(), tool.peak_kib.end()));
    if (same_output && tool.output_bytes != tools[0].output_bytes) {
      std::printf("  %s wrote %ju bytes, %s %ju\n", tool.name.c_str(), tool.output_bytes,
                  tools[0].name.c_str(), tools[0].output_bytes);
    }
  }
  std::printf(
      "(%d rounds, medians; ratio: median over rounds of time / %s's time in the same round;\n"
      " first/this: median over rounds of %s's time / this one's; wall = elapsed, CPU = user +\n"
      " system of the child, RSS = its peak resident set)\n",
      rounds, tools[0].name.c_str(), tools[0].name.c_str());
  for (const auto& [name, most] : targets) {
    for (size_t k = 0; k < tools.size(); ++k) {
      if (tools[k].name != name) continue;
      std::printf("target: %s / %s = %.3fx, at most %.2fx: %s\n", tools[0].name.c_str(),
                  name.c_str(), first_against[k], most,
                  first_against[k] <= most ? "met" : "NOT met");
    }
  }
  return 0;
}
