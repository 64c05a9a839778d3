// The safetensors format: an 8-byte little-endian header length, a JSON header naming each
// tensor's dtype, shape and byte range, then the raw little-endian tensor data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/ML/Half.h"
#include "Platform/ML/MLMultiArray.h"

namespace platform::ml {

enum class SafeTensorDType { BOOL, U8, I8, U16, I16, F16, BF16, U32, I32, F32, U64, I64, F64 };

std::size_t elementSize(SafeTensorDType dtype);
// "F16", "F32", ...
std::string_view dtypeName(SafeTensorDType dtype);
// The dtype of an array data type ("F16" for float16, ...).
SafeTensorDType dtypeOf(MLMultiArrayDataType dataType);

// One tensor inside a mapped file; the bytes belong to the file.
struct SafeTensorView {
  std::string name;
  SafeTensorDType dtype = SafeTensorDType::F32;
  std::vector<std::int64_t> shape;
  std::span<const std::byte> bytes;

  std::int64_t count() const;
  // The elements as T; throws MLModelError(invalidWeights) naming the tensor when the dtype
  // is not T's (F16 for Half, F32 for float, F64 for double, I32 for int32_t, I8 for int8_t).
  template <class T>
  std::span<const T> elements() const;
  // The elements converted to float (F16, BF16, F32, F64 and the integer types); F64 values
  // beyond float's range become infinities of their sign.
  std::vector<float> floats() const;
};

// A memory-mapped safetensors file. Opening checks the whole header: every tensor's byte range
// lies inside the file, matches its dtype and shape, and no two ranges overlap. A missing,
// truncated or malformed file throws MLModelError (modelNotFound or invalidWeights) naming it.
class SafeTensorsFile : public std::enable_shared_from_this<SafeTensorsFile> {
  struct Mapping;

 public:
  static std::shared_ptr<const SafeTensorsFile> open(const std::filesystem::path& path);
  ~SafeTensorsFile();
  SafeTensorsFile(const SafeTensorsFile&) = delete;
  SafeTensorsFile& operator=(const SafeTensorsFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Tensor names in header order.
  const std::vector<std::string>& names() const { return names_; }
  // The "__metadata__" entries, text to text.
  const std::map<std::string, std::string>& metadata() const { return metadata_; }

  bool contains(std::string_view name) const;
  const SafeTensorView* find(std::string_view name) const;
  // Throws MLModelError(invalidWeights) naming the file and the tensor when absent.
  const SafeTensorView& tensor(std::string_view name) const;

  // A read-only view of a tensor as an array that keeps this file alive (dtypes F16, F32, F64,
  // I32, I8 only). Writing through it is not allowed.
  std::shared_ptr<const MLMultiArray> array(std::string_view name) const;

  // Lets the system drop the resident pages wholly inside `bytes`, which lie in this file's
  // tensors: for weights a network has copied into another form. Reading them again reads the
  // file again.
  void releasePages(std::span<const std::byte> bytes) const;

  // Use open(); public only for std::make_shared.
  SafeTensorsFile(std::filesystem::path path, std::unique_ptr<Mapping> mapping);

 private:
  void parse();

  std::filesystem::path path_;
  std::unique_ptr<Mapping> mapping_;
  std::vector<std::string> names_;
  std::map<std::string, SafeTensorView, std::less<>> tensors_;
  std::map<std::string, std::string> metadata_;
};

// Collects tensors and writes them as one safetensors file (written to a temporary file in the
// same folder and renamed into place). Tensors are stored by descending element size, then by
// name, after a header padded to 64 bytes, so each tensor is aligned to its element size.
class SafeTensorsWriter {
 public:
  // Copies the bytes; throws MLModelError(invalidInput) when their size does not match the
  // dtype and shape, or when the name is already used.
  void add(const std::string& name, SafeTensorDType dtype, std::vector<std::int64_t> shape,
           std::span<const std::byte> bytes);
  template <class T>
  void add(const std::string& name, std::vector<std::int64_t> shape, std::span<const T> values) {
    add(name, dtypeOf(dataTypeOf<T>()), std::move(shape), std::as_bytes(values));
  }
  // Adds a contiguous array under its own shape and data type.
  void add(const std::string& name, const MLMultiArray& array);
  void setMetadata(const std::string& key, const std::string& value);

  // Throws MLModelError(modelNotFound) when the file cannot be written.
  void write(const std::filesystem::path& path) const;

 private:
  struct Entry {
    SafeTensorDType dtype;
    std::vector<std::int64_t> shape;
    std::vector<std::byte> bytes;
  };
  std::map<std::string, Entry> entries_;
  std::map<std::string, std::string> metadata_;
};

}  // namespace platform::ml
