/*
 * Turns a symbol into an icon in a given colour. A table gives each symbol a theme name and a
 * bundled path; shapeOf() picks one of the two, and TintEngine keeps that shape's alpha while
 * replacing its colours. Tinting happens whenever a pixmap is requested, so the icon holds no
 * ready-made sizes.
 */
#include "Symbols.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

#include <utility>

namespace {

struct SymbolSource {
    // A monochrome (symbolic) name of the freedesktop icon theme; empty for our own mark.
    const char* themeName;
    // Used when themeName is empty or the current theme lacks that icon.
    const char* bundledPath;
};

SymbolSource sourceOf(Symbol symbol) {
    switch (symbol) {
    case Symbol::mark: return {"", ":/icons/mark.svg"};
    case Symbol::addFiles: return {"folder-new-symbolic", ":/icons/folder-new.svg"};
    case Symbol::photo: return {"image-x-generic-symbolic", ":/icons/photo.svg"};
    case Symbol::checkmark: return {"object-select-symbolic", ":/icons/checkmark.svg"};
    case Symbol::viewfinder: return {"camera-photo-symbolic", ":/icons/viewfinder.svg"};
    case Symbol::drive: return {"drive-harddisk-symbolic", ":/icons/drive.svg"};
    // Always our own drawings: the four risks must look alike on every desktop and apart from
    // each other.
    case Symbol::provenance: return {"", ":/icons/risk-provenance.svg"};
    case Symbol::prompt: return {"", ":/icons/risk-prompt.svg"};
    case Symbol::gps: return {"", ":/icons/risk-gps.svg"};
    case Symbol::serial: return {"", ":/icons/risk-serial.svg"};
    case Symbol::problem: return {"", ":/icons/problem.svg"};
    }
    // Reached only by a value outside the enumerators; both names are empty, which ends in a null
    // icon. Without a default label a compiler can still warn about a symbol that has no case.
    return {"", ""};
}

// Paints the shape of another icon (its alpha) in one colour.
class TintEngine : public QIconEngine {
public:
    TintEngine(QIcon shape, QColor tint) : shape_(std::move(shape)), tint_(std::move(tint)) {}

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        // The shape is requested in its normal form even for a disabled icon, because the fading
        // is done below and must not be applied twice.
        QPixmap pm = shape_.pixmap(size, QIcon::Normal, state);
        // A shape that gives no pixmap stays null; a painter cannot be opened on it.
        if (pm.isNull()) return pm;
        QColor colour = tint_;
        // An opaque tint drops to alpha 0.4, and a half-covered edge pixel then ends at 0.2.
        if (mode == QIcon::Disabled) colour.setAlphaF(colour.alphaF() * 0.4f);
        QPainter p(&pm);
        // SourceIn multiplies the fill by the alpha already in the pixmap, so transparent parts
        // stay transparent and smooth edges stay smooth.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(pm.rect(), colour);
        return pm;
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        // The rect is in logical units: 16 by 16 on a device of ratio 2 requests 32 by 32.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap pm = pixmap(rect.size() * ratio, mode, state);
        pm.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect.topLeft(), pm);
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine* clone() const override { return new TintEngine(shape_, tint_); }
    QString key() const override { return QStringLiteral("nimbrel-tint"); }

private:
    QIcon shape_;
    QColor tint_;
};

QIcon shapeOf(Symbol symbol) {
    const SymbolSource source = sourceOf(symbol);
    const QString name = QString::fromLatin1(source.themeName);
    if (!name.isEmpty() && QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
    return QIcon(QString::fromLatin1(source.bundledPath));
}

}  // namespace

namespace Symbols {

// The QIcon takes ownership of the engine.
QIcon icon(Symbol symbol, const QColor& tint) { return QIcon(new TintEngine(shapeOf(symbol), tint)); }

QIcon bundled(Symbol symbol) { return QIcon(QString::fromLatin1(sourceOf(symbol).bundledPath)); }

QIcon appIcon() {
    return QIcon::fromTheme(QStringLiteral("org.nimbrel.Nimbrel"),
                            QIcon(QStringLiteral(":/icons/org.nimbrel.Nimbrel.svg")));
}

}  // namespace Symbols
