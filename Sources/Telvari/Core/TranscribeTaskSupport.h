// Small helpers shared by the transcribe task's window loop and its decoding with fallback.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "Platform/ML/Half.h"
#include "Platform/ML/MLMultiArray.h"

namespace telvari {

class WhisperTokenizer;

// The tokens' texts as a bracketed list of quoted strings; an id without text gives "".
std::string tokenTextsDescription(std::span<const int64_t> tokens,
                                  const WhisperTokenizer& tokenizer);

// The shortest decimal text that reads back as the same half-precision value ("0.2", "1.0").
std::string halfDescription(platform::ml::Half value);

// `seconds` as a sample index at 16 kHz, truncated; `otherwise` for a time that is no sample
// index (not finite, or beyond 64 bits).
int64_t samplePosition(float seconds, int64_t otherwise);

// Zeroes the rows of a [rows, columns] matrix from `firstRow` on.
void clearRows(platform::ml::MLMultiArray& matrix, int64_t firstRow);

}  // namespace telvari
