/*
 * Stateless helpers for the transcribe task. Token ids become a quoted list of their texts, and
 * half-precision values become the shortest decimal that reads back exactly. Seconds become a 16
 * kHz sample index, and a matrix can have its trailing rows zeroed in place.
 */
#include "Telvari/Core/TranscribeTaskSupport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Telvari/Core/Text/WhisperTokenizer.h"

namespace telvari {

std::string tokenTextsDescription(std::span<const int64_t> tokens,
                                  const WhisperTokenizer& tokenizer) {
  std::string text = "[";
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) text += ", ";
    // Appended piece by piece: GCC 12 warns falsely about the temporary of a chained "+".
    text += '"';
    text += tokenizer.convertIdToToken(tokens[i]).value_or("");
    text += '"';
  }
  // Two tokens with texts a and b give ["a", "b"]; no tokens give "[]".
  return text + "]";
}

std::string halfDescription(platform::ml::Half value) {
  if (value.isNaN()) return "nan";
  if (value.isInfinite()) return float(value) < 0 ? "-inf" : "inf";
  char text[32];
  // Tries 1 to 5 significant digits and keeps the first that rounds back to the same bits. 2048
  // fails as "2e+03" and "2.05e+03" and stops at "2048".
  for (int digits = 1; digits <= 5; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(float(value)));
    if (platform::ml::Half(std::strtof(text, nullptr)).bits() == value.bits()) break;
  }
  std::string result = text;
  // Exponent forms such as "2e+03" are left as they are; only a plain integer like "1" gains ".0".
  if (result.find_first_of(".en") == std::string::npos) result += ".0";
  return result;
}

int64_t samplePosition(float seconds, int64_t otherwise) {
  const float samples = seconds * 16000.0f;
  // 2^63 bounds the conversion to int64_t. For example, 1.5 s gives 24000 and -0.5 s gives -8000.
  if (!std::isfinite(samples) || std::fabs(samples) >= 0x1p63f) return otherwise;
  return static_cast<int64_t>(samples);
}

void clearRows(platform::ml::MLMultiArray& matrix, int64_t firstRow) {
  const auto& shape = matrix.shape();
  if (shape.size() != 2) return;
  // A negative firstRow clears every row; a firstRow at or past the row count clears none.
  firstRow = std::clamp<int64_t>(firstRow, 0, shape[0]);
  if (matrix.isContiguous()) {
    const auto rowBytes =
        static_cast<size_t>(shape[1]) * platform::ml::elementSize(matrix.dataType());
    // With shape [4, 3] of 2-byte elements and firstRow 1, this zeroes 18 bytes from offset 6.
    std::memset(static_cast<char*>(matrix.dataPointer()) + static_cast<size_t>(firstRow) * rowBytes,
                0, static_cast<size_t>(shape[0] - firstRow) * rowBytes);
    return;
  }
  const auto& strides = matrix.strides();
  for (int64_t row = firstRow; row < shape[0]; ++row)
    for (int64_t column = 0; column < shape[1]; ++column)
      matrix.setValue(row * strides[0] + column * strides[1], 0);
}

}  // namespace telvari
