// Real window operations on a private X server (Xvfb) with a window manager (openbox), on a
// test window this test process creates and owns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "harness/sandbox.h"
#include "platform/process.h"

namespace {

// Stops a child we started, by its pid.
struct Child {
  // Stays -1 until a spawn has succeeded, so the destructor has nothing to signal when SetUp skips
  // or stops early. Zero or a negative number must not reach kill, where it would address a
  // process group or every process we may signal.
  pid_t pid = -1;
  ~Child() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // WNOHANG keeps this wait bounded. waitpid returns the pid once, on the call that reaps the
    // child. A child that outlives the limit gets SIGKILL and a blocking waitpid, so no zombie is
    // left.
    if (!waitFor([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, 5)) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Each test gets a server, window manager and sandbox of its own. SetUp brings them up in the
// order they depend on each other: Xvfb, then our connection and atoms, then openbox, and it
// returns only when openbox answers.
class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    auto xvfb = ksFindProgram("Xvfb");
    if (!xvfb || access(xvfb->c_str(), X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    int fds[2];
    // Close-on-exec keeps the raw pipe ends out of programs started later. An inherited write end
    // would hide the end of file that a dying server should cause.
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    SpawnOptions x;
    // The server writes its display number to standard output once it accepts clients.
    x.argv = {*xvfb, "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
    x.stdoutFd = fds[1];
    auto pid = ksSpawn(x);
    // The parent gives up its write end for the same reason: while it stayed open, the read below
    // could not report end of file.
    close(fds[1]);
    ASSERT_TRUE(pid);
    xvfb_.pid = *pid;
    std::string num;
    ASSERT_TRUE(waitFor([&] {
      pollfd p{fds[0], POLLIN, 0};
      // Polling for 50 ms at a time keeps a silent server from blocking read beyond the limit of
      // waitFor.
      if (poll(&p, 1, 50) <= 0) return false;
      char buf[32];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n > 0) num.append(buf, n);
      // A number that arrives in pieces is collected until its newline. End of file or a read
      // error ends the wait too, and the newline check below then reports the failed start.
      return n <= 0 || num.find('\n') != std::string::npos;
    }));
    close(fds[0]);
    ASSERT_NE(num.find('\n'), std::string::npos) << "Xvfb did not start";
    // An output of "7\n" becomes the display name ":7".
    display_ = ":" + num.substr(0, num.find('\n'));
    sb_.env["DISPLAY"] = display_;

    c_ = xcb_connect(display_.c_str(), nullptr);
    // xcb_connect does not return null on failure; the error has to be asked for.
    ASSERT_FALSE(xcb_connection_has_error(c_));
    // Fills ewmh_ with the atoms and the screen list that the EWMH calls below rely on, so it has
    // to come before any of them.
    ASSERT_TRUE(xcb_ewmh_init_atoms_replies(&ewmh_, xcb_ewmh_init_atoms(c_, &ewmh_), nullptr));
    root_ = ewmh_.screens[0]->root;

    SpawnOptions wm;
    wm.argv = {"openbox", "--sm-disable"};
    // The window manager gets the system's data folders (its themes), not the sandbox's.
    wm.env = std::vector<std::string>{"DISPLAY=" + display_, "HOME=" + sb_.path("home"),
                                      "PATH=" + *sb_.env["PATH"]};
    auto wmPid = ksSpawn(wm);
    ASSERT_TRUE(wmPid);
    openbox_.pid = *wmPid;
    // The work area is published once the window manager manages windows.
    ASSERT_TRUE(waitFor([&] {
      xcb_ewmh_get_workarea_reply_t wa;
      if (!xcb_ewmh_get_workarea_reply(&ewmh_, xcb_ewmh_get_workarea(&ewmh_, 0), &wa, nullptr)) {
        return false;
      }
      // A successful call leaves wa holding the server's reply, which must be released.
      xcb_ewmh_get_workarea_reply_wipe(&wa);
      return true;
    })) << "openbox did not start";
  }

  void TearDown() override {
    // gtest calls TearDown even after SetUp skipped or failed, and c_ is null if no connection was
    // tried yet. Disconnecting here puts the end of the client before the end of its server.
    if (c_) {
      xcb_ewmh_connection_wipe(&ewmh_);
      xcb_disconnect(c_);
    }
  }

  // Creates and maps a window titled "kestrun-test-window" owned by this process, and waits
  // until the window manager framed and activated it.
  xcb_window_t openTestWindow() {
    xcb_window_t w = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, 100, 100, 400, 300, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    const char* title = "kestrun-test-window";
    xcb_ewmh_set_wm_name(&ewmh_, w, std::strlen(title), title);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        std::strlen(title), title);
    // The tests pass getpid() to the program, so the window has to name this process as its owner.
    // Title and pid are in place before the first map request.
    xcb_ewmh_set_wm_pid(&ewmh_, w, static_cast<uint32_t>(getpid()));
    // A map request that reaches openbox while it is still starting up is dropped: the window
    // stays unmapped, so ask again until the window manager has taken it.
    auto mappedAt = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    bool ready = waitFor([&] {
      // mappedAt starts one second in the past, so the first round may map at once. After a
      // request the window manager gets 300 ms before the window is looked at again.
      if (std::chrono::steady_clock::now() - mappedAt > std::chrono::milliseconds(300)) {
        auto attr = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
        bool unmapped = attr && attr->map_state == XCB_MAP_STATE_UNMAPPED;
        // The reply belongs to the caller and is null if the request failed, which free accepts.
        std::free(attr);
        if (unmapped) {
          xcb_map_window(c_, w);
          xcb_flush(c_);
          mappedAt = std::chrono::steady_clock::now();
        }
      }
      xcb_window_t active = 0;
      xcb_ewmh_get_extents_reply_t ext;
      bool framed = xcb_ewmh_get_frame_extents_reply(&ewmh_, xcb_ewmh_get_frame_extents(&ewmh_, w),
                                                     &ext, nullptr);
      if (framed && !xcb_ewmh_get_active_window_reply(&ewmh_, xcb_ewmh_get_active_window(&ewmh_, 0),
                                                      &active, nullptr)) {
        // A failed query counts as no active window, so the round asks for activation again.
        active = 0;
      }
      if (framed && active != w) {
        // The source type is that of pagers and similar tools, which stands for a direct user
        // action, not for an application asking by itself.
        xcb_ewmh_request_change_active_window(&ewmh_, 0, w, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                              XCB_CURRENT_TIME, XCB_NONE);
        xcb_flush(c_);
      }
      return framed && active == w;
    });
    // The ASSERT macros only work in functions returning void, so a failure is recorded here and
    // the test carries on with w.
    EXPECT_TRUE(ready) << "the test window was not managed";
    return w;
  }

  // Process 4321 and window 6291457 give "4321:6291457", the form used by "window alive" and by
  // the first column of window-restore.tsv.
  std::string key(xcb_window_t w) { return std::to_string(getpid()) + ":" + std::to_string(w); }

  Sandbox sb_;
  // Members are destroyed in reverse order: openbox stops first, then Xvfb, and the sandbox goes
  // last, when neither runs any more.
  Child xvfb_, openbox_;
  std::string display_;
  xcb_connection_t* c_ = nullptr;
  xcb_ewmh_connection_t ewmh_{};
  xcb_window_t root_ = 0;
};

// Splits at runs of white space, so the number of words tells a regular result line from one
// carrying a message.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

TEST_F(Desktop, LayoutsLandWhereTheGeometrySaysAndRestoreGoesBack) {
  xcb_window_t w = openTestWindow();
  // The program prints a start line with the window's frame, then a line per operation: id,
  // expected frame, frame found and milliseconds taken.
  auto r = sb_.run({"--run", "window", "real", std::to_string(getpid()), "left-half", "right-half",
                    "maximize", "center", "restore"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream out(r.out);
  std::string line;
  ASSERT_TRUE(std::getline(out, line));
  auto start = words(line);
  ASSERT_EQ(start.size(), 2u) << line;
  ASSERT_EQ(start[0], "start");
  std::vector<std::string> ids{"left-half", "right-half", "maximize", "center", "restore"};
  std::string report;
  for (const auto& id : ids) {
    ASSERT_TRUE(std::getline(out, line)) << "no line for " << id << "\n" << r.out;
    auto f = words(line);
    ASSERT_EQ(f.size(), 4u) << "an operation failed: " << line;
    EXPECT_EQ(f[0], id);
    // Restore has no geometry of its own and prints n/a as its expected frame, so the frame from
    // the start line is used instead.
    std::string expected = id == "restore" ? start[1] : f[1];
    if (id == "restore") {
      EXPECT_EQ(f[1], "n/a");
    }
    EXPECT_EQ(f[2], expected) << line;
    report += " " + id + "=" + f[3] + "ms";
  }
  // Screen 1280 × 800 without panels: the frames are fixed numbers.
  EXPECT_NE(r.out.find("left-half 0,0,640,800 0,0,640,800 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("maximize 0,0,1280,800 0,0,1280,800 "), std::string::npos) << r.out;
  std::cout << r.out << "[ timing ]" << report << "\n";
  // Restore consumed the window's entry.
  EXPECT_EQ(sb_.read("data/window-restore.tsv"), "");

  // The window is alive while it exists, and not once it is gone.
  EXPECT_EQ(sb_.run({"--run", "window", "alive", key(w)}).out, "1\n");
  xcb_destroy_window(c_, w);
  // xcb only queues the request. The check below runs in another process with its own connection,
  // so the request must be sent first, and the check is repeated until the server has acted on it.
  xcb_flush(c_);
  EXPECT_TRUE(waitFor([&] { return sb_.run({"--run", "window", "alive", key(w)}).out == "0\n"; }));
}

TEST_F(Desktop, FirstLayoutKeepsTheFrameForRestore) {
  xcb_window_t w = openTestWindow();
  auto r = sb_.run({"--run", "window", "real", std::to_string(getpid()), "maximize", "left-half"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto start = words(r.out.substr(0, r.out.find('\n')));
  ASSERT_EQ(start.size(), 2u);
  // One row of key, tab and frame. The frame is the one from before maximize, not the maximized
  // one that left-half started from.
  EXPECT_EQ(sb_.read("data/window-restore.tsv"), key(w) + "\t" + start[1] + "\n");
}

TEST_F(Desktop, EveryOtherLayoutLandsWhereExpected) {
  openTestWindow();
  std::vector<std::string> ids{"almost-maximize", "reasonable-size", "center-half",
                               "make-larger",     "make-smaller",    "top-left",
                               "bottom-right",    "last-two-thirds", "next-display"};
  std::vector<std::string> args{"--run", "window", "real", std::to_string(getpid())};
  args.insert(args.end(), ids.begin(), ids.end());
  auto r = sb_.run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  std::cout << r.out;
  std::istringstream out(r.out);
  std::string line;
  std::getline(out, line);
  for (const auto& id : ids) {
    ASSERT_TRUE(std::getline(out, line)) << id;
    auto f = words(line);
    ASSERT_EQ(f.size(), 4u) << line;
    EXPECT_EQ(f[0], id);
    // Each layout starts from the frame the previous one left, so no fixed numbers are used: the
    // frame found has to equal the one computed.
    EXPECT_EQ(f[1], f[2]) << line;
  }
}

TEST_F(Desktop, FullScreenTogglesAndBlocksLayouts) {
  openTestWindow();
  auto r = sb_.run({"--run", "window", "real", std::to_string(getpid()), "toggle-fullscreen",
                    "maximize", "toggle-fullscreen"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream out(r.out);
  std::vector<std::vector<std::string>> lines;
  for (std::string line; std::getline(out, line);) lines.push_back(words(line));
  // The start line and one line per operation. The blocked maximize still gets its line, with a
  // message in place of the frames.
  ASSERT_EQ(lines.size(), 4u) << r.out;
  ASSERT_EQ(lines[0].size(), 2u);
  ASSERT_GE(lines[1].size(), 3u);
  EXPECT_EQ(lines[1][2], "0,0,1280,800") << r.out;
  // Layouts leave a full-screen window alone and say so.
  EXPECT_NE(r.out.find(" The window is in full screen: left alone\n"), std::string::npos) << r.out;
  ASSERT_GE(lines[2].size(), 1u);
  EXPECT_EQ(lines[2][0], "maximize");
  ASSERT_GE(lines[3].size(), 3u);
  // The second toggle has to bring back the frame of the start line, although a maximize was tried
  // in between.
  EXPECT_EQ(lines[3][2], lines[0][1]) << r.out;
}

TEST_F(Desktop, RealNeedsTheTestWindowAndTrust) {
  openTestWindow();
  auto r = sb_.run({"--run", "window", "real", "1", "maximize"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "window real: pid 1 has no kestrun-test-window\n");
  sb_.env["KS_AXTRUST"] = "0";
  r = sb_.run({"--run", "window", "real", std::to_string(getpid()), "maximize"});
  // Missing trust has a status of its own, 3, while an unknown pid or operation gives 2.
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "untrusted\n");
  sb_.env["KS_AXTRUST"] = "1";
  r = sb_.run(
      {"--run", "window", "real", std::to_string(getpid()), "maximize", "nosuch", "center"});
  EXPECT_EQ(r.status, 2);
  // The run must not go on past an unknown operation, so nothing is printed for the one after it.
  EXPECT_EQ(r.out.find("center"), std::string::npos) << r.out;
}

}  // namespace
