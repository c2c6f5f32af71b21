// A decorative picture of a fixed height, scaled to fit with its aspect ratio kept and drawn at
// the leading edge. Screen readers skip it: the text around it says what it shows.
// Smooth scaling of a large image takes tens of milliseconds, so it runs in the background; the
// view draws the last finished scaling (or nothing, at first) until the new one arrives.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include "Background.h"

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
    void startScaling(const QSize& target);

    QImage image_;
    // Renewed by every new image; a scaling made for an older image is dropped.
    Background::Latest images_;
    QPixmap scaled_;
    QSize scaledFor_;   // device pixels
    QSize pendingFor_;  // the scaling under way, if any
};
