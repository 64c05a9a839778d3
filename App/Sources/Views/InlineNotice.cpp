/*
 * Lays out an icon at the top left and, beside it, a fixed title above a wrapping message. After
 * construction only the message can change, through setMessage, and message() reads the same
 * wrapping text back.
 */
#include "Views/InlineNotice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Views/Style.h"
#include "Views/Symbols.h"
#include "Views/WrappingText.h"

namespace quibrant {

InlineNotice::InlineNotice(const std::string& title, const std::string& message,
                           const std::string& systemImage, const QColor& color, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  // Top alignment keeps the icon level with the title when the message wraps onto several lines.
  row->addWidget(new SymbolImage(systemImage, color, 15, 15, this), 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* titleLabel = new QLabel(QString::fromStdString(title), this);
  titleLabel->setObjectName("title");
  titleLabel->setFont(style::subheadline(QFont::Medium));
  message_ = new WrappingText(QString::fromStdString(message), style::caption(),
                              style::secondaryText(palette()), this);
  texts->addWidget(titleLabel);
  texts->addWidget(message_);
  // A stretch of 1 gives the text column all the width left after the 15-pixel icon and the
  // 10-pixel spacing.
  row->addLayout(texts, 1);
}

void InlineNotice::setMessage(const std::string& message) {
  message_->setText(QString::fromStdString(message));
}

QString InlineNotice::message() const {
  return message_->text();
}

}  // namespace quibrant
