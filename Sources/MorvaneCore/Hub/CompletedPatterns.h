// Which glob patterns of a repository the hub cache holds completely. A pattern's files are known
// only from the hub's listing, so a download that brought all of them leaves a record of the files
// it found; a later check needs no network. Records live with the metadata files:
// <repo>/.cache/huggingface/download/.patterns/<SHA-256 of the pattern>.json.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace morvane {

// Records, for each pattern, the cached files that match it and whose download completed. Call it
// only after a download of these patterns succeeded online. Throws
// std::filesystem::filesystem_error when a record cannot be written.
void recordCompletedPatterns(const std::filesystem::path& repoFolder,
                             const std::vector<std::string>& patterns);

// True when every pattern (none: true) has a record whose files are all still cached, each with
// its metadata, and no transfer of the pattern's files was left unfinished. Never throws: anything
// unreadable counts as not complete.
bool patternsCompletedLocally(const std::filesystem::path& repoFolder,
                              const std::vector<std::string>& patterns);

}  // namespace morvane
