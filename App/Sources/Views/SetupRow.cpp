#include "Views/SetupRow.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Views/Style.h"
#include "Views/Symbols.h"

namespace quibrant {

SetupRow::SetupRow(const std::string& title, const std::string& detail, SetupState state,
                   QWidget* parent)
    : QWidget(parent),
      icon_(new SymbolImage(symbolImage(state), style::tintColor(tint(state), palette()), 15, 18,
                            this)),
      title_(new QLabel(this)),
      detail_(new QLabel(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 11, 14, 11);
  row->setSpacing(12);
  row->addWidget(icon_, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  title_->setFont(style::subheadline(QFont::Medium));
  title_->setTextFormat(Qt::PlainText);
  detail_->setFont(style::caption());
  detail_->setTextFormat(Qt::PlainText);
  detail_->setWordWrap(true);
  // At most two lines; a longer detail is cut.
  detail_->setMaximumHeight(QFontMetrics(detail_->font()).lineSpacing() * 2);
  style::setForeground(*detail_, style::secondaryText(palette()));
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
