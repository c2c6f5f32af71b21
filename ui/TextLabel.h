// A label in one of the named text styles and a colour role that follows the appearance.
#pragma once

#include <QLabel>

#include "Appearance.h"

enum class Tone {
    primary,    // the palette's text colour
    secondary,  // quieter text
    present,    // "Present" in the findings table
    none,       // "None found" in the findings table
};

class TextLabel : public QLabel {
    Q_OBJECT
public:
    TextLabel(const QString& text, const QFont& font, Tone tone = Tone::primary, QWidget* parent = nullptr);

    Tone tone() const { return tone_; }
    void setTone(Tone tone);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTone();

    Tone tone_;
    bool applying_ = false;
};
