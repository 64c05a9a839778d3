// A caption above a menu button that shows the selected language and offers the options.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Services/AppLanguage.h"

class QLabel;
class QMenu;
class QPushButton;

namespace quibrant {

class LanguageMenu : public QWidget {
  Q_OBJECT

 public:
  // `select` is called with the language the user picks; the menu shows `selection` until it is
  // given a new one, so a refused choice springs back.
  LanguageMenu(const std::string& title, AppLanguage selection, std::vector<AppLanguage> options,
               std::optional<AppLanguage> disabledOption, std::function<void(AppLanguage)> select,
               QWidget* parent = nullptr);

  void setValues(AppLanguage selection, std::optional<AppLanguage> disabledOption);

  QPushButton& button() const { return *button_; }
  QMenu& menu() const { return *menu_; }
  // The name the button shows.
  QString selectionText() const;

 private:
  std::vector<AppLanguage> options_;
  std::function<void(AppLanguage)> select_;
  QPushButton* button_;
  QLabel* name_;
  QMenu* menu_;
};

}  // namespace quibrant
