/*
 * Painting drives the scaling: paintEvent() works out the size it needs, asks startScaling() for
 * it when it is neither finished nor under way, and draws what it has. The finished result
 * triggers another paint.
 */
#include "ImageView.h"

#include <QPainter>

#include <algorithm>

#include "Background.h"
#include "Decorative.h"

ImageView::ImageView(int height, QWidget* parent) : QWidget(parent) {
    Decorative::mark(this);
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ImageView::setImage(const QImage& image) {
    image_ = image;
    images_.renew();
    scaled_ = QPixmap();
    scaledFor_ = QSize();
    // Clearing both sizes makes the next paint start a scaling even when the new image needs the
    // same size as the old one.
    pendingFor_ = QSize();
    updateGeometry();
    update();
}

QSize ImageView::sizeHint() const {
    if (image_.isNull() || image_.height() == 0) return {height(), height()};
    // At height 200, a 6000 x 4000 image asks for a width of 300; a 10000 x 1000 one would ask for
    // 2000 and is capped at 800.
    const auto width = static_cast<qint64>(image_.width()) * height() / image_.height();
    return {static_cast<int>(std::min<qint64>(width, 4 * height())), height()};
}

QSize ImageView::minimumSizeHint() const { return {0, height()}; }

void ImageView::startScaling(const QSize& target) {
    pendingFor_ = target;
    auto work = [image = image_, target] {
        return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
    Background::runLatest<QImage>(this, QThreadPool::globalInstance(), images_, std::move(work),
                                  [this, target](const QImage& scaled) {
                                      // A different size may have been requested meanwhile; its
                                      // pending mark must stay.
                                      if (pendingFor_ == target) pendingFor_ = QSize();
                                      scaled_ = QPixmap::fromImage(scaled);
                                      scaledFor_ = target;
                                      update();
                                  });
}

void ImageView::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    const qreal ratio = devicePixelRatioF();
    const QSize target = image_.size().scaled(size() * ratio, Qt::KeepAspectRatio);
    if (target.isEmpty()) return;
    if (target != scaledFor_ && target != pendingFor_) startScaling(target);
    if (scaled_.isNull()) return;
    // An older scaling stands in, stretched, until the one for this size is ready.
    const QSizeF shown = QSizeF(target) / ratio;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(QRectF(QPointF(0, (height() - shown.height()) / 2), shown), scaled_, QRectF(scaled_.rect()));
}
