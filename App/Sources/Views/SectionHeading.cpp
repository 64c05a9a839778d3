/*
 * Builds a heading once, at construction: a zero-margin column holding the title label and, only
 * when a detail is given, a caption label in the secondary text colour. Nothing changes it
 * afterwards.
 */
#include "Views/SectionHeading.h"

#include <QLabel>
#include <QVBoxLayout>

#include "Views/Style.h"

namespace quibrant {

SectionHeading::SectionHeading(const std::string& title, const std::optional<std::string>& detail,
                               QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  auto* titleLabel = new QLabel(QString::fromStdString(title), this);
  // The object names make the labels findable by name.
  titleLabel->setObjectName("title");
  titleLabel->setFont(style::headline());
  column->addWidget(titleLabel);
  if (detail) {
    auto* detailLabel = new QLabel(QString::fromStdString(*detail), this);
    detailLabel->setObjectName("detail");
    detailLabel->setFont(style::caption());
    style::setForeground(*detailLabel, style::secondaryText(palette()));
    column->addWidget(detailLabel);
  }
}

}  // namespace quibrant
