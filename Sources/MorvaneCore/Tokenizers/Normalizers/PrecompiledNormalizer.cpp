#include "MorvaneCore/Tokenizers/Normalizers/PrecompiledNormalizer.h"

#include <algorithm>
#include <optional>

#include "MorvaneCore/Tokenizers/UnicodeScalars.h"
#include "Platform/Text/Graphemes.h"
#include "Platform/Text/Unicode.h"
#include "Platform/Text/Utf8.h"

namespace morvane {

namespace text = platform::text;

namespace {

bool isRemoved(char32_t c) {
  return (c >= 0x01 && c <= 0x08) || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F ||
         c == 0x8F || c == 0x9F;
}

bool becomesSpace(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x1680 ||
         (c >= 0x200B && c <= 0x200F) || c == 0x2028 || c == 0x2029 || c == 0x2581 || c == 0xFEFF ||
         c == 0xFFFD;
}

constexpr std::string_view fullwidthTilde = "\xEF\xBD\x9E";

// "The map" below is the character map that precompiled tokenizer files carry, which these rules
// rebuild from the Unicode tables.

// Clusters this long or longer are never looked up whole.
constexpr std::size_t longCluster = 6;

// What the map gives one scalar, or nothing when it keeps the scalar. Its NFKC forms are those of
// the tokenizers' Unicode tables: a character assigned later stays as it is.
std::optional<std::string> mappedScalar(const Scalar& scalar) {
  if (isRemoved(scalar.value)) return std::string();
  if (becomesSpace(scalar.value)) return std::string(" ");
  if (!isAssignedInTables(scalar.value)) return std::nullopt;
  std::string normalized = text::normalize(scalar.text, text::NormalizationForm::nfkc);
  if (normalized == scalar.text) return std::nullopt;
  return normalized;
}

// Beside single scalars the map holds the canonical decompositions of characters, each scalar
// of one also written in any form whose NFKD is that scalar alone ("a" U+0341 gives U+00E1); a
// precomposed letter before a mark is no such form (U+00FC U+0301 is not held).
std::optional<std::string> mappedSequence(std::string_view sequence) {
  std::string decomposed;
  for (const Scalar& scalar : scalarsOf(sequence)) {
    if (!isAssignedInTables(scalar.value)) return std::nullopt;
    const std::string part = text::normalize(scalar.text, text::NormalizationForm::nfkd);
    if (text::scalarCount(part) != 1) return std::nullopt;
    decomposed += part;
  }
  if (!text::isNormalized(decomposed, text::NormalizationForm::nfd)) return std::nullopt;
  const std::string composed = text::normalize(decomposed, text::NormalizationForm::nfc);
  if (text::scalarCount(composed) != 1 || !isAssignedInTables(firstScalar(composed)))
    return std::nullopt;
  return text::normalize(composed, text::NormalizationForm::nfkc);
}

// A short cluster is replaced whole by what the map gives its shortest beginning that it holds,
// so the marks after a composed letter are lost ("e" U+0302 U+0301 gives U+00EA); other clusters
// are mapped scalar by scalar.
void appendCluster(std::string_view cluster, std::string& out) {
  const std::vector<Scalar> scalars = scalarsOf(cluster);
  if (cluster.size() < longCluster) {
    for (std::size_t count = 1; count <= scalars.size(); ++count) {
      const Scalar& last = scalars[count - 1];
      const std::size_t length =
          static_cast<std::size_t>(last.text.data() - cluster.data()) + last.text.size();
      const auto mapped =
          count == 1 ? mappedScalar(last) : mappedSequence(cluster.substr(0, length));
      if (mapped) {
        out += *mapped;
        return;
      }
    }
  }
  for (const Scalar& scalar : scalars)
    out += mappedScalar(scalar).value_or(std::string(scalar.text));
}

// Below U+0300 every scalar is a cluster of its own but a carriage return before a line feed,
// and is old enough for the tables: the whole text normalises in one go.
std::string normalizeLowScalars(std::string_view source) {
  std::string rewritten;
  rewritten.reserve(source.size());
  char32_t previous = 0;
  for (const Scalar& scalar : scalarsOf(source)) {
    const char32_t c = scalar.value;
    if (isRemoved(c) || (previous == U'\r' && c == U'\n')) {
      previous = 0;
      continue;
    }
    previous = c;
    if (becomesSpace(c)) {
      rewritten.push_back(' ');
    } else {
      rewritten.append(scalar.text);
    }
  }
  return text::normalize(rewritten, text::NormalizationForm::nfkc);
}

// The text mapped cluster by cluster, each on its own. One-scalar clusters gather in a run that
// is normalised in one go, up to a cluster that could interact with what comes before it.
std::string normalizeClusters(std::string_view source) {
  if (std::all_of(source.begin(), source.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0xCC; })) {
    return normalizeLowScalars(source);
  }
  std::string out;
  std::string run;
  out.reserve(source.size());
  run.reserve(source.size());
  const auto endRun = [&] {
    out += text::normalize(run, text::NormalizationForm::nfkc);
    run.clear();
  };
  const std::vector<std::size_t> boundaries = text::graphemeBoundaries(source);
  for (std::size_t k = 1; k < boundaries.size(); ++k) {
    const std::string_view cluster =
        source.substr(boundaries[k - 1], boundaries[k] - boundaries[k - 1]);
    const auto decoded = text::decodeScalar(cluster, 0);
    if (decoded.length < cluster.size()) {
      endRun();
      appendCluster(cluster, out);
      continue;
    }
    // Below U+0300 every scalar is old enough and has a boundary before it.
    const char32_t c = decoded.scalar;
    const bool low = c < 0x300;
    if (!low && !text::hasNormalizationBoundaryBefore(c, text::NormalizationForm::nfkc)) endRun();
    if (isRemoved(c)) continue;
    if (becomesSpace(c)) {
      run.push_back(' ');
    } else if (low || isAssignedInTables(c) ||
               text::isNormalized(cluster, text::NormalizationForm::nfkc)) {
      run.append(cluster);
    } else {
      endRun();
      out.append(cluster);
    }
  }
  endRun();
  return out;
}

}  // namespace

std::string PrecompiledNormalizer::normalize(std::string_view source) const {
  const std::string repaired =
      text::firstIllFormedOffset(source) ? text::repairUtf8(source) : std::string(source);
  if (repaired.find(fullwidthTilde) == std::string::npos) return normalizeClusters(repaired);

  // NFKC would turn the fullwidth tilde into "~"; normalise the pieces between tildes on their own.
  std::string out;
  std::size_t position = 0;
  while (position <= repaired.size()) {
    std::size_t next = repaired.find(fullwidthTilde, position);
    if (next == std::string::npos) next = repaired.size();
    if (next > position) {
      if (!out.empty()) out.append(fullwidthTilde);
      out.append(normalizeClusters(std::string_view(repaired).substr(position, next - position)));
    }
    position = next + fullwidthTilde.size();
  }
  return out;
}

}  // namespace morvane
