// The clipboard history on a real X server: copies made by other clients (xclip, and a small
// client of the test's own that offers exactly the targets a case needs), pastes from the
// view read back with xclip, and the launcher's own CLIPBOARD contents across its renewal.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <regex>
#include <thread>

#include "clipboard/env.h"
#include "harness/xvfb.h"

namespace {

// A client that owns the CLIPBOARD with the given targets from a hidden window, and has a
// top-level window of its own named by WM_CLASS (as GUI applications do).
class FakeApp {
 public:
  FakeApp(const std::string& display, const std::string& wmClass,
          std::map<std::string, std::string> targets)
      : targets_(std::move(targets)) {
    c_ = xcb_connect(display.c_str(), nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    top_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, top_, screen->root, 10, 10, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    std::string cls = wmClass + '\0' + wmClass + '\0';
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, top_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(cls.size()), cls.data());
    xcb_map_window(c_, top_);
    hidden_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, hidden_, screen->root, -10, -10, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_flush(c_);
  }
  ~FakeApp() {
    stop_ = true;
    if (server_.joinable()) server_.join();
    xcb_disconnect(c_);
  }
  xcb_window_t topWindow() const { return top_; }

  // Takes the CLIPBOARD and serves it from a thread. Like a real application, only once its
  // window is managed: until the window manager lists it, nothing ties the clipboard's owner
  // to the application's window.
  void copy() {
    waitFor([&] { return managed(); }, 10);
    xcb_set_selection_owner(c_, hidden_, atom("CLIPBOARD"), XCB_CURRENT_TIME);
    xcb_flush(c_);
    server_ = std::thread([this] { serve(); });
  }

 private:
  bool managed() {
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    auto* r = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 4096),
        nullptr);
    bool found = false;
    if (r && r->format == 32) {
      auto* w = static_cast<const xcb_window_t*>(xcb_get_property_value(r));
      const int n = xcb_get_property_value_length(r) / 4;
      found = std::find(w, w + n, top_) != w + n;
    }
    free(r);
    return found;
  }
  xcb_atom_t atom(const std::string& name) {
    auto* r = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    free(r);
    return a;
  }
  std::string nameOf(xcb_atom_t a) {
    auto* r = xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, a), nullptr);
    std::string n =
        r ? std::string(xcb_get_atom_name_name(r), xcb_get_atom_name_name_length(r)) : "";
    free(r);
    return n;
  }
  void serve() {
    while (!stop_) {
      xcb_generic_event_t* ev = xcb_poll_for_event(c_);
      if (!ev) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      if ((ev->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
        auto req = *reinterpret_cast<xcb_selection_request_event_t*>(ev);
        const std::string target = nameOf(req.target);
        bool ok = true;
        if (target == "TARGETS") {
          std::vector<xcb_atom_t> list{atom("TARGETS")};
          for (auto& [t, bytes] : targets_) list.push_back(atom(t));
          xcb_change_property(c_, XCB_PROP_MODE_REPLACE, req.requestor, req.property, XCB_ATOM_ATOM,
                              32, static_cast<uint32_t>(list.size()), list.data());
        } else if (auto it = targets_.find(target); it != targets_.end()) {
          xcb_change_property(c_, XCB_PROP_MODE_REPLACE, req.requestor, req.property, req.target, 8,
                              static_cast<uint32_t>(it->second.size()), it->second.data());
        } else {
          ok = false;
        }
        xcb_selection_notify_event_t sn{};
        sn.response_type = XCB_SELECTION_NOTIFY;
        sn.time = req.time;
        sn.requestor = req.requestor;
        sn.selection = req.selection;
        sn.target = req.target;
        sn.property = ok ? req.property : XCB_NONE;
        xcb_send_event(c_, 0, req.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&sn));
        xcb_flush(c_);
      }
      free(ev);
    }
  }

  xcb_connection_t* c_;
  xcb_window_t top_, hidden_;
  std::map<std::string, std::string> targets_;
  std::atomic<bool> stop_{false};
  std::thread server_;
};

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

struct ClipDesktop : ::testing::Test {
  Xvfb x;
  Sandbox sb;
  std::unique_ptr<Launcher> gui;
  size_t outcomes = 0;  // "clipboard <count>: …" lines seen so far

  void SetUp() override {
    if (!x.ok() || !ksFindProgram("xclip") || !ksFindProgram("xdotool")) {
      GTEST_SKIP() << "no Xvfb, xclip or xdotool";
    }
    ASSERT_TRUE(x.startWindowManager()) << x.windowManagerLog();
    x.useFor(sb);
    sb.env["KS_DEBUG"] = "1";
  }

