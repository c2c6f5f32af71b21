// The application's own failure: one sentence, shown to the user exactly as written.
#pragma once

#include <exception>
#include <string>

#include <QString>

class LocalIssue : public std::exception {
public:
    explicit LocalIssue(QString explanation)
        : explanation_(std::move(explanation)), utf8_(explanation_.toStdString()) {}

    // Intake accepted nothing.
    static LocalIssue noSupportedImages() { return LocalIssue(QStringLiteral("No supported images were found.")); }
    // The archive came out empty or without the ZIP signature.
    static LocalIssue zipNotVerified() { return LocalIssue(QStringLiteral("The ZIP archive could not be verified.")); }

    const QString& explanation() const { return explanation_; }
    // What the user sees: the explanation, unchanged.
    QString description() const { return explanation_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

private:
    QString explanation_;
    std::string utf8_;
};
