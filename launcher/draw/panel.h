// The launcher panel's drawing: one pass paints the background, the query field, the list (or
// the text view) and the footer, with icons, pictures, the caret and the spinner, into a Cairo
// ARGB32 image of 750 × 474 points at the backing scale.
#pragma once

#include <string>
#include <vector>

#include "core/image.h"

class R;
typedef struct _cairo_surface cairo_surface_t;

/// One group of the footer's right side: key caps and their label.
struct FooterGroup {
  std::vector<std::string> caps;
  std::string label;
  bool primary = false;    ///< label in the label colour, medium weight (the Return verb)
  bool separator = false;  ///< a separator line follows it (to its left)
  bool operator==(const FooterGroup&) const = default;
};

/// What the footer shows: the status text on the left and the groups of the right side,
/// rightmost first.
struct FooterPlan {
  std::string status;
  std::vector<FooterGroup> right;
};

/// The footer for the controller's current state.
FooterPlan ksFooterPlan(const R& r);

/// Whether the caret shows `since` seconds after the pass that restarted its blinking: always
/// for the first 0.5 s, then the first half of each 1.06-second cycle.
bool ksCaretVisibleAt(double since);

/// Draws the whole panel (at the given scale and appearance) into a new ARGB32 image surface of
/// (750 × scale) × (474 × scale) pixels; the caller destroys it.
cairo_surface_t* ksDrawPanel(R& r, double scale, bool dark);

/// The panel's background alone (outline, separators, the footer's tint) into a new surface
/// as passes draw it: from the rows kept of an earlier whole drawing, or (`whole`) drawn in
/// full. The two agree pixel for pixel; the caller destroys the surface.
cairo_surface_t* ksDrawChrome(double scale, bool dark, bool whole);

/// One drawing pass into the surface kept by the drawing (made anew when the pixel size
/// changes); returns that surface, valid until the next pass.
cairo_surface_t* ksPanelPass(R& r, double scale, bool dark);

/// Installs the panel drawing in the launcher: every pass draws the panel and, when the
/// platform is on screen, presents it; snapshots write it as PNG.
/// One drawing pass of the panel: draws everything and puts the image on the panel's window.
void ksDrawPass(R& r);

/// Writes the panel's image as PNG to the path (called right after a fresh pass).
void ksWritePanelImage(R& r, const std::string& path);