  void start() {
    gui = std::make_unique<Launcher>(sb);
    ASSERT_TRUE(gui->alive()) << gui->stderrText();
    ASSERT_TRUE(waitFor([&] {
      return gui->stderrText().find("] clipboard capture ") != std::string::npos;
    })) << gui->stderrText();
  }
  RunResult tool(const std::vector<std::string>& argv, const std::string& input = "") const {
    return ksRun(argv, input, 20, sb.environment());
  }
  RunResult clip(std::vector<std::string> args) {
    args.insert(args.begin(), {"--run", "clipboard"});
    return sb.run(args);
  }
  // xclip puts the bytes on the CLIPBOARD and serves them from the background.
  void xclip(const std::string& bytes, const std::string& target = "UTF8_STRING") {
    auto r =
        tool({"/bin/sh", "-c", "xclip -i -selection clipboard -t \"$0\" >/dev/null 2>&1", target},
             bytes);
    ASSERT_EQ(r.status, 0);
  }
  // The launcher's verdict on the next change it looks at.
  std::string nextOutcome() {
    static const std::regex line("\\] clipboard [0-9]+: ([^\n]*)\n");
    std::string got;
    EXPECT_TRUE(waitFor(
        [&] {
          std::string err = gui->stderrText();
          size_t n = 0;
          for (auto it = std::sregex_iterator(err.begin(), err.end(), line);
               it != std::sregex_iterator(); ++it) {
            if (++n > outcomes) {
              got = (*it)[1];
              outcomes = n;
              return true;
            }
          }
          return false;
        },
        20))
        << gui->stderrText();
    return got;
  }
  std::string clipboardText() { return tool({"xclip", "-o", "-selection", "clipboard"}).out; }
};

// A command-line tool in the foreground is named by its process; a GUI client by the
// application of its windows (the owner is a hidden window of the same client).
TEST_F(ClipDesktop, CopiesAreRecordedWithTheirApplication) {
  sb.write(
      "xdg-data/applications/kstest-editor.desktop",
      "[Desktop Entry]\nType=Application\nName=Ks Editor\nExec=true\nStartupWMClass=KsEditor\n");
  start();
  SpawnOptions quiet;  // xclip that stays in the foreground until the selection is taken
  quiet.argv = {"/bin/sh", "-c", "printf 'from xclip' | exec xclip -quiet -i -selection clipboard"};
  quiet.env = sb.environment();
  auto pid = ksSpawn(quiet);
  ASSERT_TRUE(pid);
  EXPECT_EQ(nextOutcome(), "text recorded");
  FakeApp app(x.display(), "KsEditor", {{"UTF8_STRING", "from an editor"}});
  app.copy();
  EXPECT_EQ(nextOutcome(), "text recorded");
  EXPECT_EQ(clip({"rows"}).out,
            "from an editor | Ks Editor \u00B7 now | Text\n"
            "from xclip | xclip \u00B7 now | Text\n");
  EXPECT_EQ(clip({"list"}).out, "- t kstest-editor\tfrom an editor\n- t -\tfrom xclip\n");
  int st;
  waitpid(*pid, &st, 0);
}

// KDE's password-manager hint conceals a copy when it says "secret".
TEST_F(ClipDesktop, APasswordManagerCopyIsNotRecorded) {
  start();
  // Both stay connected to the end: a client leaving would be one more change to look at.
  FakeApp manager(x.display(), "KsVault",
                  {{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}});
  FakeApp other(x.display(), "KsVault",
                {{"UTF8_STRING", "not secret"}, {"x-kde-passwordManagerHint", "accepted"}});
  manager.copy();
  EXPECT_EQ(nextOutcome(), "skipped: org.nspasteboard.ConcealedType");
  other.copy();
  EXPECT_EQ(nextOutcome(), "text recorded");
  // A window without a desktop entry is known by its class.
  EXPECT_EQ(clip({"list"}).out, "- t KsVault\tnot secret\n");
}

TEST_F(ClipDesktop, APictureBecomesAnImageEntry) {
  start();
  const std::string png = picture(64, 32, 0, 0, 255, 255);
  xclip(png, "image/png");
  EXPECT_EQ(nextOutcome(), "image: child started");
  const std::string name = clipImageName(png);
  ASSERT_TRUE(waitFor([&] { return clip({"list"}).out == "- i -\t" + name + " 64x32\n"; }))
      << clip({"list"}).out << gui->stderrText();
  EXPECT_EQ(sb.read("data/clipboard/img/" + name + ".png"), png);
  EXPECT_EQ(sb.read("data/clipboard/img/" + name + ".thumb").size(), 9216u);
  EXPECT_EQ(clip({"rows"}).out, "Image 64\u00D732 | - \u00B7 now | Image | thumb\n");
  // Another format is stored as PNG.
  xclip(picture(8, 8, 255, 0, 0, 255, "bmp"), "image/bmp");
  EXPECT_EQ(nextOutcome(), "image: child started");
  EXPECT_TRUE(waitFor([&] { return clip({"records"}).out == "2\n"; })) << gui->stderrText();
}

