#include "ImageView.h"

#include <QPainter>

#include <algorithm>

#include "Decorative.h"

ImageView::ImageView(int height, QWidget* parent) : QWidget(parent) {
    Decorative::mark(this);
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ImageView::setImage(const QImage& image) {
    image_ = image;
    scaled_ = QPixmap();
    updateGeometry();
    update();
}

QSize ImageView::sizeHint() const {
    if (image_.isNull() || image_.height() == 0) return {height(), height()};
    const auto width = static_cast<qint64>(image_.width()) * height() / image_.height();
    return {static_cast<int>(std::min<qint64>(width, 4 * height())), height()};
}

QSize ImageView::minimumSizeHint() const { return {0, height()}; }

void ImageView::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    const qreal ratio = devicePixelRatioF();
    const QSize target = image_.size().scaled(size() * ratio, Qt::KeepAspectRatio);
    if (scaled_.size() != target || !qFuzzyCompare(scaled_.devicePixelRatio(), ratio)) {
        scaled_ = QPixmap::fromImage(image_.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        scaled_.setDevicePixelRatio(ratio);
    }
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF shown = scaled_.deviceIndependentSize();
    p.drawPixmap(QPointF(0, (height() - shown.height()) / 2), scaled_);
}
