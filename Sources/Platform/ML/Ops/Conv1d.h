// A one-dimensional convolution of width 3 with padding 1, and GELU after it, on time-major rows:
// the sum of three float32 matrix products, one a tap, each over a run of input rows, summed in
// the tiles that make them. The input is held in `stride` phases (row i in phase i mod stride, at
// i / stride), each between zero rows, so that every tap reads one dense run of rows; whoever makes
// the input puts its rows straight into their places, and no pass of its own gathers them. The
// weights stay as the file holds them (binary16, mostly) and are widened for each use into room
// the caller keeps, a group of outputs at a time where the room is smaller than all of them: a
// float32 copy beside them would raise the memory a model takes to load, and room for all of
// them the memory a window takes.
#pragma once

#include <cstddef>
#include <functional>

#include "Platform/ML/Kernels/Matrix.h"

namespace platform::ml::ops {

struct Conv1d {
  // weight [outChannels, 3·inChannels], stored [outChannels, 3, inChannels] (tap-major), float32
  // or binary16, and bias [outChannels], borrowed.
  kernels::Matrix weight;
  const float* bias = nullptr;
  int stride = 1;

  int inChannels() const { return weight.columns / 3; }
  int outChannels() const { return weight.rows; }

  int outputLength(int inputLength) const { return (inputLength - 1) / stride + 1; }
  // Floats of the weights widened: all of them, and those of the groups of outputs that `room`
  // floats take at a time (at least one small group, however small the room).
  std::size_t weightsSize() const { return static_cast<std::size_t>(weight.rows) * weight.columns; }
  std::size_t groupWeightsSize(std::size_t room) const {
    return static_cast<std::size_t>(groupSize(room)) * weight.columns;
  }
  // Floats of the input, in its phases, of `inputLength` rows.
  std::size_t inputSize(int inputLength) const;
  // Puts channels [first, first + count) of input row i, x[count], in its place in `input`.
  void place(const float* x, int i, int first, int count, int inputLength, float* input) const;
  // Sets the zero rows of `input` that the taps read beyond either end.
  void pad(int inputLength, float* input) const;
  // Hands results(first, rows, column, columns, out) each tile of GELU(conv(x) + bias): rows
  // [first, first + rows) and outputs [column, column + columns), out[rows, columns]. The weights
  // are widened into `weights`, groupWeightsSize(room) floats, a group at a time.
  using Results =
      std::function<void(int first, int rows, int column, int columns, const float* out)>;
  void apply(const float* input, int inputLength, float* weights, std::size_t room,
             const Results& results) const;

  // Rows of each phase: its share of the input between a zero row before and one after.
  int phaseRows(int inputLength) const { return (inputLength + stride - 1) / stride + 2; }
  // Where tap `tap`'s run of rows starts in the input.
  std::size_t tapStart(int tap, int inputLength) const;
  // Outputs of the groups whose weights `room` floats hold: groups of equal size, in whole units,
  // as few as the room allows.
  int groupSize(std::size_t room) const;
};

}  // namespace platform::ml::ops
