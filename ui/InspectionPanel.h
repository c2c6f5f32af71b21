// The right panel while an entry is selected: its name and preview, what the inspection found
// (or "Reading image…"), and the cleaning controls.
#pragma once

#include <QWidget>

class Activity;
class BlocksSection;
class ClampedLabel;
class CleaningControls;
class FindingsTable;
class ImageView;
class Workspace;

class InspectionPanel : public QWidget {
    Q_OBJECT
public:
    InspectionPanel(Workspace& work, QWidget* parent = nullptr);

    CleaningControls* controls() const { return controls_; }

private:
    void selectionChanged();
    void thumbnailChanged();
    void findingsChanged();

    Workspace& work_;
    ClampedLabel* title_;
    ImageView* thumbnail_;
    FindingsTable* findings_;
    BlocksSection* blocks_;
    Activity* reading_;
    CleaningControls* controls_;
};
