// The processors that other programs keep busy, from the system's processor times against this
// process's own. A loop's helpers beyond the processors left share one with another program (a
// video player, a browser), and the system sets them aside in the middle of their chunks while the
// loop waits for them.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace platform::ml::kernels {

// Processor seconds since boot, over all processors.
struct ProcessorTimes {
  double busy = 0;  // this process's included
  double idle = 0;
  double own = 0;  // this process's
};

// The times in the system's summary line ("cpu  user nice system idle iowait irq softirq steal ..."
// in clock ticks) with this process's own; nothing when the line is not such a summary.
std::optional<ProcessorTimes> parseProcessorTimes(std::string_view stat, double ownSeconds,
                                                  long ticksPerSecond);

// Processors that other programs kept busy between two readings, on a system of `processors`.
double busyElsewhere(const ProcessorTimes& before, const ProcessorTimes& after, int processors);

// The processors left to this process, read again once the last reading is an interval old.
class ProcessorLoad {
 public:
  ProcessorLoad();

  // All processors until two readings lie an interval apart, or where the system does not tell its
  // times; at least one.
  int processorsLeft(std::chrono::steady_clock::time_point now);
  int processors() const { return processors_; }

 private:
  // Long enough that the system's clock ticks add up to a fair measure.
  static constexpr std::chrono::milliseconds kInterval{500};

  int processors_;
  int left_;
  bool read_ = false;
  std::chrono::steady_clock::time_point lastRead_;
  std::optional<ProcessorTimes> last_;
};

}  // namespace platform::ml::kernels
