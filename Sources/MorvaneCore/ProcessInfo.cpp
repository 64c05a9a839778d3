/*
 * Reads machine facts from /proc, /sys and uname. Each public query caches its text in a
 * function-local static on first call, so later calls return the same reference. Text fields try
 * /proc/cpuinfo keys in the order listed, then fall back to the machine architecture or "unknown",
 * which keeps them non-empty. Counts fall back to the online processor count, which is at least 1.
 */
#include "MorvaneCore/ProcessInfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

namespace morvane {
namespace {

// The first line of a file, cut at a zero byte and stripped of surrounding white space.
std::string firstLine(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string line;
  // A missing file leaves the line empty, and the callers' fallbacks then take over.
  std::getline(file, line);
  line = line.substr(0, line.find('\0'));
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  line.erase(line.begin(), std::find_if(line.begin(), line.end(), notSpace));
  line.erase(std::find_if(line.rbegin(), line.rend(), notSpace).base(), line.end());
  return line;
}

std::string machine() {
  utsname name{};
  if (uname(&name) == 0 && name.machine[0] != '\0') return name.machine;
  return "unknown";
}

// The value of the first "key : value" line of /proc/cpuinfo whose key is one of `keys`.
std::string cpuInfo(std::initializer_list<std::string_view> keys) {
  std::ifstream file("/proc/cpuinfo");
  std::string line;
  while (std::getline(file, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    // Padding before the colon is cut so that a key such as "model name\t" matches its listed
    // name; an all-blank key becomes empty because npos + 1 wraps to 0.
    key.erase(key.find_last_not_of(" \t") + 1);
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) continue;
    size_t start = line.find_first_not_of(" \t", colon + 1);
    if (start != std::string::npos) return line.substr(start);
  }
  return "";
}

std::string orElse(std::string value, const std::string& fallback) {
  return value.empty() ? fallback : value;
}

long onlineProcessors() {
  // sysconf gives -1 on failure, so the count is held at 1 or more.
  return std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
}

// Distinct (package, core) pairs; the processor count when the system does not list them.
std::string coreCount() {
  std::ifstream file("/proc/cpuinfo");
  std::set<std::pair<std::string, std::string>> cores;
  std::string line;
  std::string package;
  while (std::getline(file, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Values start two bytes past the colon, as in "core id\t: 3"; a shorter line gives an empty
    // value.
    std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
    if (line.starts_with("physical id")) package = value;
    // Each core id is paired with the latest physical id above it, so equal core ids on different
    // packages count separately. For example, packages 0 and 1, each with cores 0 and 1, give 4.
    if (line.starts_with("core id")) cores.emplace(package, value);
  }
  return std::to_string(cores.empty() ? onlineProcessors() : static_cast<long>(cores.size()));
}

}  // namespace

std::string ProcessInfo::stringFromSysctl(const std::string& name) {
  if (name.empty() || name.find("..") != std::string::npos) return "";
  std::string path = "/proc/sys/" + name;
  // Dots after the 10-character "/proc/sys/" prefix become slashes, so "kernel.ostype" reads
  // /proc/sys/kernel/ostype.
  std::replace(path.begin() + 10, path.end(), '.', '/');
  return firstLine(path);
}

const std::string& ProcessInfo::processor() {
  static const std::string value =
      orElse(cpuInfo({"model name", "Hardware", "cpu model", "Processor", "cpu"}), machine());
  return value;
}

const std::string& ProcessInfo::cores() {
  static const std::string value = coreCount();
  return value;
}

const std::string& ProcessInfo::threads() {
  static const std::string value = std::to_string(onlineProcessors());
  return value;
}

const std::string& ProcessInfo::vendor() {
  static const std::string value =
      orElse(cpuInfo({"vendor_id", "CPU implementer", "vendor"}), "unknown");
  return value;
}

const std::string& ProcessInfo::family() {
  static const std::string value = orElse(cpuInfo({"cpu family", "CPU architecture"}), machine());
  return value;
}

const std::string& ProcessInfo::hwModel() {
  static const std::string value = orElse(firstLine("/sys/class/dmi/id/product_name"),
                                          orElse(firstLine("/proc/device-tree/model"), machine()));
  return value;
}

}  // namespace morvane
