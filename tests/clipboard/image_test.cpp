// Image ingestion: thumbnails, naming by the PNG bytes, size limits, and the files staying
// in place when a rewrite runs while an image is being stored.
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "clipboard/env.h"
#include "platform/process.h"

namespace {

// The B, G, R, A bytes of thumbnail pixel (x, y).
std::array<int, 4> at(const std::string& thumb, int x, int y) {
  const auto* p = reinterpret_cast<const unsigned char*>(thumb.data()) + (y * 48 + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

bool near(std::array<int, 4> got, std::array<int, 4> want) {
  for (int i = 0; i < 4; ++i) {
    if (std::abs(got[i] - want[i]) > 1) return false;
  }
  return true;
}

TEST(ClipThumbnail, ScaledByTheLongerSideAndCentred) {
  const std::array<int, 4> clear{0, 0, 0, 0}, red{0, 0, 255, 255};
  for (auto [w, h] : {std::pair{100, 50}, std::pair{2, 1}}) {
    auto thumb = clipThumbnail(picture(w, h, 255, 0, 0, 255));
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, w);
    EXPECT_EQ(thumb->height, h);
    ASSERT_EQ(thumb->pixels.size(), 9216u);
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 48; ++x) {
        auto want = y >= 12 && y < 36 ? red : clear;  // 48 × 24, 12 rows above and below
        ASSERT_TRUE(near(at(thumb->pixels, x, y), want))
            << w << "x" << h << " at " << x << "," << y;
      }
    }
  }
}

TEST(ClipThumbnail, PremultipliedBlueGreenRedAlpha) {
  auto thumb = clipThumbnail(picture(1, 1, 255, 64, 0, 128));
  ASSERT_TRUE(thumb);
  for (auto [x, y] : {std::pair{0, 0}, std::pair{47, 47}, std::pair{20, 30}}) {
    EXPECT_TRUE(near(at(thumb->pixels, x, y), {0, 32, 128, 128})) << x << "," << y;
  }
}

// A side below one pixel is drawn one pixel wide, centred on the half pixel.
TEST(ClipThumbnail, AVeryNarrowPictureIsAtLeastOnePixelWide) {
  auto thumb = clipThumbnail(picture(1, 100, 0, 0, 255, 255));
  ASSERT_TRUE(thumb);
  for (int x = 0; x < 48; ++x) {
    const int alpha = at(thumb->pixels, x, 24)[3];
    if (x == 23 || x == 24) {
      EXPECT_GT(alpha, 64) << x;
      EXPECT_LT(alpha, 192) << x;
    } else {
      EXPECT_EQ(alpha, 0) << x;
    }
  }
}

TEST(ClipThumbnail, NotAnImage) {
  EXPECT_FALSE(clipThumbnail("plain text, not a picture"));
  EXPECT_FALSE(clipThumbnail(""));
}

std::string sha256Prefix(const std::string& path) {
  auto r = ksRun({"sha256sum", path});
  return r.out.substr(0, 24);
}

TEST(ClipStoreImage, NamedByTheDigestOfItsPNGAndStoredOnce) {
  ClipEnv env;
  const std::string png = picture(3, 2, 0, 255, 0, 255);
  appendRecord('E', 't', "older text", "", "");
  ASSERT_EQ(storeImage(png, png, 20971520, "org.example.Paint", "Paint"), 0);
  appendRecord('E', 't', "newer text", "", "");
  ASSERT_EQ(storeImage(png, png, 20971520, "-", ""), 0);
  auto entries = readHistory(kClipNoLimit);
  ASSERT_EQ(entries.size(), 3u);
  const ClipEntry& img = entries[0];
  EXPECT_EQ(img.kind, 'i');
  EXPECT_EQ(img.bid, "-");  // from the last record
  EXPECT_EQ(img.find, std::optional<std::string>("Image 3\u00D72"));
  const std::string name = img.text.substr(0, img.text.find(' '));
  EXPECT_EQ(img.text, name + " 3x2");
  const std::string dir = env.dir() + "/img/";
  EXPECT_EQ(name, sha256Prefix(dir + name + ".png"));
  EXPECT_EQ(ksReadFile(dir + name + ".png"), png);
  EXPECT_EQ(ksReadFile(dir + name + ".thumb")->size(), 9216u);
  std::vector<std::string> files;
  for (auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path().filename());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{name + ".png", name + ".thumb"}));
  EXPECT_EQ(modeOf(dir), 0700);
  EXPECT_EQ(modeOf(dir + name + ".png"), 0600);
  EXPECT_EQ(modeOf(dir + name + ".thumb"), 0600);
}

// Without PNG data the picture is encoded as PNG; the name comes from those bytes.
TEST(ClipStoreImage, OtherFormatsAreStoredAsPNG) {
  ClipEnv env;
  const std::string tiff = picture(5, 4, 10, 20, 30, 255, "tiff");
  ASSERT_EQ(storeImage(std::nullopt, tiff, 20971520, "", ""), 0);
  auto entries = readHistory(kClipNoLimit);
  ASSERT_EQ(entries.size(), 1u);
  const std::string name = entries[0].text.substr(0, 24);
  EXPECT_EQ(entries[0].text, name + " 5x4");
  auto png = ksReadFile(env.dir() + "/img/" + name + ".png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->compare(0, 4, "\x89PNG"), 0);
  EXPECT_EQ(name, sha256Prefix(env.dir() + "/img/" + name + ".png"));
}

TEST(ClipStoreImage, RefusedImagesLeaveNothing) {
  const std::string png = picture(40, 40, 1, 2, 3, 255);
  struct Case {
    const char* name;
    std::optional<std::string> png;
    std::string source;
    double max;
  };
  for (const Case& c : {
           Case{"PNG larger than the maximum", png, png, static_cast<double>(png.size() - 1)},
           Case{"source more than eight times the maximum", std::nullopt, png,
                static_cast<double>(png.size()) / 8.5},
           Case{"not a picture", std::nullopt, "just some bytes", 20971520},
           Case{"nothing", std::nullopt, "", 20971520},
       }) {
    ClipEnv env;
    EXPECT_EQ(storeImage(c.png, c.source, c.max, "", ""), 1) << c.name;
    EXPECT_FALSE(env.sb.exists("data/clipboard/img/" + clipImageName(png) + ".png")) << c.name;
    EXPECT_TRUE(readHistory(kClipNoLimit).empty()) << c.name;
  }
}

// A rewrite that runs after an image child wrote its files but before its record went in
// removes the files as nobody's; the child puts them back under the lock.
TEST(ClipStoreImage, FilesRemovedByARewriteInBetweenArePutBack) {
  ClipEnv env;
  appendRecord('E', 't', "text", "", "");
  const std::string png = picture(2, 2, 9, 9, 9, 255);
  const std::string base = env.dir() + "/img/" + clipImageName(png);
  int held = open(env.log().c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  pid_t child = fork();
  if (child == 0) _exit(storeImage(png, png, 20971520, "", ""));
  ASSERT_TRUE(waitFor([&] { return ksExists(base + ".thumb"); }, 20));
  // The child now waits for the lock, as it would behind a rewrite that is tidying up.
  rewriteHistory(readHistory(kClipNoLimit));
  EXPECT_FALSE(ksExists(base + ".png"));
  flock(held, LOCK_UN);
  close(held);
  int st = 0;
  waitpid(child, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(ksReadFile(base + ".png"), png);
  EXPECT_TRUE(ksExists(base + ".thumb"));
  EXPECT_EQ(readHistory(kClipNoLimit)[0].kind, 'i');
}

}  // namespace
