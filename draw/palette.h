// The semantic colours everything kestrun draws is painted with, in a light and a dark
// variant. Drawing code names a role (label, secondary label, …) and optionally an opacity;
// the appearance in effect picks the actual colour.
#pragma once

#include <cairo.h>

#include <cstdint>

struct Rgba {
  double r = 0, g = 0, b = 0, a = 1;
  bool operator==(const Rgba&) const = default;
};

/// Colour roles.
enum class Role : uint8_t {
  label,           ///< primary text
  secondary,       ///< secondary text
  tertiary,        ///< type labels
  separator,       ///< separator lines
  windowBg,        ///< the panel's background
  controlBg,       ///< the background of controls (the selected answer's circle)
  accent,          ///< the control accent (glyph squares, caret)
  placeholder,     ///< placeholder text
  selectedTextBg,  ///< selected text in the query field
  pink,            ///< the system pink (logo gradient)
  orange,          ///< the system orange (logo gradient)
};

/// A role plus an optional opacity that replaces the role's own (negative: keep the role's).
struct Colour {
  Role role = Role::label;
  double alpha = -1;
  bool operator==(const Colour&) const = default;
};

/// The colour of a role in the light or dark appearance, with `alpha` replacing its opacity
/// when it is not negative.
Rgba ksColour(Role role, bool dark, double alpha = -1);
inline Rgba ksColour(Colour c, bool dark) {
  return ksColour(c.role, dark, c.alpha);
}

/// Sets a colour as the context's source.
void setColour(cairo_t* cr, Rgba c);

/// Adds a rounded rectangle (radius clamped to half the shorter side) as a new sub-path.
void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r);

/// Fills a rounded rectangle with a colour; an empty rectangle draws nothing.
void fillRounded(cairo_t* cr, double x, double y, double w, double h, double r, Rgba c);
