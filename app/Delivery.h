// The second phase of export, in its two steps: the staged items are placed in a hidden
// temporary folder of the destination, then moved to their final name in one step.
#pragma once

#include <QString>
#include <QStringList>

namespace LocalFiles {

struct Delivery {
    QString destination;
    QString temporary;  // destination/.nimbrel-UUID
    QString ready;      // what is moved: the one item, or the folder of several inside `temporary`
    QStringList files;  // the files placed, inside `ready` or equal to it
    QString final;      // where it goes
};

// Creates the temporary folder (no missing parents) and puts the items in it: linked when on
// the same file system, else copied by the kernel, with the user's usual permissions. Picks the
// final name: a free name for one item, "Nimbrel Copies XXXXXXXX" for several. On failure the
// temporary folder is removed again.
Delivery prepareDelivery(const QStringList& items, const QString& destination);

// Makes every placed file and the folder holding them durable, then moves `ready` to `final`
// only if nothing is there, and makes the destination folder durable. Leaves the temporary
// folder to the caller.
QString completeDelivery(const Delivery& delivery);

}  // namespace LocalFiles
