#include "Views/OverlayHost.h"

#include <QVBoxLayout>

#include "Model/AppModel.h"
#include "Views/OverlayView.h"

namespace quibrant {

OverlayHost::OverlayHost(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), layout_(new QVBoxLayout(this)) {
  setAttribute(Qt::WA_TranslucentBackground);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSizeConstraint(QLayout::SetFixedSize);
  connect(&model_, &AppModel::linesChanged, this, &OverlayHost::rebuild);
  rebuild();
}

void OverlayHost::rebuild() {
  auto* card = new OverlayView(model_.lines(), model_.settings(), this);
  if (card_) {
    // The layout hands back the old card's item and no longer owns it.
    delete layout_->replaceWidget(card_, card);
    delete card_;
  } else {
    layout_->addWidget(card);
  }
  card_ = card;
  card_->show();  // a child made after its parent was shown starts hidden
  layout_->activate();
}

}  // namespace quibrant
