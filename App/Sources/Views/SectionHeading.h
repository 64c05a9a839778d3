// A section's title in the headline font, with an optional caption below it.
#pragma once

#include <QWidget>
#include <optional>
#include <string>

namespace quibrant {

class SectionHeading : public QWidget {
  Q_OBJECT

 public:
  SectionHeading(const std::string& title, const std::optional<std::string>& detail,
                 QWidget* parent = nullptr);
};

}  // namespace quibrant
