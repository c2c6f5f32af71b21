// Text wrapped to at most a given number of lines, the last one ending in "…" when the text is
// longer; long words break anywhere rather than overflowing. The full text is its tooltip.
#pragma once

#include <QLabel>

class ClampedLabel : public QLabel {
    Q_OBJECT
public:
    ClampedLabel(const QFont& font, int maxLines, QWidget* parent = nullptr);

    void setText(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The lines shown at `width`, the last one elided when text remains.
    QStringList lines(int width) const;

    int maxLines_;
};
