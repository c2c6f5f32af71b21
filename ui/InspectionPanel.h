// The right panel while an entry is selected: its name and preview, and what the inspection
// found (or "Reading image…"). The cleaning controls sit in the window's export bar below it.
#pragma once

#include <QWidget>

class Activity;
class BlocksSection;
class ClampedLabel;
class FindingsTable;
class ImageView;
class Workspace;

class InspectionPanel : public QWidget {
    Q_OBJECT
public:
    InspectionPanel(Workspace& work, QWidget* parent = nullptr);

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
};
