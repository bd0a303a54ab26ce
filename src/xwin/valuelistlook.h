// What the value list's files share: its measures and the look of its
// rows. Private to the value list.
#pragma once

#include "xwin/valuelist.h"

namespace valuelist {

constexpr int DefaultRowHeight = 21;
constexpr int DefaultLabelX = 28;
constexpr int DefaultValueX = 150;
constexpr int DefaultTextSize = 13;
constexpr int SuffixFontSize = 12;

bool IsTickType(int type);

// Positions and sizes are scaled on their offset alone, so that the
// anchoring flags above it stay as they are.
int Scaled(int value);

// The width of the suffix "[ suffix ]" in the default face at `size`.
int SuffixWidth(const XString& suffix, int size);

// The drawing list of a new row: its background, the selection, its icon,
// label, value and suffix, the tick box (from `tickIcons`: ticked,
// unticked, ticked disabled, unticked disabled) and the focus frame.
void BuildLook(ValueRow& r, const RowDefinition& definition, const XIcon* tickIcons);

} // namespace valuelist
