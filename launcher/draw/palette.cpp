#include "launcher/draw/palette.h"

namespace {

constexpr Rgba kLight[] = {
    {0, 0, 0, 0.85},           // label
    {0, 0, 0, 0.50},           // secondary
    {0, 0, 0, 0.26},           // tertiary
    {0, 0, 0, 0.10},           // separator
    {0.965, 0.965, 0.965, 1},  // window background
    {1, 1, 1, 1},              // control background
    {0, 0.478, 1, 1},          // accent
    {0, 0, 0, 0.25},           // placeholder
    {0.702, 0.843, 1, 1},      // selected text background
    {1, 0.176, 0.333, 1},      // pink
    {1, 0.584, 0, 1},          // orange
};

constexpr Rgba kDark[] = {
    {1, 1, 1, 0.85},           // label
    {1, 1, 1, 0.55},           // secondary
    {1, 1, 1, 0.25},           // tertiary
    {1, 1, 1, 0.10},           // separator
    {0.157, 0.157, 0.165, 1},  // window background
    {0.118, 0.118, 0.118, 1},  // control background
    {0.039, 0.518, 1, 1},      // accent
    {1, 1, 1, 0.25},           // placeholder
    {0.247, 0.388, 0.545, 1},  // selected text background
    {1, 0.216, 0.373, 1},      // pink
    {1, 0.624, 0.039, 1},      // orange
};

}  // namespace

Rgba ksColour(Role role, bool dark, double alpha) {
  Rgba c = (dark ? kDark : kLight)[static_cast<int>(role)];
  if (alpha >= 0) c.a = alpha;
  return c;
}
