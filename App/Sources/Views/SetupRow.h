// One row of the status section: a state icon, a title and a detail that wraps onto as many lines
// as it needs.
#pragma once

#include <QWidget>
#include <string>

#include "Views/Rules/SetupState.h"

class QLabel;

namespace quibrant {

class SymbolImage;
class WrappingText;

class SetupRow : public QWidget {
  Q_OBJECT

 public:
  SetupRow(const std::string& title, const std::string& detail, SetupState state,
           QWidget* parent = nullptr);

  // Shows new values; the row keeps nothing else.
  void setValues(const std::string& title, const std::string& detail, SetupState state);

  QString title() const;
  QString detail() const;
  const SymbolImage& icon() const { return *icon_; }

 private:
  SymbolImage* icon_;
  QLabel* title_;
  WrappingText* detail_;
};

}  // namespace quibrant
