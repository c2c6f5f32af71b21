// The export bar under the inspection panel, outside its scrolling so it stays in view at every
// window size: the "Cleaning preset" picker and the audit toggle, how HEIC, AVIF and TIFF copies
// are made (remembered between runs), the preset's explanation, the
// two export buttons and the note that originals stay in place.
#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QPushButton;
class ProminentButton;
class TextLabel;
class Workspace;

class CleaningControls : public QWidget {
    Q_OBJECT
public:
    CleaningControls(Workspace& work, QWidget* parent = nullptr);

    // The first export button (separate files), whose state the export shortcut follows.
    QPushButton* exportFilesButton() const;
    QPushButton* exportZipButton() const;

signals:
    void exportRequested(bool zip);
    // The export buttons became enabled or disabled.
    void exportAvailable(bool available);

private:
    void policyChanged();
    void codecCopyChanged();
    void reportChanged();
    void entriesChanged();
    void auditFilesChanged();
    void explain();

    Workspace& work_;
    QComboBox* preset_;
    QComboBox* format_;
    TextLabel* explanation_;
    QCheckBox* auditFiles_;
    ProminentButton* exportFiles_;
    QPushButton* exportZip_;
};
