// The grid of findings: one row per risk, whether it is present in the file before cleaning and
// in the clean copy ("Present", "None found", or an em dash when there is no clean copy).
#pragma once

#include <QWidget>

#include <array>
#include <optional>

#include "nimbrel/NimbrelEngine.h"

class TextLabel;

class FindingsTable : public QWidget {
    Q_OBJECT
public:
    explicit FindingsTable(QWidget* parent = nullptr);

    void display(const NimbrelEngine::Snapshot& before, const std::optional<NimbrelEngine::MetadataAuditReport>& report);

private:
    std::array<QString, 4> names_;
    std::array<TextLabel*, 4> beforeCells_{};
    std::array<TextLabel*, 4> afterCells_{};
};
