/*
 * Maps a safetensors file read-only, checks its JSON header and exposes each tensor as a view into
 * the mapping. open() maps the whole file, closes the descriptor and runs parse(). parse() checks
 * the 8-byte length, the header, each entry's dtype, shape and byte range, and rejects overlapping
 * ranges, filling the names, the name-to-view map and the metadata. Views give typed spans or
 * float copies, and array() wraps a view in an array that holds the file through shared_from_this,
 * so the mapping outlives it. releasePages drops the whole pages inside a byte range from memory.
 */
#include "Platform/ML/SafeTensors.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "Platform/Files/RegularFile.h"
#include "Platform/ML/MLModelError.h"
#include "Platform/Text/JsonDepth.h"

namespace platform::ml {
namespace {

// Pairs each dtype with its header name and its size in bytes.
struct DTypeInfo {
  SafeTensorDType dtype;
  std::string_view name;
  std::size_t size;
};

// parse() matches a header's dtype text exactly against these names.
constexpr DTypeInfo kDTypes[] = {
    {SafeTensorDType::BOOL, "BOOL", 1}, {SafeTensorDType::U8, "U8", 1},
    {SafeTensorDType::I8, "I8", 1},     {SafeTensorDType::U16, "U16", 2},
    {SafeTensorDType::I16, "I16", 2},   {SafeTensorDType::F16, "F16", 2},
    {SafeTensorDType::BF16, "BF16", 2}, {SafeTensorDType::U32, "U32", 4},
    {SafeTensorDType::I32, "I32", 4},   {SafeTensorDType::F32, "F32", 4},
    {SafeTensorDType::U64, "U64", 8},   {SafeTensorDType::I64, "I64", 8},
    {SafeTensorDType::F64, "F64", 8},
};

// This is a linear search; a value missing from the table falls back to the first entry, BOOL of 1
// byte.
const DTypeInfo& info(SafeTensorDType dtype) {
  for (const auto& entry : kDTypes) {
    if (entry.dtype == dtype) return entry;
  }
  return kDTypes[0];
}

// The header may claim anything; it must not make us read past the file or allocate wildly.
constexpr std::uint64_t kMaxHeaderSize = 100u << 20;

// Reads a T in host byte order from an address that may be unaligned, through memcpy.
template <class T>
T load(const std::byte* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// A double beyond float's range becomes the infinity of its sign, as rounding would make it; a
// plain cast of one is undefined.
float narrowed(double value) {
  constexpr double kLargest = std::numeric_limits<float>::max();
  if (value > kLargest) return std::numeric_limits<float>::infinity();
  if (value < -kLargest) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

}  // namespace

// Owns the read-only mapping and unmaps it on destruction; data stays null when nothing was
// mapped, so there is nothing to unmap.
struct SafeTensorsFile::Mapping {
  const std::byte* data = nullptr;
  std::size_t size = 0;
  ~Mapping() {
    if (data) munmap(const_cast<std::byte*>(data), size);
  }
};

// Both lookups go through info(), so an unlisted dtype reports BOOL's size and name.
std::size_t elementSize(SafeTensorDType dtype) {
  return info(dtype).size;
}
std::string_view dtypeName(SafeTensorDType dtype) {
  return info(dtype).name;
}

// Maps the array element types that have a safetensors counterpart; any value outside the switch
// yields F32.
SafeTensorDType dtypeOf(MLMultiArrayDataType dataType) {
  switch (dataType) {
    case MLMultiArrayDataType::float16:
      return SafeTensorDType::F16;
    case MLMultiArrayDataType::float32:
      return SafeTensorDType::F32;
    case MLMultiArrayDataType::float64:
      return SafeTensorDType::F64;
    case MLMultiArrayDataType::int32:
      return SafeTensorDType::I32;
    case MLMultiArrayDataType::int8:
      return SafeTensorDType::I8;
  }
  return SafeTensorDType::F32;
}

// The count is the product of the dimensions: an empty shape counts 1, and any zero dimension
// gives 0.
std::int64_t SafeTensorView::count() const {
  std::int64_t n = 1;
  for (auto d : shape) n *= d;
  return n;
}

template <class T>
std::span<const T> SafeTensorView::elements() const {
  // The requested element type must match the stored dtype exactly; nothing is converted here.
  const auto wanted = dtypeOf(dataTypeOf<T>());
  if (dtype != wanted) {
    throw MLModelError(MLModelError::Case::invalidWeights,
                       "Tensor \"" + name + "\" is " + std::string(dtypeName(dtype)) +
                           ", expected " + std::string(dtypeName(wanted)));
  }
  // Tensor bytes sit at whatever offset the header gives, so the pointer is checked before being
  // cast to T.
  if (reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(T) != 0) {
    throw MLModelError(MLModelError::Case::invalidWeights,
                       "Tensor \"" + name + "\" is not aligned");
  }
  // The length is the byte count divided by sizeof(T), which parse() made equal to count().
  return {reinterpret_cast<const T*>(bytes.data()), bytes.size() / sizeof(T)};
}

// elements<T>() is instantiated here only for these types, so only they link.
template std::span<const Half> SafeTensorView::elements<Half>() const;
template std::span<const float> SafeTensorView::elements<float>() const;
template std::span<const double> SafeTensorView::elements<double>() const;
template std::span<const std::int32_t> SafeTensorView::elements<std::int32_t>() const;
template std::span<const std::int8_t> SafeTensorView::elements<std::int8_t>() const;

// Converts any dtype to float one element at a time, reading at i times the element size; integers
// beyond 2^24 in magnitude lose precision in the cast.
std::vector<float> SafeTensorView::floats() const {
  const std::size_t n = static_cast<std::size_t>(count());
  std::vector<float> out(n);
  const std::byte* p = bytes.data();
  for (std::size_t i = 0; i < n; ++i) {
    switch (dtype) {
      case SafeTensorDType::BOOL:
      case SafeTensorDType::U8:
        out[i] = static_cast<float>(load<std::uint8_t>(p + i));
        break;
      case SafeTensorDType::I8:
        out[i] = static_cast<float>(load<std::int8_t>(p + i));
        break;
      case SafeTensorDType::U16:
        out[i] = static_cast<float>(load<std::uint16_t>(p + 2 * i));
        break;
      case SafeTensorDType::I16:
        out[i] = static_cast<float>(load<std::int16_t>(p + 2 * i));
        break;
      case SafeTensorDType::F16:
        out[i] = halfBitsToFloat(load<std::uint16_t>(p + 2 * i));
        break;
      case SafeTensorDType::BF16: {
        // bfloat16 is the top half of a float32, so shifting its bits up by 16 and reading them as
        // a float gives its exact value.
        const std::uint32_t bits = static_cast<std::uint32_t>(load<std::uint16_t>(p + 2 * i)) << 16;
        out[i] = load<float>(reinterpret_cast<const std::byte*>(&bits));
        break;
      }
      case SafeTensorDType::U32:
        out[i] = static_cast<float>(load<std::uint32_t>(p + 4 * i));
        break;
      case SafeTensorDType::I32:
        out[i] = static_cast<float>(load<std::int32_t>(p + 4 * i));
        break;
      case SafeTensorDType::F32:
        out[i] = load<float>(p + 4 * i);
        break;
      case SafeTensorDType::U64:
        out[i] = static_cast<float>(load<std::uint64_t>(p + 8 * i));
        break;
      case SafeTensorDType::I64:
        out[i] = static_cast<float>(load<std::int64_t>(p + 8 * i));
        break;
      case SafeTensorDType::F64:
        // Doubles go through narrowed(), so values beyond float's range become infinities.
        out[i] = narrowed(load<double>(p + 8 * i));
        break;
    }
  }
  return out;
}

std::shared_ptr<const SafeTensorsFile> SafeTensorsFile::open(const std::filesystem::path& path) {
  // Links are followed, as a checkpoint's files often are links into a cache.
  std::optional<files::RegularFile> opened;
  try {
    // Failures are split: a path that is not a regular file counts as invalid weights, and any
    // other failure to open counts as a missing model.
    opened.emplace(files::RegularFile::open(path, {}));
  } catch (const files::RegularFileError& error) {
    if (error.errorCase() == files::RegularFileError::Case::notRegular)
      throw MLModelError(MLModelError::Case::invalidWeights,
                         "Weights file " + path.string() + " is not a regular file");
    throw MLModelError(MLModelError::Case::modelNotFound,
                       "Cannot open weights file " + path.string() + ": " + error.reason());
  }
  const auto size = static_cast<std::size_t>(opened->size());
  auto mapping = std::make_unique<Mapping>();
  // A zero-length file is not mapped at all, which leaves data null.
  if (size > 0) {
    // Pages are mapped read-only and private, so nothing is ever written back to the file.
    void* memory = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, opened->descriptor(), 0);
    if (memory != MAP_FAILED) {
      mapping->data = static_cast<const std::byte*>(memory);
      mapping->size = size;
    }
  }
  // The mapping stays valid after the descriptor is closed, so the file is closed at once.
  opened.reset();
  // An empty file and a failed mmap both end here, because both leave data null.
  if (!mapping->data) {
    throw MLModelError(MLModelError::Case::invalidWeights,
                       "Weights file " + path.string() + " is empty or cannot be mapped");
  }
  // The file is made shared because array() hands out shared_from_this. If parse() throws, the
  // only owner is dropped and the mapping is unmapped.
  auto file = std::make_shared<SafeTensorsFile>(path, std::move(mapping));
  file->parse();
  return file;
}

SafeTensorsFile::SafeTensorsFile(std::filesystem::path path, std::unique_ptr<Mapping> mapping)
    : path_(std::move(path)), mapping_(std::move(mapping)) {}

SafeTensorsFile::~SafeTensorsFile() = default;

void SafeTensorsFile::releasePages(std::span<const std::byte> bytes) const {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
  const auto end = begin + bytes.size();
  const auto mapped = reinterpret_cast<std::uintptr_t>(mapping_->data);
  // A range that is not wholly inside the mapping is ignored.
  if (begin < mapped || end > mapped + mapping_->size) return;
  // Only the pages wholly inside the range are released, because begin rounds up and end rounds
  // down. With 4096-byte pages, bytes [5000, 13000) release only [8192, 12288). Later reads fault
  // those pages back in from the file.
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t last = end / page * page;
  // Only advice: if the system declines, the pages simply stay.
  if (first < last) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

void SafeTensorsFile::parse() {
  const auto fail = [&](const std::string& what) {
    throw MLModelError(MLModelError::Case::invalidWeights,
                       "Malformed weights file " + path_.string() + ": " + what);
  };
  const std::size_t size = mapping_->size;
  const std::byte* data = mapping_->data;
  // The first 8 bytes hold the header's length.
  if (size < 8) fail("shorter than its 8-byte header length");
  const auto headerSize = load<std::uint64_t>(data);  // little-endian hosts only (x86-64, arm64)
  // Comparing headerSize with size − 8 (size is at least 8 here) rather than 8 + headerSize with
  // size means a huge claimed length cannot wrap around; the 100 MiB cap bounds the text handed to
  // the parser.
  if (headerSize > kMaxHeaderSize || headerSize > size - 8) {
    fail("header length " + std::to_string(headerSize) + " exceeds the file (" +
         std::to_string(size) + " bytes)");
  }
  const auto* headerBegin = reinterpret_cast<const char*>(data + 8);
  // The header starts as discarded, so a parse error, which is swallowed below, is still caught by
  // the is_discarded test.
  nlohmann::json header(nlohmann::json::value_t::discarded);
  try {
    header = platform::text::parseJson(std::string_view(headerBegin, headerSize));
  } catch (const nlohmann::json::parse_error&) {
  } catch (const nlohmann::json::out_of_range& error) {
    fail(std::string("header: ") + error.what());
  }
  if (header.is_discarded() || !header.is_object()) fail("header is not a JSON object");

  // Offsets in the header count from the first byte after it.
  const std::size_t dataStart = 8 + static_cast<std::size_t>(headerSize);
  const std::size_t dataSize = size - dataStart;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  for (const auto& [name, entry] : header.items()) {
    // The metadata entry is not a tensor and may hold only strings.
    if (name == "__metadata__") {
      if (!entry.is_object()) fail("__metadata__ is not an object");
      for (const auto& [key, value] : entry.items()) {
        if (!value.is_string()) fail("metadata \"" + key + "\" is not a text");
        metadata_[key] = value.get<std::string>();
      }
      continue;
    }
    const auto where = "tensor \"" + name + "\" ";
    if (!entry.is_object() || !entry.contains("dtype") || !entry.contains("shape") ||
        !entry.contains("data_offsets")) {
      fail(where + "lacks dtype, shape or data_offsets");
    }
    const auto& dtypeJSON = entry["dtype"];
    // A dtype that is not a string becomes an empty name, which matches no entry and fails as
    // unknown.
    const auto dtypeText = dtypeJSON.is_string() ? dtypeJSON.get<std::string>() : std::string();
    const auto* dtypeInfo = std::find_if(std::begin(kDTypes), std::end(kDTypes),
                                         [&](const DTypeInfo& d) { return d.name == dtypeText; });
    if (dtypeInfo == std::end(kDTypes)) fail(where + "has unknown dtype " + dtypeJSON.dump());

    SafeTensorView view;
    view.name = name;
    view.dtype = dtypeInfo->dtype;
    std::uint64_t count = 1;
    if (!entry["shape"].is_array()) fail(where + "shape is not a list");
    for (const auto& dimension : entry["shape"]) {
      if (!dimension.is_number_unsigned()) fail(where + "has a shape entry that is not a count");
      const auto d = dimension.get<std::uint64_t>();
      // This keeps the element count at or below 2^48, so count times an element size of at most 8
      // fits in 64 bits. A zero dimension makes count 0 and skips the test.
      if (d != 0 && count > (std::uint64_t(1) << 48) / d) fail(where + "shape is too large");
      count *= d;
      view.shape.push_back(static_cast<std::int64_t>(d));
    }
    const auto& offsets = entry["data_offsets"];
    if (!offsets.is_array() || offsets.size() != 2 || !offsets[0].is_number_unsigned() ||
        !offsets[1].is_number_unsigned()) {
      fail(where + "data_offsets is not two counts");
    }
    const auto begin = offsets[0].get<std::uint64_t>();
    const auto end = offsets[1].get<std::uint64_t>();
    // With end ≤ dataSize, every view lies inside the mapping.
    if (begin > end || end > dataSize) {
      fail(where + "bytes [" + std::to_string(begin) + ", " + std::to_string(end) +
           ") lie outside the " + std::to_string(dataSize) + " data bytes (truncated file?)");
    }
    // The byte length must equal the element count times the element size exactly; shape [3, 4] in
    // F16 needs 24 bytes.
    if (end - begin != count * dtypeInfo->size) {
      fail(where + "holds " + std::to_string(end - begin) + " bytes, its dtype and shape need " +
           std::to_string(count * dtypeInfo->size));
    }
    // The view borrows the mapped bytes and copies none of them.
    view.bytes = {data + dataStart + begin, static_cast<std::size_t>(end - begin)};
    ranges.emplace_back(begin, end);
    names_.push_back(name);
    tensors_.emplace(name, std::move(view));
  }
  // Ranges sort by begin, then by end, so any range that begins before the previous one ends
  // overlaps it. Zero-length tensors may share an offset, since [5, 5) does not begin before 5.
  std::sort(ranges.begin(), ranges.end());
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].first < ranges[i - 1].second) fail("two tensors share bytes");
  }
}