// Pasting from the view owns the CLIPBOARD with the entry; the launcher does not take its own
// write for a copy. Copying instead of pasting keeps the text available after the launcher
// renewed itself.
TEST_F(ClipDesktop, PastedAndCopiedEntriesAreOnTheClipboard) {
  const int64_t t = now();
  sb.write("data/clipboard/history", rec('E', "older entry", t - 60) + rec('E', "newest entry", t));
  start();
  gui->snapshot("|cmd=clipboard.history|down|enter|nopng");
  EXPECT_TRUE(waitFor([&] { return clipboardText() == "older entry"; })) << clipboardText();
  EXPECT_EQ(clip({"records"}).out, "3\n");  // the paste's own record only
  xclip("typed elsewhere");
  EXPECT_EQ(nextOutcome(), "text recorded");  // the first change recorded is this one
  // xclip went to the background: the source is whatever window is active (none, or the
  // hidden panel, depending on the window manager).
  const std::string list = clip({"list"}).out;
  EXPECT_TRUE(std::regex_match(
      list, std::regex("- t [^\t\n]*\ttyped elsewhere\n- t -\tolder entry\n- t -\tnewest entry\n")))
      << list;

  gui->snapshot("|cmd=clipboard.history|q=newest|cmdenter|nopng");
  EXPECT_TRUE(waitFor([&] { return clipboardText() == "newest entry"; }));
  // Hidden, the launcher renews itself after four seconds.
  ASSERT_TRUE(
      waitFor([&] { return count(gui->stderrText(), "] clipboard capture from") == 2; }, 30))
      << gui->stderrText();
  ASSERT_TRUE(gui->waitReady());
  EXPECT_EQ(clipboardText(), "newest entry");
  EXPECT_EQ(clip({"records"}).out, "5\n");
  // Nothing of the old process's connection is left to hold its key grabs.
  ASSERT_EQ(tool({"xdotool", "key", "ctrl+alt+k"}).status, 0);
  EXPECT_TRUE(waitFor([&] { return x.panelMapState() == "IsViewable"; }, 10));
  EXPECT_EQ(gui->stderrText().find("could not register"), std::string::npos) << gui->stderrText();
  ASSERT_EQ(tool({"xdotool", "key", "Escape"}).status, 0);
  xclip("after the renewal");
  EXPECT_EQ(nextOutcome(), "text recorded");
  EXPECT_EQ(clip({"records"}).out, "6\n");
}

// A 5 MB text is looked at (and, being longer than the limit, not kept); keys typed into the
// panel meanwhile all arrive, and the hidden launcher renews itself to give the memory back.
TEST_F(ClipDesktop, AVeryLargeCopyNeitherStallsThePanelNorKeepsTheMemory) {
  start();
  std::string big(5 * 1024 * 1024, 'x');
  xclip(big);
  EXPECT_EQ(nextOutcome(), "skipped: 5242880 characters");
  ASSERT_TRUE(waitFor([&] { return count(gui->stderrText(), "] started in ") == 2; }, 30))
      << gui->stderrText();
  ASSERT_TRUE(gui->waitReady());
  ASSERT_TRUE(waitFor([&] { return count(gui->stderrText(), "] clipboard capture from") == 2; }));

  ASSERT_EQ(tool({"xdotool", "key", "ctrl+alt+k"}).status, 0);
  ASSERT_TRUE(waitFor([&] { return x.panelMapState() == "IsViewable"; }, 10));
  ASSERT_TRUE(waitFor([&] {
    return tool({"xdotool", "getwindowfocus", "getwindowname"}).out == "kestrun\n";
  }));
  big[0] = 'y';
  xclip(big);
  tool({"xdotool", "type", "--delay", "30", "typed while copying"});
  EXPECT_TRUE(
      waitFor([&] { return gui->snapshot("@same|nopng").find("? typed while copying [") == 0; }));
  EXPECT_EQ(nextOutcome(), "skipped: 5242880 characters");
  EXPECT_EQ(clip({"records"}).out, "0\n");
}

}  // namespace
