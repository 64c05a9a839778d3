/*
 * Collects tensors for a safetensors file and writes it. add checks each tensor's byte count
 * against its dtype and shape and copies the bytes into entries_. write orders the entries by
 * descending element size and lists their byte ranges in a JSON header padded with spaces. It then
 * streams the length, header and data through an AtomicFile.
 */
#include <algorithm>
#include <nlohmann/json.hpp>

#include "Platform/ML/AtomicFile.h"
#include "Platform/ML/MLModelError.h"
#include "Platform/ML/SafeTensors.h"

namespace platform::ml {

void SafeTensorsWriter::add(const std::string& name, SafeTensorDType dtype,
                            std::vector<std::int64_t> shape, std::span<const std::byte> bytes) {
  std::uint64_t count = 1;
  for (auto d : shape) {
    if (d < 0)
      throw MLModelError(MLModelError::Case::invalidInput,
                         "Tensor \"" + name + "\" has a negative dimension");
    // The multiply is overflow-checked, so a shape like [2^32, 2^32] throws instead of wrapping to
    // a count that a short buffer could match.
    if (__builtin_mul_overflow(count, static_cast<std::uint64_t>(d), &count))
      throw MLModelError(MLModelError::Case::invalidInput,
                         "Tensor \"" + name + "\" of shape " + MLMultiArray::shapeText(shape) +
                             " has more elements than 64 bits can count");
  }
  std::uint64_t size = 0;
  // E.g. F32 shape [2,3] needs 6 × 4 = 24 bytes; a span of any other size throws.
  if (__builtin_mul_overflow(count, elementSize(dtype), &size) || size != bytes.size()) {
    throw MLModelError(MLModelError::Case::invalidInput,
                       "Tensor \"" + name + "\" of shape " + MLMultiArray::shapeText(shape) +
                           " and dtype " + std::string(dtypeName(dtype)) + " given " +
                           std::to_string(bytes.size()) + " bytes");
  }
  // write stores metadata under "__metadata__", so a tensor may not take that name.
  if (name == "__metadata__" || entries_.contains(name)) {
    throw MLModelError(MLModelError::Case::invalidInput,
                       "Tensor name \"" + name + "\" is already used");
  }
  entries_.emplace(
      name, Entry{dtype, std::move(shape), std::vector<std::byte>(bytes.begin(), bytes.end())});
}

void SafeTensorsWriter::add(const std::string& name, const MLMultiArray& array) {
  // Only a non-contiguous array is cloned; the clone lives until the inner add has copied its
  // bytes.
  auto contiguous = array.isContiguous() ? nullptr : array.clone();
  const MLMultiArray& source = contiguous ? *contiguous : array;
  const auto* data = static_cast<const std::byte*>(source.dataPointer());
  add(name, dtypeOf(source.dataType()), source.shape(),
      {data, static_cast<std::size_t>(source.count()) * elementSize(source.dataType())});
}

void SafeTensorsWriter::setMetadata(const std::string& key, const std::string& value) {
  metadata_[key] = value;
}

void SafeTensorsWriter::write(const std::filesystem::path& path) const {
  std::vector<const std::pair<const std::string, Entry>*> order;
  for (const auto& entry : entries_) order.push_back(&entry);
  // stable_sort keeps the map's name order among entries with equal element sizes.
  std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) {
    return elementSize(a->second.dtype) > elementSize(b->second.dtype);
  });

  nlohmann::json header = nlohmann::json::object();
  if (!metadata_.empty()) header["__metadata__"] = metadata_;
  // Offsets count from the start of the data section, so an F32 [2,3] followed by an F16 [4] get
  // [0,24] and [24,32].
  std::uint64_t offset = 0;
  for (const auto* entry : order) {
    const auto size = static_cast<std::uint64_t>(entry->second.bytes.size());
    header[entry->first] = {{"dtype", dtypeName(entry->second.dtype)},
                            {"shape", entry->second.shape},
                            {"data_offsets", {offset, offset + size}}};
    offset += size;
  }
  std::string headerText = header.dump();
  // Pads so that 8 + header length is a multiple of 64: a 100-byte header gets (64 - 108 % 64) %
  // 64 = 20 spaces.
  headerText.append((64 - (8 + headerText.size()) % 64) % 64, ' ');

  AtomicFile file(path);
  const std::uint64_t headerSize = headerText.size();
  file.write(std::as_bytes(std::span(&headerSize, 1)));
  file.write(headerText);
  for (const auto* entry : order) file.write(entry->second.bytes);
  file.commit();
}

}  // namespace platform::ml
