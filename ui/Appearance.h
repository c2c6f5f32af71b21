// The window's fixed colours, sizes and named text styles. Colours that depend on the light or
// dark appearance are decided from the palette each time they are asked for.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

namespace Appearance {

// --- Colours -----------------------------------------------------------------------------------

// The header mark and the fill of the prominent buttons (both appearances).
QColor accent();
// Text on the accent fill.
QColor onAccent();
// "Present" and "None found" in the findings table.
QColor statusPresent(bool dark);
QColor statusNone(bool dark);
// The mark of a queue row whose file cannot be read or cleaned.
QColor problemMark(bool dark);
// Background of the selected queue row (both appearances).
QColor selectionBackground();
// Background of the queue column: the primary text colour, faint, over the window colour.
QColor queueBackground(const QPalette& palette);
// Secondary text: the primary text colour blended towards the window colour.
QColor secondaryText(const QPalette& palette);
// Dark appearance: the window colour is darker than the text drawn on it.
bool isDark(const QPalette& palette);

// --- Text styles -------------------------------------------------------------------------------

// Named styles sized relative to the application font, as the desktop sets it.
enum class TextStyle { body, headline, callout, caption, caption2, title, title2, title3 };
QFont font(TextStyle style);
QFont serif(QFont font);
QFont monospaced(QFont font);
// A serif font of a fixed size in device-independent pixels.
QFont serifPixels(int pixels, QFont::Weight weight);

// --- Sizes (device-independent pixels) ---------------------------------------------------------

inline constexpr int headerMarginX = 22;
inline constexpr int headerMarginY = 12;
inline constexpr int queueWidth = 245;
inline constexpr int queueMargin = 20;
inline constexpr int queueSpacing = 16;
inline constexpr int queueRowGap = 3;
inline constexpr int queueRowPadding = 8;
inline constexpr int panelMargin = 28;
inline constexpr int panelSpacing = 18;
inline constexpr int samplePreviewHeight = 245;
inline constexpr int thumbnailHeight = 130;
inline constexpr int tableColumnSpacing = 18;
inline constexpr int tableRowSpacing = 9;
inline constexpr int blocksGroupSpacing = 6;
inline constexpr int blocksLineSpacing = 4;
inline constexpr int statusMargin = 12;
inline constexpr int progressMargin = 8;
inline constexpr int appNamePixels = 23;
inline constexpr int emptyTitlePixels = 34;
// The right panel's text column stops growing here, so lines stay readable on wide windows.
inline constexpr int panelReadableWidth = 720;

}  // namespace Appearance
