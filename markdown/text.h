// Pango text boxes for styled text: building, measuring and showing them.
#pragma once

#include "markdown/markdown.h"

/// A layout of the styled text wrapping at `width` (negative: no wrapping), coloured for the
/// light appearance.
TextBox makeBox(const StyledText& t, double width);

/// The box's height rounded up (0 for an empty text).
double boxHeight(const TextBox& b);

/// The box's natural width, not rounded.
double boxWidth(const TextBox& b);

/// Draws the box with its top-left corner at (x, y), recolouring it first when the appearance
/// changed since it was built.
void showBox(cairo_t* cr, const TextBox& b, const StyledText& t, bool dark, double x, double y);

/// The ksLink target of the character under (x, y) relative to the box's top-left corner.
std::optional<std::string> boxLinkAt(const TextBox& b, const StyledText& t, double x, double y);
