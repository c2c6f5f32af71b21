// One imported file: its identity, the name the user knows it by, and its private copy.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QUuid>

struct Entry {
    // Row identity; a fresh random UUID for every import, even of the same file.
    QUuid id;
    // Display name: the source's last path component with its extension ("IMG_0001.JPG").
    // Never used to build a path.
    QString name;
    // Absolute local path of the private copy inside the working folder (named by a UUID).
    QString url;

    friend bool operator==(const Entry&, const Entry&) = default;
};

Q_DECLARE_METATYPE(Entry)
