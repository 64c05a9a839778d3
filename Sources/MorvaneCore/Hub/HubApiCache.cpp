// The cache's metadata files and file digests.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "MorvaneCore/Hub/FileManagerExtensions.h"
#include "MorvaneCore/Hub/HubApi.h"
#include "MorvaneCore/Hub/HubClientError.h"
#include "MorvaneCore/Hub/HubLogger.h"
#include "MorvaneCore/NumberText.h"
#include "Platform/Files/PrivateFolders.h"
#include "Platform/Net/Sha256.h"
#include "Platform/Text/Utf8.h"

namespace morvane {

namespace fs = std::filesystem;

namespace {

// Prefixes the native path unescaped; used only to name files in log lines.
std::string fileUrlText(const fs::path& path) {
  return "file://" + path.string();
}

// Splits at every newline character: LF, VT, FF, CR, NEL, LS and PS each end a piece.
std::vector<std::string> newlinePieces(std::string_view text) {
  // Starts with one empty piece, so empty text gives one empty piece and a trailing break adds an
  // empty last piece: "h\ne\nt\n" splits into h, e, t and an empty piece.
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t newline = 0;
    if (c >= 0x0A && c <= 0x0D)
      newline = 1;
    else if (text.substr(i, 2) == "\xC2\x85")
      newline = 2;
    else if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9")
      newline = 3;
    // Two breaks in a row, such as CR then LF, leave an empty piece between them.
    if (newline) {
      pieces.emplace_back();
      i += newline;
    } else {
      pieces.back().push_back(text[i++]);
    }
  }
  return pieces;
}

std::string trimmed(std::string_view text) {
  // Only ASCII space, tab and the controls from LF to CR count; other Unicode white space stays.
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || (c >= 0x0A && c <= 0x0D); };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// The text read whole as seconds since 1970, when a time point can hold them.
std::optional<std::chrono::system_clock::time_point> timestampOf(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  // strtod must consume every character, so text such as "12s" is rejected.
  if (end != text.c_str() + text.size()) return std::nullopt;
  // NaN, infinities and far-away years would overflow the clock's integer ticks.
  const double limit =
      std::chrono::duration<double>(std::chrono::system_clock::duration::max()).count();
  // The negated test also rejects NaN, for which every comparison is false.
  if (!(std::abs(seconds) < limit)) return std::nullopt;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::duration<double>(seconds)));
}

std::string withoutMetadataSuffixes(std::string name) {
  // Removes every occurrence, not just a suffix; 9 is the length of ".metadata", so
  // "a.bin.metadata" gives "a.bin".
  for (std::size_t at; (at = name.find(".metadata")) != std::string::npos;) name.erase(at, 9);
  return name;
}

}  // namespace

std::optional<HubApi::LocalDownloadFileMetadata> HubApi::readDownloadMetadata(
    const fs::path& metadataPath) {
  std::error_code error;
  // A missing file, or one whose existence cannot be checked, is absent without being logged or
  // removed.
  if (!fs::exists(metadataPath, error)) return std::nullopt;
  try {
    std::ifstream file(metadataPath, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    const std::string text = bytes.str();
    // UTF-8 is judged invalid when repairing changes the text; this case, like a failed open,
    // skips parsing and reaches the removal below.
    if (!file || platform::text::repairUtf8(text) != text) {
      HubLogger::error("Error reading metadata file " + fileUrlText(metadataPath) +
                       ": The file is not valid UTF-8 text. Removing it from disk and continuing.");
    } else {
      const auto pieces = newlinePieces(text);
      // Lines past the third are ignored; the throw lands in the handler below, which logs and
      // then removes the file.
      if (pieces.size() < 3)
        throw EnvironmentError::invalidMetadataError("Metadata file is missing required fields");
      const auto timestamp = timestampOf(trimmed(pieces[2]));
      if (!timestamp) throw EnvironmentError::invalidMetadataError("Invalid timestamp format");
      // Hash and etag are kept as trimmed text without checking their form; the filename comes
      // from the metadata file's own name, not its contents.
      return LocalDownloadFileMetadata{trimmed(pieces[0]), trimmed(pieces[1]),
                                       withoutMetadataSuffixes(metadataPath.filename().string()),
                                       *timestamp};
    }
  } catch (const EnvironmentError& invalid) {
    HubLogger::error("Invalid metadata file " + fileUrlText(metadataPath) + ": " + invalid.what() +
                     ". Removing it from disk and continuing.");
  }
  // Removing a file already gone returns false with no error set, so only a real failure throws.
  if (!fs::remove(metadataPath, error) && error) {
    throw EnvironmentError::invalidMetadataError("Could not remove corrupted metadata file: " +
                                                 error.message());
  }
  return std::nullopt;
}

void HubApi::writeDownloadMetadata(const std::string& commitHash, const std::string& etag,
                                   const fs::path& metadataPath) {
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string text = commitHash + "\n" + etag + "\n" + NumberText::describe(now) + "\n";
  const auto fail = [&](const std::string& reason) {
    return EnvironmentError::fileWriteError("Failed to write metadata to " + metadataPath.string() +
                                            ": " + reason);
  };
  try {
    // Folders are created first, so a fresh repository tree can be written; a filesystem_error
    // from either step becomes fileWriteError with the system message.
    platform::files::createPrivateFolders(metadataPath.parent_path());
    writeAtomically(metadataPath, text);
  } catch (const fs::filesystem_error& failure) {
    throw fail(failure.code().message());
  }
}

std::string HubApi::computeFileHash(const fs::path& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // Every open failure, whatever its cause, is reported as file not found with the bare name.
  if (fd < 0) throw Hub::HubClientError::fileNotFound(file.filename().string());
  platform::net::Sha256 digest;
  // Fixed 1 MiB blocks keep memory bounded for large files.
  std::vector<char> block(1 << 20);
  for (ssize_t got; (got = read(fd, block.data(), block.size())) > 0;) {
    digest.update(std::string_view(block.data(), static_cast<std::size_t>(got)));
  }
  close(fd);
  return digest.hexDigest();
}

}  // namespace morvane
