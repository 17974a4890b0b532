#pragma once

namespace ui {

// Makes screen readers and automation tools read every LineMemo like a
// read-only multi-line edit: its whole text, its selection and its lines.
// Installed once, by the first memo made.
void InstallLineMemoAccessible();

} // namespace ui
