#include "Support/Net/WithoutCaBundle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Support/Files/TemporaryFolder.h"
#include "Support/Process/ChildProcess.h"

namespace testsupport {
namespace {

// Where libcurl looks for the trusted certificates, as Debian builds it.
constexpr const char* kCertificates = "/etc/ssl/certs";
constexpr const char* kBundle = "/etc/ssl/certs/ca-certificates.crt";
// A whole test binary starts in the child, Qt and all.
constexpr std::chrono::seconds kRunBound{180};

// GTEST_SKIP returns from the function it stands in, which must return nothing.
void skip(const std::string& reason) {
  GTEST_SKIP() << reason;
}

}  // namespace

bool withoutCaBundle() {
  if (!std::filesystem::exists(kBundle)) return true;
  if (runProcess({"unshare", "--mount", "true"}, std::chrono::seconds(10)) != 0) {
    skip(std::string("needs a private mount namespace to hide ") + kCertificates);
    return false;
  }
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  const TemporaryFolder folder;
  const std::string output = folder.file("output").string();
  // unshare makes the new namespace's mounts private: the empty folder mounted here is seen by the
  // child alone.
  ChildProcess child(
      {"unshare", "--mount", "sh", "-c",
       std::string("mount -t tmpfs tmpfs ") + kCertificates + " && exec \"$@\"", "sh",
       std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + name},
      {}, output);
  const std::optional<int> status = child.wait(kRunBound);
  std::stringstream log;
  log << std::ifstream(output).rdbuf();
  if (!status) {
    ADD_FAILURE() << "the run without a CA bundle did not end within " << kRunBound.count()
                  << " s:\n"
                  << log.str();
  } else if (*status == 0 && log.str().find("[  SKIPPED ] " + name) != std::string::npos) {
    skip("skipped without a CA bundle:\n" + log.str());
  } else if (*status != 0 || log.str().find("[       OK ] " + name) == std::string::npos) {
    ADD_FAILURE() << "the run without a CA bundle failed:\n" << log.str();
  }
  return false;
}

}  // namespace testsupport
