/*
 * Writes and checks per-pattern completion records for a hub repository cache. Recording lists the
 * cached files, keeps those that match each glob and have a .metadata file, and writes them
 * atomically as JSON to a file named by the pattern's SHA-256. Checking first collects the
 * unfinished transfers once from the metadata folder's ".incomplete" files. Then it reads each
 * pattern's record and requires every listed file to be present with its metadata and not in
 * transfer, and no other transfer name to match the pattern.
 */
#include "MorvaneCore/Hub/CompletedPatterns.h"

#include <fnmatch.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "MorvaneCore/Hub/FileManagerExtensions.h"
#include "MorvaneCore/Hub/HubApi.h"
#include "Platform/Files/PrivateFolders.h"
#include "Platform/Net/Sha256.h"
#include "Platform/Text/JsonDepth.h"

namespace morvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIncompleteSuffix = ".incomplete";

fs::path metadataFolderOf(const fs::path& repoFolder) {
  return repoFolder / ".cache" / "huggingface" / "download";
}

fs::path recordPath(const fs::path& repoFolder, const std::string& pattern) {
  platform::net::Sha256 digest;
  digest.update(pattern);
  // Hashing gives a fixed-length file name that holds no path separators, whatever characters the
  // glob contains.
  return metadataFolderOf(repoFolder) / ".patterns" / (digest.hexDigest() + ".json");
}

// The same matching as the hub client's listing: "*" also matches "/".
bool matches(const std::string& pattern, const std::string& name) {
  // Flags 0 leave out FNM_PATHNAME, so "*.json" also matches "sub/a.json".
  return fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
}

bool hasMetadata(const fs::path& repoFolder, const std::string& name) {
  std::error_code error;
  return fs::is_regular_file(metadataFolderOf(repoFolder) / (name + ".metadata"), error);
}

// Unfinished transfers as "<file>.<etag>", relative to the repository.
std::vector<std::string> unfinishedTransfers(const fs::path& repoFolder) {
  std::vector<std::string> names;
  const fs::path metadataFolder = metadataFolderOf(repoFolder);
  std::error_code error;
  fs::recursive_directory_iterator entry(metadataFolder, error);
  for (; !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
    // Generic, slash-separated names relative to the metadata folder, so
    // "sub/model.bin.abc.incomplete" becomes "sub/model.bin.abc".
    const std::string name = entry->path().lexically_relative(metadataFolder).generic_string();
    if (name.ends_with(kIncompleteSuffix))
      names.push_back(name.substr(0, name.size() - kIncompleteSuffix.size()));
  }
  // A missing metadata folder just means there are no transfers; any other listing error throws,
  // and the caller turns that into false.
  if (error && error != std::errc::no_such_file_or_directory)
    throw fs::filesystem_error("Cannot list", metadataFolder, error);
  return names;
}

bool patternComplete(const fs::path& repoFolder, const std::string& pattern,
                     const std::vector<std::string>& unfinished) {
  std::ifstream file(recordPath(repoFolder, pattern), std::ios::binary);
  if (!file) return false;
  std::ostringstream text;
  text << file.rdbuf();
  nlohmann::json record;
  try {
    record = platform::text::parseJson(text.str());
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  // The stored pattern must equal the requested one, so a record file that belongs to a different
  // pattern is not accepted.
  if (!record.is_object() || record.value("pattern", nlohmann::json()) != pattern) return false;
  const auto files = record.find("files");
  if (files == record.end() || !files->is_array()) return false;
  for (const auto& entry : *files) {
    if (!entry.is_string()) return false;
    const std::string name = entry.get<std::string>();
    // Names come from a file: one that would leave the repository folder is not trusted.
    if (!isContainedRelativePath(name)) return false;
    std::error_code error;
    if (!fs::is_regular_file(repoFolder / name, error) || !hasMetadata(repoFolder, name))
      return false;
    const bool updating =
        std::any_of(unfinished.begin(), unfinished.end(),
                    [&](const std::string& transfer) { return transfer.starts_with(name + "."); });
    if (updating) return false;
  }
  // A file the record does not know yet may have been cut short by a later download.
  return std::none_of(unfinished.begin(), unfinished.end(),
                      [&](const std::string& transfer) { return matches(pattern, transfer); });
}

}  // namespace

void recordCompletedPatterns(const fs::path& repoFolder, const std::vector<std::string>& patterns) {
  std::vector<std::string> cached;
  // Names are made relative and slash-separated so that they can be matched against the globs and
  // stored in the record.
  for (const auto& file : getFileUrls(repoFolder))
    cached.push_back(file.lexically_relative(repoFolder).generic_string());
  for (const auto& pattern : patterns) {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& name : cached) {
      if (matches(pattern, name) && hasMetadata(repoFolder, name)) files.push_back(name);
    }
    const fs::path path = recordPath(repoFolder, pattern);
    // The folder must exist before the atomic write can place its file there.
    platform::files::createPrivateFolders(path.parent_path());
    writeAtomically(path, nlohmann::json{{"pattern", pattern}, {"files", files}}.dump());
  }
}

bool patternsCompletedLocally(const fs::path& repoFolder,
                              const std::vector<std::string>& patterns) {
  if (patterns.empty()) return true;
  try {
    // Listed once and shared by every pattern's check, rather than listed again for each pattern.
    const auto unfinished = unfinishedTransfers(repoFolder);
    return std::all_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
      return patternComplete(repoFolder, pattern, unfinished);
    });
  } catch (const std::exception&) {
    // Covers listing failures and any other exception raised while reading the records.
    return false;
  }
}

}  // namespace morvane
