// Machine information read from the system: processor, core and thread counts, vendor, family and
// the machine's model name.
#pragma once

#include <string>

namespace morvane {

// The six queries are computed once per process, on first use, and never give an empty text.
class ProcessInfo {
 public:
  // The kernel value `name` ("kernel.ostype" is /proc/sys/kernel/ostype) up to its first zero byte
  // or line end; empty when the system does not know it.
  static std::string stringFromSysctl(const std::string& name);

  static const std::string& processor();
  static const std::string& cores();
  static const std::string& threads();
  static const std::string& vendor();
  static const std::string& family();
  // The DMI product name, else the device-tree model, else the machine architecture.
  static const std::string& hwModel();
};

}  // namespace morvane
