/*
 * Draws the subtitle card: a dark translucent rounded rectangle holding a header row and an area
 * with at most the last two lines. The lines are taken by value at construction and never change
 * here. When the settings' font size, text colour or languages change, every child widget is
 * deleted and the header and line area are built again from current settings. sizeHint reports the
 * fixed width and the layout's height for that width, so an enclosing fixed-size layout follows
 * the content.
 */
#include "Views/OverlayView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Services/Settings.h"
#include "Views/Dot.h"
#include "Views/Rules/StatusTexts.h"
#include "Views/Style.h"
#include "Views/Symbols.h"
#include "Views/WrappingText.h"

namespace quibrant {
namespace {

constexpr qreal cornerRadius = 10;

}  // namespace

OverlayView::OverlayView(std::vector<SubtitleLine> lines, Settings& settings, QWidget* parent)
    : QWidget(parent),
      lines_(std::move(lines)),
      settings_(settings),
      layout_(new QVBoxLayout(this)) {
  // 760 + 2 × 22 = 804 pixels, the same width sizeHint reports.
  setFixedWidth(contentWidth + 2 * horizontalPadding);
  // A translucent background keeps the area outside the rounded path transparent.
  setAttribute(Qt::WA_TranslucentBackground);
  layout_->setContentsMargins(horizontalPadding, verticalPadding, horizontalPadding,
                              verticalPadding);
  layout_->setSpacing(12);
  for (auto signal : {&Settings::fontSizeChanged, &Settings::textColorHexChanged,
                      &Settings::sourceLanguageChanged, &Settings::targetLanguageChanged}) {
    connect(&settings_, signal, this, &OverlayView::rebuild);
  }
  rebuild();
}

void OverlayView::rebuild() {
  // Taking item 0 until none is left empties the layout. Deleting the widget removes the old
  // header or line area with all its children, and deleting the item frees the layout entry.
  while (QLayoutItem* item = layout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  layout_->addWidget(makeHeader());
  layout_->addWidget(makeLineArea());
  // updateGeometry makes parents ask for sizeHint again, since the rebuilt content may be taller
  // or shorter.
  updateGeometry();
}

QWidget* OverlayView::makeHeader() {
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(7);
  const QColor foreground = style::white(0.62);
  // The listening dot is always red; only the language pair in this header depends on the
  // settings.
  row->addWidget(new Dot(6, style::tintColor(Tint::red, palette()), header), 0, Qt::AlignVCenter);
  auto* listening =
      style::plainLabel("Listening", style::systemFont(11, QFont::Medium), header, foreground);
  listening->setObjectName("listening");
  row->addWidget(listening);
  row->addWidget(style::plainLabel(QStringLiteral("\u00b7"), style::systemFont(11), header,
                                   style::white(0.3)));
  auto* pair = style::plainLabel(QString::fromStdString(translationDetail(
                                     settings_.sourceLanguage(), settings_.targetLanguage())),
                                 style::systemFont(11), header, foreground);
  pair->setObjectName("languagePair");
  row->addWidget(pair);
  row->addStretch(1);
  auto* handle = new SymbolImage("line.3.horizontal", style::white(0.35), 11, 11, header);
  handle->setObjectName("dragHandle");
  handle->setToolTip("Drag to move subtitles");
  row->addWidget(handle, 0, Qt::AlignVCenter);
  return header;
}

QWidget* OverlayView::makeLineArea() {
  auto* area = new QWidget(this);
  auto* column = new QVBoxLayout(area);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  // Every size scales from the one setting; at 30, the waiting text is 21, source lines are 15.6
  // and the older translation is 24.6.
  const double fontSize = settings_.fontSize();
  // With no lines, a placeholder with a minimum height of 44 keeps the card from collapsing to
  // just its header.
  if (lines_.empty()) {
    auto* waiting = new WrappingText(QStringLiteral("Waiting for speech\u2026"),
                                     style::systemFont(fontSize * 0.7, QFont::Medium),
                                     style::white(0.46), area);
    waiting->setObjectName("waitingText");
    waiting->setMinimumHeight(44);
    column->addWidget(waiting);
    return area;
  }
  // The translation colour is parsed once from the hex setting and shared by every entry.
  const Color translationColor(settings_.textColorHex());
  // For example, 5 lines give first = 3, showing indices 3 and 4; a single line gives first = 0.
  const size_t first = lines_.size() > 2 ? lines_.size() - 2 : 0;
  for (size_t i = first; i < lines_.size(); ++i) {
    // Only the last line is the newest, and it gets the full-size, demi-bold, fully opaque style.
    const bool newest = i + 1 == lines_.size();
    auto* entry = new QWidget(area);
    auto* stack = new QVBoxLayout(entry);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    auto* source = new WrappingText(QString::fromStdString(lines_[i].source),
                                    style::systemFont(fontSize * 0.52),
                                    style::white(newest ? 0.62 : 0.32), entry);
    source->setObjectName("source");
    auto* translation = new WrappingText(
        QString::fromStdString(lines_[i].translation),
        newest ? style::systemFont(fontSize, QFont::DemiBold) : style::systemFont(fontSize * 0.82),
        style::qColor(translationColor, newest ? 1 : 0.5), entry);
    translation->setObjectName("translation");
    stack->addWidget(source);
    stack->addWidget(translation);
    column->addWidget(entry);
  }
  return area;
}

QSize OverlayView::sizeHint() const {
  const int width = contentWidth + 2 * horizontalPadding;
  // The height is computed for the fixed width, so wrapped text lines count toward the card's
  // height.
  return QSize(width, layout_->totalHeightForWidth(width));
}

void OverlayView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath card;
  card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
  // The card fill is black at 80 percent opacity, with a faint white border drawn over it.
  painter.fillPath(card, QColor::fromRgbF(0, 0, 0, 0.8f));
  painter.setPen(QPen(style::white(0.12), 1));
  painter.drawPath(card);
}

}  // namespace quibrant
