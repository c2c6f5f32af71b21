// A decorative picture of a fixed height, scaled to fit with its aspect ratio kept and drawn at
// the leading edge. Screen readers skip it: the text around it says what it shows.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QWidget>

class ImageView : public QWidget {
    Q_OBJECT
public:
    ImageView(int height, QWidget* parent = nullptr);

    // A null image clears the view.
    void setImage(const QImage& image);
    bool hasImage() const { return !image_.isNull(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    // The image scaled for the current size and pixel ratio; remade when either changes.
    QPixmap scaled_;
};