bool SafeTensorsFile::contains(std::string_view name) const {
  return tensors_.find(name) != tensors_.end();
}

// Returns null for an unknown name, where tensor() throws instead.
const SafeTensorView* SafeTensorsFile::find(std::string_view name) const {
  auto it = tensors_.find(name);
  return it == tensors_.end() ? nullptr : &it->second;
}

const SafeTensorView& SafeTensorsFile::tensor(std::string_view name) const {
  if (const auto* view = find(name)) return *view;
  throw MLModelError(
      MLModelError::Case::invalidWeights,
      "Weights file " + path_.string() + " has no tensor \"" + std::string(name) + "\"");
}

// Only F16, F32, F64, I32 and I8 have an array type; every other dtype throws.
std::shared_ptr<const MLMultiArray> SafeTensorsFile::array(std::string_view name) const {
  const auto& view = tensor(name);
  MLMultiArrayDataType dataType;
  switch (view.dtype) {
    case SafeTensorDType::F16:
      dataType = MLMultiArrayDataType::float16;
      break;
    case SafeTensorDType::F32:
      dataType = MLMultiArrayDataType::float32;
      break;
    case SafeTensorDType::F64:
      dataType = MLMultiArrayDataType::float64;
      break;
    case SafeTensorDType::I32:
      dataType = MLMultiArrayDataType::int32;
      break;
    case SafeTensorDType::I8:
      dataType = MLMultiArrayDataType::int8;
      break;
    default:
      throw MLModelError(MLModelError::Case::invalidWeights,
                         "Tensor \"" + view.name + "\" of dtype " +
                             std::string(dtypeName(view.dtype)) + " cannot be viewed as an array");
  }
  // The data pointer must be a multiple of the element size before it is wrapped.
  if (reinterpret_cast<std::uintptr_t>(view.bytes.data()) % elementSize(dataType) != 0) {
    throw MLModelError(MLModelError::Case::invalidWeights,
                       "Tensor \"" + view.name + "\" is not aligned");
  }
  // The array points into the mapping and keeps this file as its owner, so the bytes stay mapped
  // while the array lives. The pages stay read-only despite the const_cast.
  return std::make_shared<const MLMultiArray>(const_cast<std::byte*>(view.bytes.data()), view.shape,
                                              dataType, contiguousStrides(view.shape),
                                              shared_from_this());
}

}  // namespace platform::ml
