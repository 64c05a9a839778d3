/*
 * Lays out a status row as an icon beside a column of title and wrapping detail, and keeps the
 * three child widgets so they can be updated in place. The constructor builds the icon from the
 * state and leaves the detail empty, then calls setValues, the one place that fills the texts and
 * sets the icon.
 */
#include "Views/SetupRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Views/Style.h"
#include "Views/Symbols.h"
#include "Views/WrappingText.h"

namespace quibrant {

SetupRow::SetupRow(const std::string& title, const std::string& detail, SetupState state,
                   QWidget* parent)
    : QWidget(parent),
      icon_(new SymbolImage(symbolImage(state), style::tintColor(tint(state), palette()), 15, 18,
                            this)),
      title_(new QLabel(this)),
      detail_(new WrappingText("", style::caption(), style::secondaryText(palette()), this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 11, 14, 11);
  row->setSpacing(12);
  row->addWidget(icon_, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  title_->setFont(style::subheadline(QFont::Medium));
  // Plain text keeps a title that contains markup characters from being read as rich text.
  title_->setTextFormat(Qt::PlainText);
  detail_->setObjectName("detail");
  texts->addWidget(title_);
  texts->addWidget(detail_);
  row->addLayout(texts, 1);
  setValues(title, detail, state);
}

void SetupRow::setValues(const std::string& title, const std::string& detail, SetupState state) {
  title_->setText(QString::fromStdString(title));
  detail_->setText(QString::fromStdString(detail));
  icon_->setSymbol(symbolImage(state), style::tintColor(tint(state), palette()));
}

QString SetupRow::title() const {
  return title_->text();
}
QString SetupRow::detail() const {
  return detail_->text();
}

}  // namespace quibrant
