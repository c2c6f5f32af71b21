#include "TextLabel.h"

#include <QEvent>

TextLabel::TextLabel(const QString& text, const QFont& font, Tone tone, QWidget* parent)
    : QLabel(text, parent), tone_(tone) {
    setFont(font);
    setTextFormat(Qt::PlainText);
    applyTone();
}

void TextLabel::setTone(Tone tone) {
    if (tone == tone_) return;
    tone_ = tone;
    applyTone();
}

void TextLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) applyTone();
}

void TextLabel::applyTone() {
    if (applying_) return;
    applying_ = true;
    // Only the text colour is ever set here, so the window and text roles are still the ones the
    // label inherits, and they tell the appearance.
    const QPalette inherited = palette();
    QPalette own;
    switch (tone_) {
    case Tone::primary: break;
    case Tone::secondary: own.setColor(QPalette::WindowText, Appearance::secondaryText(inherited)); break;
    case Tone::present:
        own.setColor(QPalette::WindowText, Appearance::statusPresent(Appearance::isDark(inherited)));
        break;
    case Tone::none: own.setColor(QPalette::WindowText, Appearance::statusNone(Appearance::isDark(inherited))); break;
    }
    setPalette(own);
    applying_ = false;
}
