/*
 * Supplies the window's colours and fonts as plain functions that keep no state. Palette-based
 * colours are mixed by one blend helper, and the named styles are scaled from the application font
 * on each call, so results follow the current settings.
 */
#include "Appearance.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>

#include <cmath>

namespace Appearance {

namespace {

// The shares add up to 1. Alpha is not carried over, so the result is opaque.
QColor blend(const QColor& a, const QColor& b, double aShare) {
    const double bShare = 1.0 - aShare;
    return QColor::fromRgbF(static_cast<float>(a.redF() * aShare + b.redF() * bShare),
                            static_cast<float>(a.greenF() * aShare + b.greenF() * bShare),
                            static_cast<float>(a.blueF() * aShare + b.blueF() * bShare));
}

// Sizes of the named styles as a share of the body size.
double scale(TextStyle style) {
    switch (style) {
    case TextStyle::body:
    // Headline has the body size; font sets it apart by weight alone.
    case TextStyle::headline: return 1.0;
    case TextStyle::callout: return 0.93;
    case TextStyle::caption: return 0.85;
    case TextStyle::caption2: return 0.8;
    case TextStyle::title: return 1.6;
    case TextStyle::title2: return 1.3;
    case TextStyle::title3: return 1.15;
    }
    return 1.0;
}

}  // namespace

QColor accent() { return QColor::fromRgbF(0.63f, 0.25f, 0.12f); }

QColor onAccent() { return Qt::white; }

QColor statusPresent(bool dark) {
    return dark ? QColor::fromRgbF(1.0f, 0.68f, 0.49f) : QColor::fromRgbF(0.63f, 0.25f, 0.12f);
}

QColor statusNone(bool dark) {
    return dark ? QColor::fromRgbF(0.62f, 0.85f, 0.69f) : QColor::fromRgbF(0.17f, 0.39f, 0.26f);
}

QColor problemMark(bool dark) {
    return dark ? QColor::fromRgbF(1.0f, 0.47f, 0.45f) : QColor::fromRgbF(0.75f, 0.11f, 0.16f);
}

// The only translucent colour here, so the row's background shows through.
QColor selectionBackground() { return QColor::fromRgbF(0.24f, 0.48f, 0.36f, 0.14f); }

// Blended here rather than drawn translucent: an opaque fill is much cheaper to paint.
QColor queueBackground(const QPalette& palette) {
    // Black text on a white window gives a grey of about 246 out of 255.
    return blend(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 0.035);
}

QColor secondaryText(const QPalette& palette) {
    return blend(palette.color(QPalette::Text), palette.color(QPalette::Window), 0.58);
}

bool isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::Text).lightnessF();
}

QFont font(TextStyle style) {
    QFont f = QApplication::font();
    // QFontInfo gives the resolved pixel size, while the font's own pixelSize is -1 when it was
    // set in points.
    const int base = QFontInfo(f).pixelSize();
    // A base of 15 pixels makes a caption 12.75, rounded to 13.
    f.setPixelSize(static_cast<int>(std::lround(base * scale(style))));
    if (style == TextStyle::headline) f.setWeight(QFont::Bold);
    return f;
}

QFont serif(QFont f) {
    f.setFamilies({QStringLiteral("serif")});
    f.setStyleHint(QFont::Serif);
    return f;
}

QFont monospaced(QFont f) {
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Falls back to the single family name when the list is empty. Size and weight still come from
    // the font passed in.
    f.setFamilies(fixed.families().isEmpty() ? QStringList{fixed.family()} : fixed.families());
    f.setStyleHint(QFont::Monospace);
    return f;
}

QFont serifPixels(int pixels, QFont::Weight weight) {
    QFont f = serif(QApplication::font());
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}

}  // namespace Appearance
