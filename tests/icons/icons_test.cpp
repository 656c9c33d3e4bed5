// Icon pixel blocks, icon theme lookup in a fixture theme folder, and the icon cache file.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/files.h"
#include "draw/icontheme.h"
#include "harness/sandbox.h"
#include "launcher/draw/icons.h"
#include "platform/x11/xsettings.h"

namespace {

// GLib reads the user data folder once per process, so every test of the process shares one;
// it holds only a link to the system's content-type database (the icon lookup finds nothing
// there).
const char* dataHome() {
  static char dir[] = "/tmp/ks-icons-home-XXXXXX";  // outlives every static, for atexit
  static const bool made = [] {
    if (!mkdtemp(dir)) return false;
    if (symlink("/usr/share/mime", (std::string(dir) + "/mime").c_str()) != 0) perror("symlink");
    atexit([] { std::filesystem::remove_all(dir); });
    return true;
  }();
  (void)made;
  return dir;
}

// A private set of XDG folders with a small icon theme world:
//   Fancy (current test theme) inherits Base, Base inherits Fancy (a loop), then hicolor.
class IconWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ks-icons-XXXXXX";
    root_ = mkdtemp(tmpl);
    ksSetEnv("HOME", (root_ + "/home").c_str());
    ksSetEnv("XDG_DATA_HOME", dataHome());
    ksSetEnv("XDG_DATA_DIRS", (root_ + "/share").c_str());
    ksSetEnv("XDG_CACHE_HOME", (root_ + "/cache").c_str());
    ksSetEnv("KS_DATA_DIR", (root_ + "/data").c_str());
    ksSetEnv("DISPLAY", nullptr);
    std::string icons = root_ + "/share/icons/";
    write(icons + "Fancy/index.theme",
          "[Icon Theme]\nName=Fancy\nInherits=Base\n"
          "Directories=16x16/apps,48x48/apps,scalable/apps\n\n"
          "[16x16/apps]\nSize=16\nType=Fixed\n\n[48x48/apps]\nSize=48\nType=Fixed\n\n"
          "[scalable/apps]\nSize=48\nMinSize=8\nMaxSize=512\nType=Scalable\n");
    write(icons + "Base/index.theme",
          "[Icon Theme]\nInherits=Fancy\nDirectories=16x16/apps,32x32/apps\n\n"
          "[16x16/apps]\nSize=16\nType=Threshold\n\n[32x32/apps]\nSize=32\nType=Threshold\n");
    write(icons + "hicolor/index.theme",
          "[Icon Theme]\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\nType=Threshold\n");
    png(icons + "Fancy/16x16/apps/own.png", 16, 16, 0xff0000ff);
    png(icons + "Fancy/48x48/apps/own.png", 48, 48, 0x00ff00ff);
    write(icons + "Fancy/scalable/apps/vector.svg",
          "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'>"
          "<rect width='16' height='16' fill='#0000ff'/></svg>");
    png(icons + "Base/16x16/apps/inherited.png", 16, 16, 0xff0000ff);
    png(icons + "Base/32x32/apps/inherited.png", 32, 32, 0x00ff00ff);
    png(icons + "hicolor/48x48/apps/app.png", 48, 48, 0x112233ff);
    png(icons + "loose.png", 20, 20, 0x445566ff);
  }
  void TearDown() override {
    ksResetIconCaches();
    std::filesystem::remove_all(root_);
  }

  static void write(const std::string& path, const std::string& data) {
    ksMakeDirs(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(ksWriteFileAtomic(path, data));
  }
  // A w × h picture of one colour (0xRRGGBBAA); JPEG files may carry an EXIF orientation.
  static void png(const std::string& path, int w, int h, uint32_t rgba) {
    ksMakeDirs(std::filesystem::path(path).parent_path());
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
    gdk_pixbuf_fill(pb, rgba);
    ASSERT_TRUE(gdk_pixbuf_save(pb, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(pb);
  }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

  std::string root_;
};

// The pixel at (x, y) of a 48 × 48 block as B, G, R, A bytes.
std::array<int, 4> at(const std::string& block, int x, int y) {
  const auto* p = reinterpret_cast<const unsigned char*>(block.data()) + (y * 48 + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST_F(IconWorld, ThemeLookupOrder) {
  std::string icons = path("share/icons/");
  struct Case {
    const char* name;
    std::string want;  // empty: not found
  };
  const Case cases[] = {
      {"own", icons + "Fancy/48x48/apps/own.png"},             // the exact size wins over 16
      {"own.png", icons + "Fancy/48x48/apps/own.png"},         // old entries name the file
      {"vector", icons + "Fancy/scalable/apps/vector.svg"},    // scalable covers 48
      {"inherited", icons + "Base/32x32/apps/inherited.png"},  // parent, closest size
      {"app", icons + "hicolor/48x48/apps/app.png"},
      {"loose", icons + "loose.png"},  // unthemed icons in the icon folders
      {"missing", ""},
  };
  for (const auto& c : cases) {
    auto found = ksFindIconInTheme(c.name, "Fancy");
    EXPECT_EQ(found.value_or(""), c.want) << c.name;
  }
  // Without a current theme only hicolor and unthemed folders are searched.
  EXPECT_FALSE(ksFindIconInTheme("own", ""));
  EXPECT_EQ(ksFindIconInTheme("app", "").value_or(""), icons + "hicolor/48x48/apps/app.png");
  EXPECT_EQ(ksFindIconInTheme("own", "NoSuchTheme"), std::nullopt);
  // An absolute path is used as it is when it exists.
  EXPECT_EQ(ksFindIconInTheme(icons + "loose.png", "Fancy").value_or(""), icons + "loose.png");
  EXPECT_FALSE(ksFindIconInTheme(icons + "nothing.png", "Fancy"));
}

TEST_F(IconWorld, PixelBlocks) {
  EXPECT_FALSE(ksIconImage(std::string(kIconBytes - 1, '\0')));
  EXPECT_FALSE(ksIconImage(std::string(kIconBytes + 1, '\0')));
  std::string block(kIconBytes, '\0');
  block[0] = 0x10, block[1] = 0x20, block[2] = 0x30, block[3] = static_cast<char>(0xff);
  ImageP img = ksIconImage(block);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 48);
  EXPECT_EQ(img->height, 48);
  EXPECT_EQ(img->pixels[0], 0xff302010u);
  EXPECT_EQ(img->pixels[1], 0u);
  // Back to a block: the same bytes.
  auto again = ksIconPixels(*img);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, block);

  // A 100 × 50 picture becomes 48 × 24 centred; a 10 × 10 one keeps its size.
  png(path("wide.png"), 100, 50, 0xff0000ff);
  auto wide = ksFileIconPixels(path("wide.png"));
  ASSERT_TRUE(wide);
  ASSERT_EQ(wide->size(), kIconBytes);
  EXPECT_EQ(at(*wide, 24, 11)[3], 0);
  EXPECT_EQ(at(*wide, 24, 12), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(at(*wide, 24, 35)[3], 255);
  EXPECT_EQ(at(*wide, 24, 36)[3], 0);
  png(path("small.png"), 10, 10, 0x0000ffff);
  auto small = ksFileIconPixels(path("small.png"));
  ASSERT_TRUE(small);
  EXPECT_EQ(at(*small, 19, 19), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(at(*small, 18, 18)[3], 0);
  EXPECT_EQ(at(*small, 28, 28), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(at(*small, 29, 29)[3], 0);

  write(path("notes.txt"), "not a picture");
  EXPECT_FALSE(ksFileIconPixels(path("notes.txt")));
  EXPECT_FALSE(ksFileIconPixels(path("absent.png")));
  // Vector icons render through librsvg at the icon size.
  auto vector = ksNamedIconPixels(path("share/icons/Fancy/scalable/apps/vector.svg"));
  ASSERT_TRUE(vector);
  EXPECT_EQ(at(*vector, 0, 0), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(at(*vector, 47, 47), (std::array<int, 4>{255, 0, 0, 255}));
}

class IconCache : public IconWorld {
 protected:
  void SetUp() override {
    IconWorld::SetUp();
    app_ = path("apps/demo.desktop");
    write(app_, "[Desktop Entry]\nType=Application\nName=Demo\nIcon=app\n");
    setMtime(app_, 1700000000);
  }
  static void setMtime(const std::string& p, long t) {
    struct timeval tv[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimes(p.c_str(), tv), 0);
  }
  std::string cacheFile() const { return path("data/icons.bin"); }
  long cacheSize() const {
    struct stat st;
    return stat(cacheFile().c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
  }
  static std::string record(const std::string& appPath, int32_t mtime, char fill) {
    std::string rec(kIconRecord, '\0');
    memcpy(rec.data(), appPath.data(), appPath.size());
    auto u = static_cast<uint32_t>(mtime);
    for (int i = 0; i < 4; ++i) rec[500 + i] = static_cast<char>(u >> (8 * i));
    std::fill(rec.begin() + 504, rec.end(), fill);
    return rec;
  }
  std::string app_;
};

TEST_F(IconCache, RoundTripAndMtimeMatch) {
  EXPECT_EQ(ksIconCachePath(), cacheFile());
  ImageP first = ksAppIcon(app_);
  ASSERT_TRUE(first);
  ASSERT_EQ(cacheSize(), static_cast<long>(kIconRecord));
  std::string file = *ksReadFile(cacheFile());
  EXPECT_EQ(std::string(file.c_str()), app_);
  EXPECT_EQ(file.substr(500, 4), std::string("\x00\xF1\x53\x65", 4));  // 1700000000 LE
  EXPECT_EQ(file.substr(504), *ksNamedIconPixels("app"));
  EXPECT_EQ(first->pixels, ksIconImage(file.substr(504))->pixels);

  // The next process reads the record back, even when the theme's file changed since.
  png(path("share/icons/hicolor/48x48/apps/app.png"), 48, 48, 0xaabbccff);
  ksResetIconCaches();
  ImageP cached = ksAppIcon(app_);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->pixels, first->pixels);
  EXPECT_EQ(cacheSize(), static_cast<long>(kIconRecord));

  // An application updated in place gets a new record; the old one stays.
  setMtime(app_, 1700000500);
  ksResetIconCaches();
  ImageP updated = ksAppIcon(app_);
  ASSERT_TRUE(updated);
  EXPECT_NE(updated->pixels, first->pixels);
  EXPECT_EQ(cacheSize(), static_cast<long>(2 * kIconRecord));
  // Asked again in the same process, it is not drawn and appended a second time.
  EXPECT_EQ(ksAppIcon(app_)->pixels, updated->pixels);
  EXPECT_EQ(cacheSize(), static_cast<long>(2 * kIconRecord));
  ksResetIconCaches();
  EXPECT_EQ(ksAppIcon(app_)->pixels, updated->pixels);  // the later record wins
  EXPECT_EQ(cacheSize(), static_cast<long>(2 * kIconRecord));
}

// Theme icons of commands and file types (SVG mostly) are drawn once: a later process shows
// the kept pixels without decoding the file again, until the file changes.
TEST_F(IconCache, ThemeIconsAreKeptForLaterProcesses) {
  const std::string svg = path("share/icons/hicolor/48x48/apps/vector.svg");
  write(svg,
        "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'>"
        "<rect width='16' height='16' fill='#0000ff'/></svg>");
  ASSERT_EQ(ksFindIcon("vector"), svg);
  setMtime(svg, 1700000000);
  ImageP blue = ksImageOfIconName("vector");
  ASSERT_TRUE(blue);
  EXPECT_EQ(blue->pixels[24 * 48 + 24], 0xff0000ffu);
  ASSERT_EQ(cacheSize(), static_cast<long>(kIconRecord));
  EXPECT_EQ(std::string(ksReadFile(cacheFile())->c_str()), svg);
  // Asked again by the same process: not drawn and appended a second time.
  EXPECT_EQ(ksImageOfIconName("vector")->pixels, blue->pixels);
  EXPECT_EQ(cacheSize(), static_cast<long>(kIconRecord));

  // A later process gets the kept pixels: the file (now red, same time) is not read.
  write(svg,
        "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'>"
        "<rect width='16' height='16' fill='#ff0000'/></svg>");
  setMtime(svg, 1700000000);
  ksResetIconCaches();
  EXPECT_EQ(ksImageOfIconName("vector")->pixels, blue->pixels);
  EXPECT_EQ(cacheSize(), static_cast<long>(kIconRecord));

  // Changed since: drawn again and kept beside the old record.
  setMtime(svg, 1700000900);
  ksResetIconCaches();
  ImageP red = ksImageOfIconName("vector");
  ASSERT_TRUE(red);
  EXPECT_EQ(red->pixels[24 * 48 + 24], 0xffff0000u);
  EXPECT_EQ(cacheSize(), static_cast<long>(2 * kIconRecord));

  // A file that is no picture gives no icon and no record.
  write(svg, "<svg");
  setMtime(svg, 1700001800);
  ksResetIconCaches();
  EXPECT_FALSE(ksImageOfIconName("vector"));
  EXPECT_EQ(cacheSize(), static_cast<long>(2 * kIconRecord));
}

TEST_F(IconCache, WrongSizeFileIsDeleted) {
  write(cacheFile(), record(app_, 1700000000, 0x7f) + "x");  // 9,721 bytes
  ImageP img = ksAppIcon(app_);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->pixels, ksIconImage(*ksNamedIconPixels("app"))->pixels);
  // The old file is gone; the cache holds only the fresh record.
  EXPECT_EQ(cacheSize(), static_cast<long>(kIconRecord));
}

TEST_F(IconCache, TwoRecordsAndUnreadablePaths) {
  std::string other = path("apps/other.desktop");
  write(other, "[Desktop Entry]\nType=Application\nName=Other\nIcon=app\n");
  setMtime(other, 1600000000);
  std::string garbage(kIconRecord, 'g');  // no NUL in its path field: skipped
  write(cacheFile(), record(app_, 1700000000, 0x11) + record(other, 1600000000, 0x22));
  ASSERT_EQ(cacheSize(), 19440);
  EXPECT_EQ(ksAppIcon(app_)->pixels[0], 0x11111111u);
  EXPECT_EQ(ksAppIcon(other)->pixels[0], 0x22222222u);
  EXPECT_EQ(cacheSize(), 19440);

  ksResetIconCaches();
  write(cacheFile(), garbage + record(app_, 1700000000, 0x33));
  EXPECT_EQ(ksAppIcon(app_)->pixels[0], 0x33333333u);
  EXPECT_EQ(cacheSize(), static_cast<long>(2 * kIconRecord));
}

TEST_F(IconCache, ApplicationsWithoutIconsAndLongPaths) {
  std::string bare = path("apps/bare.desktop");
  write(bare, "[Desktop Entry]\nType=Application\nName=Bare\nIcon=not-in-any-theme\n");
  EXPECT_FALSE(ksAppIcon(bare));  // nothing to draw, nothing appended
  EXPECT_EQ(cacheSize(), -1);

  std::string longDir = path("apps/" + std::string(240, 'd') + "/" + std::string(240, 'e'));
  std::string longApp = longDir + "/long-name.desktop";
  ASSERT_GE(longApp.size(), 500u);
  write(longApp, "[Desktop Entry]\nType=Application\nName=Long\nIcon=app\n");
  EXPECT_TRUE(ksAppIcon(longApp));  // shown, but a path that does not fit is not cached
  EXPECT_EQ(cacheSize(), -1);
}

TEST_F(IconWorld, FileIconsFromTheContentType) {
  png(path("share/icons/hicolor/48x48/apps/text-x-generic.png"), 48, 48, 0x123456ff);
  png(path("share/icons/hicolor/48x48/apps/folder.png"), 48, 48, 0x654321ff);
  write(path("files/notes.txt"), "hello\n");
  ksMakeDirs(path("files/folder"));
  ImageP text = ksFileIcon(path("files/notes.txt"));
  ImageP folder = ksFileIcon(path("files/folder"));
  ASSERT_TRUE(text);
  ASSERT_TRUE(folder);
  EXPECT_EQ(text->width, 48);
  EXPECT_EQ(text->pixels[0], 0xff123456u);
  EXPECT_EQ(folder->pixels[0], 0xff654321u);
}

}  // namespace

namespace {

// An _XSETTINGS_SETTINGS blob in either byte order.
std::string xsettingsBlob(bool big) {
  auto u16 = [big](uint16_t v) {
    return big ? std::string{char(v >> 8), char(v & 0xff)}
               : std::string{char(v & 0xff), char(v >> 8)};
  };
  auto u32 = [big](uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[big ? 3 - i : i] = static_cast<char>(v >> (8 * i));
    return s;
  };
  auto padded = [](std::string s) {
    while (s.size() % 4) s += '\0';
    return s;
  };
  auto head = [&](int type, const std::string& name) {
    return std::string{char(type), '\0'} + u16(static_cast<uint16_t>(name.size())) + padded(name) +
           u32(7);
  };
  std::string out = std::string{char(big ? 1 : 0), 0, 0, 0} + u32(3) + u32(4);
  out += head(0, "Net/DoubleClickTime") + u32(400);
  out += head(1, "Net/ThemeName") + u32(7) + padded("Adwaita");
  out += head(2, "Gtk/Color") + u16(1) + u16(2) + u16(3) + u16(4);
  out += head(1, "Net/IconThemeName") + u32(7) + padded("Papirus");
  return out;
}

TEST(ImageType, FormatFromTheFirstBytes) {
  using namespace std::string_literals;
  const std::pair<std::string, const char*> cases[] = {
      {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, "png"},
      {"\xFF\xD8\xFF\xE1\0\x10"
       "Exif"s,
       "jpeg"},
      {"GIF89a\x01\0"s, "gif"},
      {"GIF87a"s, "gif"},
      {"RIFF\x24\0\0\0"
       "WEBPVP8 "s,
       "webp"},
      {"RIFF\x24\0\0\0"
       "WAVEfmt "s,
       nullptr},
      {"II*\0\x08\0\0\0"s, "tiff"},
      {"MM\0*\0\0\0\x08"s, "tiff"},
      {"BM\x36\0"s, "bmp"},
      {"\0\0\1\0\1\0"s, "ico"},
      {"/* XPM */\nstatic char *x[] = {"s, "xpm"},
      {"\0\0\0\x18"
       "ftypheic\0\0\0\0"s,
       "heif"},
      {"\0\0\0\x18"
       "ftypisom\0\0\0\0"s,
       nullptr},
      {"<?xml version=\"1.0\"?>\n<svg xmlns='http://www.w3.org/2000/svg'/>"s, "svg"},
      {"  <svg width='1'/>"s, "svg"},
      {"<html><body>no svg here</body></html>"s, nullptr},
      {"plain text"s, nullptr},
      {""s, nullptr},
      {"\x89PN"s, nullptr},
  };
  for (const auto& [head, want] : cases) {
    const char* got = ksImageType(head);
    EXPECT_EQ(std::string(got ? got : "-"), std::string(want ? want : "-")) << head;
  }
}

TEST(XSettings, StringSettings) {
  for (bool big : {false, true}) {
    std::string blob = xsettingsBlob(big);
    EXPECT_EQ(ksXSettingsString(blob, "Net/IconThemeName").value_or("-"), "Papirus") << big;
    EXPECT_EQ(ksXSettingsString(blob, "Net/ThemeName").value_or("-"), "Adwaita");
    EXPECT_FALSE(ksXSettingsString(blob, "Net/DoubleClickTime"));  // not a string
    EXPECT_FALSE(ksXSettingsString(blob, "Missing"));
    // Cut anywhere inside the last setting: nothing read past the end, nothing found.
    for (size_t cut = blob.size() - 40; cut < blob.size() - 1; ++cut)
      EXPECT_FALSE(ksXSettingsString(blob.substr(0, cut), "Net/IconThemeName")) << cut;
  }
  EXPECT_FALSE(ksXSettingsString("", "Net/IconThemeName"));
  std::string lying("\0\0\0\0\0\0\0\0\xff\xff\xff\xff", 12);  // a count with no settings
  EXPECT_FALSE(ksXSettingsString(lying, "Net/IconThemeName"));
}

}  // namespace
