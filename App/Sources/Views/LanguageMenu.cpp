/*
 * Builds a captioned dropdown: a custom-painted button whose label shows the selected language,
 * and a menu holding one action per option in the given order. Picking an action only calls the
 * select callback with that option. The label, the checkmark and the disabled item change only
 * when setValues is called, so the owner decides what is shown. At most one option is disabled at
 * a time.
 */
#include "Views/LanguageMenu.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "Views/Style.h"
#include "Views/Symbols.h"

namespace quibrant {
namespace {

// The menu's label: a rounded field on the control background.
class MenuButton : public QPushButton {
 public:
  explicit MenuButton(QWidget* parent) : QPushButton(parent) {
    setMinimumHeight(28);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  // This replaces the default button drawing entirely, so the visible name and chevron come only
  // from the child widgets added in LanguageMenu's constructor.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath field;
    // Insetting by half a pixel puts the 1-pixel stroke on pixel centres, so it is not clipped at
    // the widget's edge.
    field.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.fillPath(field, style::controlBackground(palette()));
    QColor stroke = style::separator(palette());
    // The separator's own alpha is scaled down; for example, an alpha of 1.0 becomes 0.8 when
    // enabled and 0.4 when disabled.
    stroke.setAlphaF(stroke.alphaF() * (isEnabled() ? 0.8f : 0.4f));
    painter.setPen(QPen(stroke, 1));
    painter.drawPath(field);
    // The focus ring is drawn over the normal border, not in place of it.
    if (hasFocus()) {
      painter.setPen(QPen(style::tintColor(Tint::brandRose, palette()), 1.5));
      painter.drawPath(field);
    }
  }
};

}  // namespace

LanguageMenu::LanguageMenu(const std::string& title, AppLanguage selection,
                           std::vector<AppLanguage> options,
                           std::optional<AppLanguage> disabledOption,
                           std::function<void(AppLanguage)> select, QWidget* parent)
    : QWidget(parent),
      options_(std::move(options)),
      select_(std::move(select)),
      button_(new MenuButton(this)),
      name_(new QLabel(button_)),
      menu_(new QMenu(this)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* caption = new QLabel(QString::fromStdString(title), this);
  caption->setFont(style::caption());
  style::setForeground(*caption, style::secondaryText(palette()));
  column->addWidget(caption);

  button_->setAccessibleName(QString::fromStdString(title));
  auto* label = new QHBoxLayout(button_);
  label->setContentsMargins(10, 0, 10, 0);
  label->setSpacing(8);
  name_->setTextFormat(Qt::PlainText);
  // The name label and the chevron let clicks pass through, so pressing anywhere on the field
  // reaches the button and opens the menu.
  name_->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->addWidget(name_);
  label->addStretch(1);
  auto* chevron =
      new SymbolImage("chevron.up.chevron.down", style::secondaryText(palette()), 9, 9, button_);
  chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->addWidget(chevron, 0, Qt::AlignVCenter);
  for (AppLanguage option : options_) {
    QAction* item = menu_->addAction(QString::fromStdString(option.displayName()));
    item->setData(QString::fromStdString(option.id()));
    // Each action captures its own option by value, so a trigger always reports the language it
    // was built for.
    connect(item, &QAction::triggered, this, [this, option] { select_(option); });
  }
  // Attaching the menu makes a click on the button pop it up.
  button_->setMenu(menu_);
  column->addWidget(button_);
  // The initial state goes through the same path as every later update.
  setValues(selection, disabledOption);
}

void LanguageMenu::setValues(AppLanguage selection, std::optional<AppLanguage> disabledOption) {
  name_->setText(QString::fromStdString(selection.displayName()));
  // The items stay (one may be the sender of the choice that led here); only their marks change.
  const QList<QAction*> items = menu_->actions();
  // Items are matched to options by index, which relies on the menu's actions being exactly the
  // ones the constructor added, in the same order.
  for (size_t i = 0; i < options_.size(); ++i) {
    const AppLanguage option = options_[i];
    QAction* item = items[static_cast<qsizetype>(i)];
    item->setIcon(option == selection ? symbolIcon("checkmark", palette().color(QPalette::Text), 12)
                                      : QIcon());
    // With a disabled option of English, only the English item is greyed out; with no disabled
    // option, every item is enabled.
    item->setEnabled(!(disabledOption && *disabledOption == option));
  }
}

QString LanguageMenu::selectionText() const {
  return name_->text();
}

}  // namespace quibrant
