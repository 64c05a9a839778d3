/*
 * Turns named SVG resources into tinted pixmaps, icons and a small widget. Each entry checks the
 * name through resourcePath, which throws std::invalid_argument for a name not in symbolNames.
 * render then draws the SVG centred, with its aspect kept, into a transparent pixmap at the device
 * pixel ratio. symbolPixmap recolours that rendering and applies the colour's alpha, and
 * SymbolImage stores a name and colour and renders afresh on every paint.
 */
#include "Views/Symbols.h"

#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>
#include <stdexcept>

namespace quibrant {
namespace {

QString resourcePath(const std::string& name) {
  const auto& names = symbolNames();
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    throw std::invalid_argument("no symbol named " + name);
  }
  // A known name maps to a resource path, for example "play.fill" to ":/Symbols/play.fill.svg".
  return QStringLiteral(":/Symbols/") + QString::fromStdString(name) + QStringLiteral(".svg");
}

QPixmap render(const QString& path, QSize size, qreal devicePixelRatio) {
  // The pixmap is sized in physical pixels while `size` stays logical: at a ratio of 2, a 16-pixel
  // symbol is 32 by 32 underneath.
  QPixmap pixmap(size * devicePixelRatio);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  pixmap.fill(Qt::transparent);
  QSvgRenderer renderer(path);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // The SVG's own size is scaled to fit inside `size` and the spare room is split equally, so a 20
  // by 10 SVG in a 16 square draws 16 by 8 at y 4.
  QSizeF drawn = QSizeF(renderer.defaultSize()).scaled(QSizeF(size), Qt::KeepAspectRatio);
  QRectF target(QPointF((size.width() - drawn.width()) / 2, (size.height() - drawn.height()) / 2),
                drawn);
  renderer.render(&painter, target);
  return pixmap;
}

}  // namespace

const std::vector<std::string>& symbolNames() {
  static const std::vector<std::string> names = {
      "arrow.clockwise",
      "arrow.down.circle",
      "arrow.left.arrow.right",
      "checkmark",
      "checkmark.circle.fill",
      "chevron.right",
      "chevron.up.chevron.down",
      "circle",
      "clock",
      "ellipsis",
      "exclamationmark.circle",
      "exclamationmark.circle.fill",
      "line.3.horizontal",
      "lock.open",
      "play.fill",
      "stop.fill",
      "textformat.size",
  };
  return names;
}

QPixmap symbolPixmap(const std::string& name, const QColor& color, int size,
                     qreal devicePixelRatio) {
  // The symbols are drawn in black on clear; their inner details are clear or white. Painting the
  // colour over the black keeps white details white.
  QPixmap pixmap = render(resourcePath(name), QSize(size, size), devicePixelRatio);
  QPixmap tinted(pixmap.size());
  tinted.setDevicePixelRatio(devicePixelRatio);
  tinted.fill(Qt::transparent);
  QPainter painter(&tinted);
  painter.drawPixmap(0, 0, pixmap);
  // Lighten keeps the lighter value of each channel, so black strokes take the colour from flat
  // while white details stay white.
  painter.setCompositionMode(QPainter::CompositionMode_Lighten);
  QPixmap flat(pixmap.size());
  flat.setDevicePixelRatio(devicePixelRatio);
  flat.fill(Qt::transparent);
  {
    QPainter flatPainter(&flat);
    flatPainter.drawPixmap(0, 0, pixmap);
    flatPainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // The colour is filled in opaque, so flat carries only the glyph's own coverage; the colour's
    // alpha is applied afterwards to the whole result.
    flatPainter.fillRect(flat.rect(), QColor(color.red(), color.green(), color.blue()));
  }
  painter.drawPixmap(0, 0, flat);
  // The painter on tinted is ended before tinted is returned or drawn into faded.
  painter.end();
  // An opaque colour needs no fading; otherwise the whole tinted glyph is redrawn at the colour's
  // alpha, about 0.5 for an alpha of 128.
  if (color.alpha() == 255) return tinted;
  QPixmap faded(tinted.size());
  faded.setDevicePixelRatio(devicePixelRatio);
  faded.fill(Qt::transparent);
  QPainter fadePainter(&faded);
  fadePainter.setOpacity(color.alphaF());
  fadePainter.drawPixmap(0, 0, tinted);
  return faded;
}

QIcon symbolIcon(const std::string& name, const QColor& color, int size) {
  QIcon icon;
  // Pixmaps at ratios 1 and 2 let the icon pick a sharp one on both normal and double-density
  // screens.
  for (qreal ratio : {1.0, 2.0}) icon.addPixmap(symbolPixmap(name, color, size, ratio));
  return icon;
}

QPixmap logoPixmap(QSize size, qreal devicePixelRatio) {
  return render(QStringLiteral(":/Images/VantorelLogo.svg"), size, devicePixelRatio);
}

SymbolImage::SymbolImage(std::string name, QColor color, int glyphSize, int boxWidth,
                         QWidget* parent)
    : QWidget(parent), name_(std::move(name)), color_(color), glyphSize_(glyphSize) {
  // This call serves only as a check: an unknown name throws here in the constructor rather than
  // at the first paint.
  resourcePath(name_);
  // The height equals the glyph size, while the box may be wider, leaving side room for centring.
  setFixedSize(boxWidth, glyphSize);
}

void SymbolImage::setSymbol(std::string name, QColor color) {
  // An unchanged name and colour cause no repaint.
  if (name == name_ && color == color_) return;
  // The name is checked before anything changes, so a throw leaves the old symbol in place.
  resourcePath(name);
  name_ = std::move(name);
  color_ = color;
  update();
}

void SymbolImage::setRotatedQuarterTurn(bool rotated) {
  if (rotated == rotated_) return;
  rotated_ = rotated;
  update();
}

void SymbolImage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Drawing around the centre lets the quarter turn rotate the glyph in place within its box.
  painter.translate(width() / 2.0, height() / 2.0);
  if (rotated_) painter.rotate(90);
  painter.drawPixmap(QPointF(-glyphSize_ / 2.0, -glyphSize_ / 2.0),
                     symbolPixmap(name_, color_, glyphSize_, devicePixelRatioF()));
}

}  // namespace quibrant
