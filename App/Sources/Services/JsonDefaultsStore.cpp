#include "Services/JsonDefaultsStore.h"

#include <QSaveFile>
#include <QString>
#include <fstream>
#include <sstream>

#include "Platform/Text/JsonDepth.h"
#include "Services/XdgFolders.h"

namespace quibrant {

std::shared_ptr<DefaultsStore> DefaultsStore::standard() {
  static const auto store = std::make_shared<JsonDefaultsStore>(JsonDefaultsStore::standardPath());
  return store;
}

std::filesystem::path JsonDefaultsStore::standardPath() {
  // Without any home the settings live in the working folder rather than nowhere.
  return configHome().value_or(std::filesystem::path(".config")) / "Quibrant" / "defaults.json";
}

JsonDefaultsStore::JsonDefaultsStore(std::filesystem::path file)
    : file_(std::move(file)), values_(nlohmann::json::object()) {
  std::ifstream input(file_, std::ios::binary);
  if (!input) return;
  std::stringstream text;
  text << input.rdbuf();
  // A damaged file, or one nested deep enough to exhaust the stack when copied or written, reads
  // as an empty store; it is replaced at the next write.
  try {
    auto parsed = platform::text::parseJson(text.str());
    if (parsed.is_object()) values_ = std::move(parsed);
  } catch (const nlohmann::json::exception&) {
  }
}

std::optional<nlohmann::json> JsonDefaultsStore::object(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return *found;
}

void JsonDefaultsStore::set(const std::string& key, const nlohmann::json& value) {
  std::lock_guard lock(mutex_);
  values_[key] = value;
  write();
}

void JsonDefaultsStore::write() const {
  std::error_code ignored;
  std::filesystem::create_directories(file_.parent_path(), ignored);
  QSaveFile output(QString::fromStdString(file_.string()));
  if (!output.open(QIODevice::WriteOnly)) return;
  const std::string text = values_.dump(2) + "\n";
  output.write(text.data(), static_cast<qint64>(text.size()));
  output.commit();  // renames into place only when everything was written
}

}  // namespace quibrant
