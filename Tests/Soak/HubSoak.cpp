// Soak run of the hub cache against the test hub misbehaving at random: snapshots of a 50 MB
// repository, cut, misplaced, stalled and failed transfers, two client processes at once. At the
// end every cached file must be byte-identical to the served one or absent, and no client run may
// outlast the client's own limits. Not part of the test suite: scripts/soak.sh runs it.
//
// Usage: HubSoak [runs, default 200] [seed]
//        HubSoak --client <cache folder> <endpoint>   (one snapshot, exit status 0 or 1)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MorvaneCore/Hub/HubApi.h"
#include "Support/Files/TemporaryFolder.h"
#include "Support/Net/HubTestServer.h"
#include "Support/Process/ChildProcess.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A client run stalls at most its idle limit (10 s) per attempt, six attempts per file, and
// transfers 50 MB on the loopback: anything past this is a hang.
constexpr auto kRunLimit = std::chrono::seconds(300);

const std::vector<std::pair<std::string, std::size_t>> kFiles = {
    {"model.safetensors", 40u << 20}, {"part2.bin", 9u << 20},
    {"tokenizer.json", 700u << 10},   {"config.json", 300},
    {"sub/vocab.txt", 5000},
};

std::string randomBytes(std::size_t size, std::mt19937_64& random) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t word = random();
    std::memcpy(bytes.data() + i, &word, std::min<std::size_t>(8, size - i));
  }
  return bytes;
}

std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

int runClient(const fs::path& cache, const std::string& endpoint) {
  try {
    morvane::HubApi hub(cache, std::nullopt, endpoint, false, false);
    hub.retryDelay = std::chrono::milliseconds(100);
    hub.snapshot({"owner/repo"});
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "client " << getpid() << ": " << error.what() << "\n";
    return 1;
  }
}

pid_t spawnClient(const fs::path& cache, const std::string& endpoint) {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    testsupport::endWithParent(parent);
    const std::string cacheText = cache.string();
    execl("/proc/self/exe", "HubSoak", "--client", cacheText.c_str(), endpoint.c_str(), nullptr);
    _exit(127);
  }
  return pid;
}

// The exit status of `pid`, or -1 after killing it when it outlasts the limit.
int waitBounded(pid_t pid) {
  const auto deadline = Clock::now() + kRunLimit;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Every cached file is the served one or absent; returns the number of faults found.
int verifyCache(const fs::path& served, const fs::path& cache, bool mustBeComplete) {
  int faults = 0;
  for (const auto& [name, size] : kFiles) {
    const fs::path cached = cache / "models/owner/repo" / name;
    if (!fs::exists(cached)) {
      if (mustBeComplete) {
        std::cerr << "missing after a successful run: " << name << "\n";
        ++faults;
      }
      continue;
    }
    if (readFile(cached) != readFile(served / name)) {
      std::cerr << "CORRUPT: " << name << "\n";
      ++faults;
    }
  }
  return faults;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--client") return runClient(argv[2], argv[3]);
  const int runs = argc > 1 ? std::stoi(argv[1]) : 200;
  const auto seed = argc > 2 ? std::stoull(argv[2]) : std::random_device()();
  std::cout << "seed " << seed << "\n";
  std::mt19937_64 random(seed);

  testsupport::TemporaryFolder folder;
  const fs::path served = folder.path() / "served/models/owner/repo";
  for (const auto& [name, size] : kFiles) {
    fs::create_directories((served / name).parent_path());
    std::ofstream(served / name, std::ios::binary) << randomBytes(size, random);
  }
  const fs::path cache = folder.path() / "cache";
  testsupport::HubTestServer server(folder.path() / "served");
  using RangeFault = testsupport::HubTestServer::RangeFault;

  int faults = 0, hangs = 0, failedRuns = 0;
  for (int run = 1; run <= runs; ++run) {
    // Take away part of the cache so that there is something to fetch.
    for (const auto& [name, size] : kFiles) {
      if (random() % 3 == 0) fs::remove(cache / "models/owner/repo" / name);
    }
    const auto pick = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    server.cutBodies(pick(40) ? random() % (12u << 20) : 0, static_cast<int>(random() % 4));
    server.misanswerRange(pick(25) ? RangeFault::bytesFromZero : RangeFault::rangeFromZero,
                          pick(40) ? 1 : 0);
    if (pick(5)) server.stallBody(random() % (4u << 20));
    server.failRequests(500, pick(20) ? static_cast<int>(random() % 3) : 0,
                        pick(50) ? "resolve" : "lfs");
    const int clients = pick(30) ? 2 : 1;

    std::vector<pid_t> pids;
    for (int i = 0; i < clients; ++i) pids.push_back(spawnClient(cache, server.endpoint()));
    bool allSucceeded = true;
    for (const pid_t pid : pids) {
      const int status = waitBounded(pid);
      if (status == -1) {
        std::cerr << "run " << run << ": client " << pid << " HUNG past the limit\n";
        ++hangs;
      }
      allSucceeded = allSucceeded && status == 0;
    }
    failedRuns += !allSucceeded;
    const int found = verifyCache(served, cache, allSucceeded);
    faults += found;
    std::cout << "run " << run << ": " << clients << " client(s), "
              << (allSucceeded ? "succeeded" : "failed") << (found ? ", CACHE FAULTS" : "")
              << std::endl;
  }
  server.cutBodies(0, 0);
  server.misanswerRange(RangeFault::none, 0);
  server.failRequests(500, 0);
  // A last clean run must complete the cache from whatever state the faults left.
  const int last = waitBounded(spawnClient(cache, server.endpoint()));
  faults += verifyCache(served, cache, true);
  std::cout << runs << " runs, " << failedRuns << " failed as the faults made them, " << hangs
            << " hung, " << faults << " cache faults, final clean run "
            << (last == 0 ? "succeeded" : "FAILED") << "\n";
  return faults == 0 && hangs == 0 && last == 0 ? 0 : 1;
}
