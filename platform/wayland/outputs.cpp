/*
 * Finds the focused output by asking the compositor over IPC and matching the name in its JSON
 * answer to a known output, and separately flips output rectangles to a bottom-left origin.
 */
#include "platform/wayland/outputs.h"

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/wayland/sway.h"

namespace {

constexpr uint32_t kGetOutputs = 3;

}  // namespace

std::optional<std::string> ksSwayFocusedOutput(const std::string& outputs) {
  // With exceptions off, malformed text parses to a discarded value, which the array check turns
  // away.
  auto list = nlohmann::json::parse(outputs, nullptr, false);
  if (!list.is_array()) return std::nullopt;
  for (const auto& o : list) {
    if (!o.is_object()) continue;
    auto focused = o.find("focused");
    auto name = o.find("name");
    auto active = o.find("active");
    if (focused == o.end() || !focused->is_boolean() || !focused->get<bool>()) continue;
    // A missing "active" counts as active; only an explicit false skips the entry.
    if (active != o.end() && active->is_boolean() && !active->get<bool>()) continue;
    if (name == o.end() || !name->is_string()) continue;
    return name->get<std::string>();
  }
  return std::nullopt;
}

WlOutput* ksWaylandFocusedOutput(Wl& wl) {
  // A sole output needs no IPC.
  if (wl.outputs.size() == 1) return &wl.outputs.front();
  const char* sock = std::getenv("SWAYSOCK");
  if (!sock || !*sock) sock = std::getenv("I3SOCK");
  if (!sock || !*sock) return nullptr;
  auto answer = ksSwayRequest(sock, kGetOutputs, "");
  if (!answer) return nullptr;
  auto name = ksSwayFocusedOutput(*answer);
  return name ? wl.outputNamed(*name) : nullptr;
}

std::vector<WlFlipped> ksWaylandFlip(const std::vector<WlRect>& rects) {
  // WaylandPanel::moveTo undoes this flip with the same top, also starting from 0, so both must
  // change together. Heights 1080 and 720, both at y 0, give top 1080 and flipped y 0 and 360.
  int32_t top = 0;
  for (const auto& r : rects) top = std::max(top, r.y + r.h);
  std::vector<WlFlipped> out;
  out.reserve(rects.size());
  for (const auto& r : rects) {
    out.push_back({static_cast<double>(r.x), static_cast<double>(top - (r.y + r.h)),
                   static_cast<double>(r.w), static_cast<double>(r.h)});
  }
  return out;
}
