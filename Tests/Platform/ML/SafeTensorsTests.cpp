/*
 * Tests the safetensors reader and writer against files written by SafeTensorsWriter, hand-built
 * malformed files and paths that are not regular files. Written tensors are opened with
 * SafeTensorsFile and read back through typed element views, converted floats and MLMultiArray
 * wrappers. Each malformed file must be refused with an invalidWeights error whose message names
 * both the file and the fault. A missing path must give modelNotFound instead. fileBytes builds
 * the malformed files byte by byte, so that each one can break exactly one rule.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <span>
#include <vector>

#include "CaseName.h"
#include "Platform/ML/MLModelError.h"
#include "Platform/ML/SafeTensors.h"
#include "Support/Files/TemporaryFolder.h"

using testsupport::TemporaryFolder;

using namespace platform::ml;
using namespace std::chrono_literals;

namespace {

// A safetensors file from a header text and a run of data bytes.
std::string fileBytes(const std::string& header, const std::string& data) {
  // The first 8 bytes hold the header length, copied from a uint64_t in the host's byte order. For
  // example, header "{}" with no data gives 8 length bytes holding 2, then "{}", so 10 bytes in
  // all.
  std::string bytes(8, '\0');
  const std::uint64_t length = header.size();
  std::memcpy(bytes.data(), &length, 8);
  return bytes + header + data;
}

// Three tensors of three element types and one metadata entry go through a write and an open, so
// the checks below cover names, shape, values and metadata on the reading side.
TEST(SafeTensors, WrittenFileReadsBackAligned) {
  TemporaryFolder folder;
  SafeTensorsWriter writer;
  const std::int8_t small[] = {1, -2, 3};
  const float weights[] = {0.5f, -1.25f, 2.0f, 4.0f, 8.0f, 16.0f};
  const Half halves[] = {Half(1.0f), Half(-2.0f)};
  writer.add<std::int8_t>("a.small", {3}, small);
  writer.add<float>("b.weight", {2, 3}, weights);
  writer.add<Half>("c.half", {2}, halves);
  writer.setMetadata("format", "pt");
  const auto path = folder.path() / "w.safetensors";
  writer.write(path);

  auto file = SafeTensorsFile::open(path);
  EXPECT_EQ(file->metadata().at("format"), "pt");
  EXPECT_EQ(file->names().size(), 3u);
  const auto& weight = file->tensor("b.weight");
  EXPECT_EQ(weight.shape, (std::vector<std::int64_t>{2, 3}));
  // elements<float>() is a view over the opened file's bytes, compared element by element with the
  // source array.
  auto elements = weight.elements<float>();
  EXPECT_EQ(std::vector<float>(elements.begin(), elements.end()),
            std::vector<float>(weights, weights + 6));
  // floats() widens the stored Half values to float, and 1.0 and -2.0 are exact in half precision,
  // so plain equality holds.
  EXPECT_EQ(file->tensor("c.half").floats(), (std::vector<float>{1.0f, -2.0f}));
  EXPECT_EQ(file->tensor("a.small").elements<std::int8_t>()[1], -2);
  // Asking for elements of a type other than the stored F32 throws rather than reinterpreting the
  // bytes.
  EXPECT_THROW(weight.elements<Half>(), MLModelError);

  // array() wraps the tensor as an MLMultiArray whose data type follows the tensor's dtype, here
  // float32.
  auto array = file->array("b.weight");
  EXPECT_EQ(array->dataType(), MLMultiArrayDataType::float32);
  EXPECT_EQ(array->span<float>()[5], 16.0f);
  file.reset();  // the array keeps the mapping alive
  // weights[4] is 8.0f, so this read after the reset shows the array still reaches the file's data
  // without the file object.
  EXPECT_EQ(array->span<float>()[4], 8.0f);
}

// Released pages read the same from the file again; memory outside the file is never released
// (anonymous pages would come back as zeros).
TEST(SafeTensors, ReleasedPagesReadTheSameAndOnlyTheFilesAreReleased) {
  TemporaryFolder folder;
  // 1 << 14 floats make 64 KiB of data, so the tensor covers many pages of the usual sizes.
  std::vector<float> weights(1 << 14);
  // Each value is i + 0.5, so no element is zero and a page that came back zero-filled would fail
  // the comparison.
  for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<float>(i) + 0.5f;
  SafeTensorsWriter writer;
  writer.add<float>("w", {static_cast<std::int64_t>(weights.size())}, weights);
  writer.write(folder.path() / "w.safetensors");
  const auto file = SafeTensorsFile::open(folder.path() / "w.safetensors");
  const auto& tensor = file->tensor("w");
  const auto elements = tensor.elements<float>();
  ASSERT_TRUE(std::equal(elements.begin(), elements.end(), weights.begin()));

  // The view taken before the release is compared again afterwards; its pages must be read back
  // from the file with the same values.
  file->releasePages(tensor.bytes);
  EXPECT_TRUE(std::equal(elements.begin(), elements.end(), weights.begin()));

  const auto copy = weights;
  // The vector's memory lies outside the mapped file, so this call must leave it as it was,
  // checked against the copy taken first.
  file->releasePages(std::as_bytes(std::span(weights)));
  EXPECT_EQ(weights, copy);
}

// A writer with no tensors still writes a file that opens. Looking up any name then throws
// invalidWeights with the name quoted in the message.
TEST(SafeTensors, MissingTensorNamesItself) {
  TemporaryFolder folder;
  SafeTensorsWriter writer;
  writer.write(folder.path() / "empty.safetensors");
  auto file = SafeTensorsFile::open(folder.path() / "empty.safetensors");
  try {
    file->tensor("model.encoder.conv1.weight");
    FAIL();
  } catch (const MLModelError& e) {
    EXPECT_EQ(e.errorCase(), MLModelError::Case::invalidWeights);
    EXPECT_NE(std::string(e.what()).find("\"model.encoder.conv1.weight\""), std::string::npos)
        << e.what();
  }
  // find is the lookup that returns null for an absent name instead of throwing.
  EXPECT_EQ(file->find("x"), nullptr);
}

TEST(SafeTensors, WriterRefusesBytesThatDoNotFitTheShape) {
  SafeTensorsWriter writer;
  const float three[] = {1, 2, 3};
  // Shape {2, 2} needs 4 floats but only 3 are given, so this add throws. The add with shape {3}
  // is accepted, and repeating it under the same name throws.
  EXPECT_THROW(writer.add<float>("x", {2, 2}, three), MLModelError);
  writer.add<float>("x", {3}, three);
  EXPECT_THROW(writer.add<float>("x", {3}, three), MLModelError);
}

struct MalformedCase {
  const char* what;
  std::string bytes;
  const char* messagePart;
};

// Eight zero bytes, exactly the span that data_offsets [0,8] declares in most cases below, so only
// the header fault under test is wrong.
const std::string kGoodData(8, '\0');

void PrintTo(const MalformedCase& c, std::ostream* os) {
  *os << c.what;
}

class SafeTensorsMalformed : public ::testing::TestWithParam<MalformedCase> {};

// Every case must throw invalidWeights, and the message must hold the case's fragment as well as
// the file's name.
TEST_P(SafeTensorsMalformed, IsAClearError) {
  const auto& c = GetParam();
  TemporaryFolder folder;
  const auto path = folder.write("bad.safetensors", c.bytes);
  try {
    SafeTensorsFile::open(path);
    FAIL() << c.what << " was accepted";
  } catch (const MLModelError& e) {
    EXPECT_EQ(e.errorCase(), MLModelError::Case::invalidWeights) << c.what;
    EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos)
        << c.what << ": " << e.what();
    EXPECT_NE(std::string(e.what()).find("bad.safetensors"), std::string::npos) << e.what();
  }
}

// Each row's bytes break one rule, and the third field is a fragment the error must contain. For
// "header longer than the file", fileBytes("{}", "") is 10 bytes, and substr(0, 9) keeps the
// length of 2 but only one header byte. In "shape overflow", 4294967296 squared is 2^64 elements,
// which does not fit in 64 bits. In "size not matching the shape", shape [3] of F32 needs 12 bytes
// against the 8 that the offsets give.
INSTANTIATE_TEST_SUITE_P(
    Table, SafeTensorsMalformed,
    ::testing::Values(
        MalformedCase{"empty file", "", "empty"},
        MalformedCase{"shorter than the length", std::string(5, '\0'), "8-byte"},
        MalformedCase{"header longer than the file", fileBytes("{}", "").substr(0, 9), "exceeds"},
        MalformedCase{"huge header length", std::string("\xff\xff\xff\xff\xff\xff\xff\x7f{}", 10),
                      "exceeds"},
        MalformedCase{"header not JSON", fileBytes("{not json", ""), "not a JSON object"},
        MalformedCase{"header a list", fileBytes("[]", ""), "not a JSON object"},
        // Printing the dtype for the error would recurse once per level.
        MalformedCase{
            "deeply nested dtype",
            fileBytes(R"({"w":{"dtype":)" + std::string(200000, '[') + std::string(200000, ']') +
                          R"(,"shape":[2],"data_offsets":[0,8]}})",
                      kGoodData),
            "nested deeper than 512 levels"},
        MalformedCase{
            "truncated data",
            fileBytes(R"({"w":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})", "1234"),
            "truncated"},
        MalformedCase{
            "size not matching the shape",
            fileBytes(R"({"w":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})", kGoodData),
            "need 12"},
        MalformedCase{
            "unknown dtype",
            fileBytes(R"({"w":{"dtype":"F7","shape":[2],"data_offsets":[0,8]}})", kGoodData),
            "\"F7\""},
        MalformedCase{
            "negative dimension",
            fileBytes(R"({"w":{"dtype":"U8","shape":[-8],"data_offsets":[0,8]}})", kGoodData),
            "shape"},
        MalformedCase{
            "reversed offsets",
            fileBytes(R"({"w":{"dtype":"U8","shape":[0],"data_offsets":[8,0]}})", kGoodData),
            "outside"},
        MalformedCase{"missing offsets",
                      fileBytes(R"({"w":{"dtype":"U8","shape":[8]}})", kGoodData), "lacks"},
        MalformedCase{"overlapping tensors",
                      fileBytes(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},)"
                                R"("b":{"dtype":"F32","shape":[1],"data_offsets":[4,8]}})",
                                kGoodData),
                      "share"},
        MalformedCase{
            "shape overflow",
            fileBytes(
                R"({"w":{"dtype":"F32","shape":[4294967296,4294967296],"data_offsets":[0,8]}})",
                kGoodData),
            "too large"}),
    CaseNameOfWhat());

TEST(SafeTensors, MissingFileIsModelNotFound) {
  TemporaryFolder folder;
  try {
    // A path that does not exist is modelNotFound, unlike the invalidWeights of a file that exists
    // but is malformed.
    SafeTensorsFile::open(folder.path() / "absent.safetensors");
    FAIL();
  } catch (const MLModelError& e) {
    EXPECT_EQ(e.errorCase(), MLModelError::Case::modelNotFound);
  }
}

// Only a regular file is read: a FIFO put in a weights file's place (even after a check of the
// path) must not block the reader, and a folder or a device is named for what it is.
TEST(SafeTensors, AnythingButARegularFileIsRefusedAtOnce) {
  TemporaryFolder folder;
  const auto fifo = folder.path() / "fifo.safetensors";
  // Three non-regular entries are made, all ending in .safetensors: a FIFO, a directory, and a
  // symlink to /dev/zero, which is a character device.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto directory = folder.path() / "folder.safetensors";
  std::filesystem::create_directory(directory);
  const auto device = folder.path() / "device.safetensors";
  std::filesystem::create_symlink("/dev/zero", device);
  for (const auto& path : {fifo, directory, device}) {
    // open runs on its own thread, so an open that blocks on the FIFO shows up as a timeout
    // instead of hanging the test.
    auto opening = std::async(std::launch::async, [&] { return SafeTensorsFile::open(path); });
    if (opening.wait_for(10s) != std::future_status::ready) {
      // Lets the blocked open go on, so that the test can end.
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      // Under POSIX, a non-blocking open for writing fails when no reader is waiting, so a
      // negative result needs no close.
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << path << " blocked the reader";
    }
    try {
      // get rethrows whatever open threw, so the error is checked on this thread even after a
      // timeout.
      opening.get();
      ADD_FAILURE() << path << " was accepted";
    } catch (const MLModelError& e) {
      EXPECT_EQ(e.errorCase(), MLModelError::Case::invalidWeights) << path;
      // The message must give the path followed by "is not a regular file", so each kind of entry
      // is reported by name.
      EXPECT_NE(std::string(e.what()).find(path.string() + " is not a regular file"),
                std::string::npos)
          << e.what();
    }
  }
}

TEST(SafeTensors, ReadsTheCheckpointFixture) {
  const std::filesystem::path path =
      QUIBRANT_FIXTURES_DIR "/whisper/tiny-random-80/model.safetensors";
  // Reads the converted checkpoint in the fixtures folder and checks one tensor's dtype and shape
  // as stored there.
  auto file = SafeTensorsFile::open(path);
  const auto& positions = file->tensor("model.decoder.embed_positions.weight");
  EXPECT_EQ(positions.dtype, SafeTensorDType::F32);
  EXPECT_EQ(positions.shape, (std::vector<std::int64_t>{448, 64}));
}

}  // namespace
