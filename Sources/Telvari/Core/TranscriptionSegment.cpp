/*
 * Gives segments and word timings their equality, hashing and JSON form. Equality and hashing walk
 * the same fields in the same order. Hashing feeds texts through the same NFC form that equality
 * falls back on, so values that compare equal hash alike. The codecs write each member under its
 * field name and read all of them back as required, except the optional words.
 */
#include "Telvari/Core/TranscriptionSegment.h"

#include <functional>

#include "Platform/Text/TextError.h"
#include "Platform/Text/Unicode.h"

namespace telvari {

namespace {

// Canonically equivalent texts share one composed form; ill-formed UTF-8 stands for itself.
std::string canonical(const std::string& text) {
  try {
    // For example, "é" as one code point and as "e" plus a combining accent both normalise to the
    // single code point.
    return platform::text::normalize(text, platform::text::NormalizationForm::nfc);
  } catch (const platform::text::TextError&) {
    return text;
  }
}

bool sameText(const std::string& a, const std::string& b) {
  // The byte comparison first spares both normalisations in the common case.
  return a == b || canonical(a) == canonical(b);
}

class Hasher {
 public:
  // Each added value is mixed into the seed, so the result depends on the order of additions.
  void add(size_t value) { seed_ ^= value + 0x9e3779b97f4a7c15ULL + (seed_ << 6) + (seed_ >> 2); }
  void add(int64_t value) { add(std::hash<int64_t>{}(value)); }
  // 0 and -0 are equal, so they hash alike.
  void add(float value) { add(std::hash<float>{}(value == 0.0f ? 0.0f : value)); }
  // Hashes the canonical form that sameText compares, so equivalent texts hash alike.
  void add(const std::string& text) { add(std::hash<std::string>{}(canonical(text))); }
  template <class T>
  void add(const std::vector<T>& values) {
    // The size first keeps adjacent vectors apart: [1] then [] adds 1, 1, 0, while [] then [1]
    // adds 0, 1, 1.
    add(values.size());
    for (const auto& value : values) add(value);
  }
  void add(const std::map<int64_t, float>& map) {
    add(map.size());
    // std::map visits keys in ascending order, so equal maps add the same sequence.
    for (const auto& [key, value] : map) {
      add(key);
      add(value);
    }
  }
  void add(const WordTiming& word) { add(std::hash<WordTiming>{}(word)); }
  size_t value() const { return seed_; }

 private:
  size_t seed_ = 0;
};

}  // namespace

bool operator==(const WordTiming& a, const WordTiming& b) {
  return sameText(a.word, b.word) && a.tokens == b.tokens && a.start == b.start && a.end == b.end &&
         a.probability == b.probability;
}

bool operator==(const TranscriptionSegment& a, const TranscriptionSegment& b) {
  // words compares as optionals: absent equals only absent, and present lists compare word by word
  // with WordTiming's operator==.
  return a.id == b.id && a.seek == b.seek && a.start == b.start && a.end == b.end &&
         sameText(a.text, b.text) && a.tokens == b.tokens && a.tokenLogProbs == b.tokenLogProbs &&
         a.temperature == b.temperature && a.avgLogprob == b.avgLogprob &&
         a.compressionRatio == b.compressionRatio && a.noSpeechProb == b.noSpeechProb &&
         a.words == b.words;
}

Json JSONCodec<WordTiming>::encode(const WordTiming& w) {
  return Json{{"word", w.word},
              {"tokens", encodeJSON(w.tokens)},
              {"start", encodeJSON(w.start)},
              {"end", encodeJSON(w.end)},
              {"probability", encodeJSON(w.probability)}};
}

WordTiming JSONCodec<WordTiming>::decode(const Json& json, const std::string& path) {
  JSONObjectReader in(json, path);
  return WordTiming{.word = in.required<std::string>("word"),
                    .tokens = in.required<std::vector<int64_t>>("tokens"),
                    .start = in.required<float>("start"),
                    .end = in.required<float>("end"),
                    .probability = in.required<float>("probability")};
}

Json JSONCodec<TranscriptionSegment>::encode(const TranscriptionSegment& s) {
  Json json = {{"id", s.id},
               {"seek", s.seek},
               {"start", encodeJSON(s.start)},
               {"end", encodeJSON(s.end)},
               {"text", s.text},
               {"tokens", encodeJSON(s.tokens)},
               {"tokenLogProbs", encodeJSON(s.tokenLogProbs)},
               {"temperature", encodeJSON(s.temperature)},
               {"avgLogprob", encodeJSON(s.avgLogprob)},
               {"compressionRatio", encodeJSON(s.compressionRatio)},
               {"noSpeechProb", encodeJSON(s.noSpeechProb)}};
  encodeOptionalMember(json, "words", s.words);
  return json;
}

TranscriptionSegment JSONCodec<TranscriptionSegment>::decode(const Json& json,
                                                             const std::string& path) {
  JSONObjectReader in(json, path);
  // Every member but words is required; a missing "words" leaves the optional empty.
  return TranscriptionSegment{
      .id = in.required<int64_t>("id"),
      .seek = in.required<int64_t>("seek"),
      .start = in.required<float>("start"),
      .end = in.required<float>("end"),
      .text = in.required<std::string>("text"),
      .tokens = in.required<std::vector<int64_t>>("tokens"),
      .tokenLogProbs = in.required<std::vector<std::map<int64_t, float>>>("tokenLogProbs"),
      .temperature = in.required<float>("temperature"),
      .avgLogprob = in.required<float>("avgLogprob"),
      .compressionRatio = in.required<float>("compressionRatio"),
      .noSpeechProb = in.required<float>("noSpeechProb"),
      .words = in.optional<std::vector<WordTiming>>("words"),
  };
}

}  // namespace telvari

// Mixes the fields in the same order that operator== compares them.
size_t std::hash<telvari::WordTiming>::operator()(const telvari::WordTiming& w) const {
  telvari::Hasher hasher;
  hasher.add(w.word);
  hasher.add(w.tokens);
  hasher.add(w.start);
  hasher.add(w.end);
  hasher.add(w.probability);
  return hasher.value();
}

size_t std::hash<telvari::TranscriptionSegment>::operator()(
    const telvari::TranscriptionSegment& s) const {
  telvari::Hasher hasher;
  hasher.add(s.id);
  hasher.add(s.seek);
  hasher.add(s.start);
  hasher.add(s.end);
  hasher.add(s.text);
  hasher.add(s.tokens);
  hasher.add(s.tokenLogProbs);
  hasher.add(s.temperature);
  hasher.add(s.avgLogprob);
  hasher.add(s.compressionRatio);
  hasher.add(s.noSpeechProb);
  // Absent words add 0 and an empty list adds 1, so the two hash apart just as they compare
  // unequal.
  hasher.add(s.words.has_value() ? s.words->size() + 1 : 0);
  if (s.words) hasher.add(*s.words);
  return hasher.value();
}
