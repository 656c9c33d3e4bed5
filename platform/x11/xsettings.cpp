/*
 * Finds one string setting in the block that an XSETTINGS manager publishes. ksX11Setting locates
 * the manager's window through the selection it owns for the screen, reads the property there and
 * passes the raw bytes to ksXSettingsString, which walks the records without touching X.
 */
#include "platform/x11/xsettings.h"

#include <cstdint>
#include <cstdlib>

std::optional<std::string> ksXSettingsString(std::string_view data, const std::string& wanted) {
  const auto* d = reinterpret_cast<const unsigned char*>(data.data());
  size_t len = data.size();
  if (len < 12) return std::nullopt;
  bool big = d[0] == 1;  // the manager's byte order
  auto u16 = [&](size_t p) -> size_t {
    return big ? (d[p] << 8 | d[p + 1]) : (d[p] | d[p + 1] << 8);
  };
  auto u32 = [&](size_t p) -> size_t {
    uint32_t v =
        big ? (uint32_t(d[p]) << 24 | uint32_t(d[p + 1]) << 16 | uint32_t(d[p + 2]) << 8 | d[p + 3])
            : (uint32_t(d[p + 3]) << 24 | uint32_t(d[p + 2]) << 16 | uint32_t(d[p + 1]) << 8 |
               d[p]);
    return v;
  };
  // Names and strings are padded to 4 bytes: a 13-byte name takes 16, so that record's value
  // starts 4 + 16 + 4 = 24 bytes in.
  auto pad4 = [](size_t n) { return (n + 3) & ~size_t(3); };
  std::optional<std::string> out;
  size_t count = u32(8), p = 12;
  for (size_t i = 0; i < count && p + 4 <= len; ++i) {
    int type = d[p];
    size_t nameLen = u16(p + 2);
    // Each size is checked before p moves and by subtracting from what is left, so an oversized
    // length can't wrap the sum or read past the end.
    if (len - p < 4 + pad4(nameLen) + 4) break;
    std::string name(reinterpret_cast<const char*>(d + p + 4), nameLen);
    p += 4 + pad4(nameLen) + 4;  // header, name, last-change serial
    if (type == 0) {             // integer
      p += 4;
    } else if (type == 1) {  // string
      if (len - p < 4) break;
      size_t vlen = u32(p);
      if (len - p - 4 < vlen) break;
      if (name == wanted) out = std::string(reinterpret_cast<const char*>(d + p + 4), vlen);
      p += 4 + pad4(vlen);
    } else if (type == 2) {  // colour
      p += 8;
    } else {
      // A record of unknown type has no known size, so the walk can't go on; a match found earlier
      // is still returned.
      break;
    }
  }
  return out;
}

std::optional<std::string> ksX11Setting(X11& x, const std::string& wanted) {
  xcb_atom_t sel = x.atom("_XSETTINGS_S" + std::to_string(x.screenNumber));
  xcb_atom_t prop = x.atom("_XSETTINGS_SETTINGS");
  std::optional<std::string> out;
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(x.c, xcb_get_selection_owner(x.c, sel), nullptr);
  if (owner && owner->owner != XCB_NONE && prop != XCB_ATOM_NONE) {
    // The length is in 4-byte units, so at most 4 MiB is read.
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        x.c, xcb_get_property(x.c, 0, owner->owner, prop, prop, 0, 1 << 20), nullptr);
    if (r) {
      out =
          ksXSettingsString(std::string_view(static_cast<const char*>(xcb_get_property_value(r)),
                                             static_cast<size_t>(xcb_get_property_value_length(r))),
                            wanted);
      free(r);
    }
  }
  free(owner);
  return out;
}
