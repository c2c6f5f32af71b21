// The second phase of export, in its two steps: the staged items are placed in a hidden
// temporary folder of the destination, then moved to their final name in one step.
#pragma once

#include <QString>
#include <QStringList>

#include "Descriptor.h"
#include "LocalFiles.h"

namespace LocalFiles {

struct Delivery {
    QString destination;
    QString temporary;  // destination/.nimbrel-UUID
    QString ready;      // what is moved: the one item, or the folder of several inside `temporary`
    QStringList files;  // the files placed, inside `ready` or equal to it
    QString final;      // where it goes, unless someone else takes the name first
    // temporary/.lock, locked while the delivery lives: a later export into the same destination
    // removes only temporary folders whose lock is free, those left by a process that ended.
    nimbrel_posix::FileDescriptor lock{-1};
};

// First removes what ended deliveries left in the destination (hidden ".nimbrel-UUID" folders
// whose lock file is free; never through a link). Then creates the temporary folder (no missing
// parents), locks it and puts the items in it: linked when on the same file system, else copied
// by the kernel, with the user's usual permissions. Picks the final name: a free name for one
// item, "Nimbrel Copies XXXXXXXX" for several. On failure (Stopped included) the temporary
// folder is removed again.
Delivery prepareDelivery(const QStringList& items, const QString& destination, const StopCheck& stop = {});

// Makes every placed file and the folder holding them durable, then moves `ready` to the final
// name only if nothing is there, and makes the destination folder durable; returns the name it
// was moved to. A final name taken meanwhile gives way to the next free one (a new folder name
// for several items), a bounded number of times. `stop` is asked before the move. Leaves the
// temporary folder to the caller.
QString completeDelivery(const Delivery& delivery, const StopCheck& stop = {});

}  // namespace LocalFiles
