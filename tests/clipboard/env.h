// Points this test process's clipboard store at a sandbox, and helpers to build logs.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/files.h"
#include "harness/sandbox.h"
#include "modules/clipboard/clipboard.h"

struct ClipEnv {
  Sandbox sb;

  ClipEnv() {
    for (auto& [k, v] : sb.env) {
      if (v) ksSetEnv(k.c_str(), v->c_str());
    }
    gSettings.clear();
    gClipNoXattr = false;
  }
  ~ClipEnv() {
    gSettings.clear();
    gClipNoXattr = false;
  }

  std::string dir() const { return sb.path("data/clipboard"); }
  std::string log() const { return sb.path("data/clipboard/history"); }
  std::string logText() const { return sb.read("data/clipboard/history"); }
  void writeLog(const std::string& data) const {
    ksMakeDirs(dir(), 0700);
    sb.write("data/clipboard/history", data);
  }
};

/// A record at a given time (helpers for building logs by hand).
inline std::string rec(char op, const std::string& text, int64_t t = 1700000000, char kind = 't',
                       const std::string& bid = "-", const std::string& app = "") {
  return clipRecord(op, t, kind, text, bid, app);
}

/// The entries' texts in order, pinned ones marked with a leading "*".
inline std::vector<std::string> texts(const std::vector<ClipEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back((e.pin ? "*" : "") + e.text);
  return out;
}

inline int modeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// An image of w × h pixels, every pixel (r, g, b, a), encoded as `format`.
inline std::string picture(int w, int h, guchar r, guchar g, guchar b, guchar a,
                           const char* format = "png") {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  guchar* px = gdk_pixbuf_get_pixels(pb);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      guchar* p = px + y * stride + x * 4;
      p[0] = r, p[1] = g, p[2] = b, p[3] = a;
    }
  }
  gchar* buf = nullptr;
  gsize len = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pb, &buf, &len, format, nullptr, nullptr));
  std::string out(buf, len);
  g_free(buf);
  g_object_unref(pb);
  return out;
}

inline int64_t now() {
  return static_cast<int64_t>(std::time(nullptr));
}
