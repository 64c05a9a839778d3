#include "Platform/ML/Kernels/ProcessorLoad.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <string>

namespace platform::ml::kernels {

namespace {

std::optional<ProcessorTimes> readProcessorTimes() {
  static const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  std::ifstream file("/proc/stat");
  std::string line;
  timespec own{};
  if (!std::getline(file, line) || clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &own) != 0)
    return std::nullopt;
  return parseProcessorTimes(line, static_cast<double>(own.tv_sec) + own.tv_nsec * 1e-9,
                             ticksPerSecond);
}

}  // namespace

std::optional<ProcessorTimes> parseProcessorTimes(std::string_view stat, double ownSeconds,
                                                  long ticksPerSecond) {
  if (!stat.starts_with("cpu ") || ticksPerSecond <= 0) return std::nullopt;
  // user nice system idle iowait irq softirq steal; older systems give fewer, newer ones more
  // (guest time, which user time already holds).
  constexpr int kFields = 8;
  double fields[kFields] = {};
  int read = 0;
  const char* p = stat.data() + 4;
  const char* const end = stat.data() + stat.size();
  for (; read < kFields; ++read) {
    while (p < end && *p == ' ') ++p;
    unsigned long long ticks = 0;
    const auto [next, error] = std::from_chars(p, end, ticks);
    if (error != std::errc()) break;
    fields[read] = static_cast<double>(ticks) / static_cast<double>(ticksPerSecond);
    p = next;
  }
  if (read < 4) return std::nullopt;
  const auto [user, nice, system, idle, iowait, irq, softirq, steal] = fields;
  return ProcessorTimes{user + nice + system + irq + softirq + steal, idle + iowait, ownSeconds};
}

double busyElsewhere(const ProcessorTimes& before, const ProcessorTimes& after, int processors) {
  const double busy = after.busy - before.busy;
  const double all = busy + after.idle - before.idle;
  if (all <= 0) return 0;
  // This process's time is exact and the system's counted in ticks, so the difference can fall
  // below zero when nothing else runs.
  return std::clamp((busy - (after.own - before.own)) / all, 0.0, 1.0) * processors;
}

ProcessorLoad::ProcessorLoad()
    : processors_(std::max(1, static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)))),
      left_(processors_) {}

int ProcessorLoad::processorsLeft(std::chrono::steady_clock::time_point now) {
  if (read_ && now - lastRead_ < kInterval) return left_;
  read_ = true;
  lastRead_ = now;
  const auto times = readProcessorTimes();
  if (last_ && times) {
    // A load that hovers about a half does not move the count back and forth.
    const double left = processors_ - busyElsewhere(*last_, *times, processors_);
    if (std::abs(left - left_) > 0.75) left_ = std::max(1, static_cast<int>(std::lround(left)));
  }
  last_ = times;
  return left_;
}

}  // namespace platform::ml::kernels
