#include "ImageView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>

#include <algorithm>

namespace {

// Marks the view invisible to assistive technology.
class HiddenAccessible : public QAccessibleWidget {
public:
    explicit HiddenAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Graphic) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        return s;
    }
};

QAccessibleInterface* hiddenFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("ImageView") && object && object->isWidgetType())
        return new HiddenAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

}  // namespace

ImageView::ImageView(int height, QWidget* parent) : QWidget(parent) {
    static const bool registered = (QAccessible::installFactory(hiddenFactory), true);
    Q_UNUSED(registered);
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
