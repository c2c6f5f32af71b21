// Widgets that only decorate (pictures, icons beside a text that says the same) are left out of
// what screen readers announce.
#pragma once

class QWidget;

namespace Decorative {

// Marks `widget` as decorative; screen readers then skip it.
void mark(QWidget* widget);

}  // namespace Decorative
