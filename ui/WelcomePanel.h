// The right panel while nothing is selected: what the app does, and the built-in sample image
// offered for a first try.
#pragma once

#include <QWidget>

#include <optional>

class ImageView;
class Workspace;

class WelcomePanel : public QWidget {
    Q_OBJECT
public:
    WelcomePanel(Workspace& work, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Decodes the sample's preview in the background, once; nothing is shown if that fails.
    void makePreview();

    ImageView* preview_;
    bool previewStarted_ = false;
};
