#include "Platform/ML/Kernels/FloatBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace platform::ml::kernels {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

void* mapLargeBlock(std::size_t bytes) {
  // Mapped one huge page over and trimmed, so that the block starts on a huge-page boundary.
  const std::size_t mapped = bytes + kHugePage;
  void* area = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(area);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = start + mapped;
  const std::uintptr_t blockEnd = aligned + bytes;
  if (aligned > start) munmap(area, aligned - start);
  // Whole pages past the block go back; the page that holds its last byte stays mapped.
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t keptEnd = (blockEnd + page - 1) & ~(page - 1);
  if (end > keptEnd) munmap(reinterpret_cast<void*>(keptEnd), end - keptEnd);
  madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void unmapLargeBlock(void* block, std::size_t bytes) {
  munmap(block, bytes);
}

}  // namespace platform::ml::kernels
