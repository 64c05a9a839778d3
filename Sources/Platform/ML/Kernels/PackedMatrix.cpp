#include "Platform/ML/Kernels/PackedMatrix.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "Platform/ML/Kernels/Threads.h"

namespace platform::ml::kernels {

namespace {

// Outputs a panel aims at: the panel stays in a core's second-level cache while the thread takes
// several bands of rows through it, and a window's products have enough tiles for eight threads.
constexpr int kPanelColumns = 256;

// A panel made for a thread takes at most this many floats of the thread's buffers.
constexpr int kStagedFloats = 1 << 19;

bool reorders(DnnlType type, const Packing& packing) {
  return type == DnnlType::bf16 || packing.copied;
}

// Whether a panel is read where the matrix lies: float32 and not reordered.
bool borrows(const Matrix& source, DnnlType type, const Packing& packing) {
  return !reorders(type, packing) && source.type == ElementType::float32;
}

int panelWidthFor(const Matrix& source, DnnlType type, const Packing& packing) {
  int columns = kPanelColumns;
  if (!reorders(type, packing) && !borrows(source, type, packing))
    columns =
        std::min(columns, std::max(16, kStagedFloats / std::max(source.columns, 1) / 16 * 16));
  const int units = (source.rows + packing.unit - 1) / packing.unit;
  return packing.unit * std::clamp(columns / packing.unit, 1, std::max(units, 1));
}

std::uint64_t nextIdentifier() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

}  // namespace

PackedMatrix::PackedMatrix(const Matrix& source, DnnlType type, const Packing& packing)
    : source_(source),
      identifier_(nextIdentifier()),
      type_(type),
      rows_(source.rows),
      columns_(source.columns),
      panelWidth_(panelWidthFor(source, type, packing)) {
  panels_ = (rows_ + panelWidth_ - 1) / panelWidth_;
  if (!reorders(type_, packing)) return;
  offsets_.resize(static_cast<std::size_t>(panels_) + 1);
  for (int p = 0; p < panels_; ++p)
    offsets_[p + 1] = offsets_[p] + DnnlMatmul::reorderedBytes(columns_, panelColumns(p), type_);
  reordered_.resize(offsets_.back());
  parallelFor(panels_, 1, [&](std::int64_t begin, std::int64_t end) {
    std::vector<float> panel(static_cast<std::size_t>(panelWidth_) * columns_);
    for (auto p = begin; p < end; ++p) {
      const int outputs = panelColumns(static_cast<int>(p));
      matrixRows(source, static_cast<int>(p) * panelWidth_, outputs, panel.data());
      DnnlMatmul::reorder(columns_, outputs, type_, panel.data(), columns_,
                          reordered_.data() + offsets_[p]);
    }
  });
  source_.data = nullptr;  // the caller may give the source's memory back
}

int PackedMatrix::panelColumns(int panel) const {
  return std::min(panelWidth_, rows_ - panel * panelWidth_);
}

const void* PackedMatrix::panel(int panel) const {
  if (!reordered_.empty()) return reordered_.data() + offsets_[panel];
  if (source_.type == ElementType::float32)
    return static_cast<const float*>(source_.data) +
           static_cast<std::size_t>(panel) * panelWidth_ * columns_;
  // The thread's last panel, kept while its tiles take the same one.
  struct Staged {
    std::uint64_t matrix = 0;
    int panel = -1;
    FloatBuffer widened, reordered;
  };
  thread_local Staged staged;
  if (staged.matrix != identifier_ || staged.panel != panel) {
    const int outputs = panelColumns(panel);
    staged.widened.resize(static_cast<std::size_t>(outputs) * columns_);
    {
      // On this thread alone: tiles run inside the threads' loop.
      const SerialLoops alone;
      matrixRows(source_, panel * panelWidth_, outputs, staged.widened.data());
    }
    staged.reordered.resize(
        (DnnlMatmul::reorderedBytes(columns_, outputs, type_) + sizeof(float) - 1) / sizeof(float));
    DnnlMatmul::reorder(columns_, outputs, type_, staged.widened.data(), columns_,
                        staged.reordered.data());
    staged.matrix = identifier_;
    staged.panel = panel;
  }
  return staged.reordered.data();
}

const std::string& PackedMatrix::implementation() const {
  return DnnlMatmul::of({.rows = 64,
                         .depth = columns_,
                         .columns = panelWidth_,
                         .input = type_,
                         .weights = layout()})
      .implementation();
}

}  // namespace platform::ml::kernels
