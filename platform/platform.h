// The platform layer: every service that differs between systems, as a record of small
// service objects. Modules and the launcher talk to these, never to X11, GIO or D-Bus
// directly. Each service's base class answers "not available"; a backend overrides what it
// provides. Main thread only unless a function says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/image.h"
#include "platform/pasteboard.h"
#include "platform/windows.h"

/// A rectangle in points. Screen frames use bottom-left-origin coordinates (y grows upwards)
/// over the union of all screens, as the launcher's geometry does.
struct KsRect {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const KsRect&) const = default;
};

/// A key press delivered to the panel.
struct PanelKey {
  uint32_t key = 0xFFFFFFFFu;  ///< key code (core/keys.h), or kNoKey for other keys
  uint32_t mods = 0;  ///< combo modifier mask (cmd 0x100, shift 0x200, opt 0x800, ctrl 0x1000)
  std::string text;   ///< the characters the key types, when any
};

/// The launcher panel on screen.
class PanelService {
 public:
  virtual ~PanelService() = default;
  /// True when a real window can be shown.
  virtual bool onScreen() const { return false; }
  /// Creates the window for a panel of w × h points (no-op when it exists).
  virtual void create(int /*w*/, int /*h*/) {}
  /// Moves the panel's top-left corner, given in bottom-left screen coordinates as its origin.
  virtual void moveTo(double /*x*/, double /*y*/) {}
  /// Puts the panel on screen and gives it the keyboard focus.
  virtual void show() {}
  virtual void hide() {}
  /// Puts a drawn image (pixel size = points × scale) on the window: rows of premultiplied
  /// ARGB32 pixels `stride` bytes apart, borrowed for the call.
  virtual void present(const unsigned char* /*rows*/, int /*width*/, int /*height*/,
                       int /*stride*/) {}
  /// Returns once the server has handled every request sent so far and the events it sent
  /// back are handled.
  virtual void sync() {}
  /// Backing scale factor (device pixels per point); without a display, 2, the scale the panel
  /// is drawn at when none is reported.
  virtual double scale() const { return 2.0; }
  /// Where the text caret is, in points from the panel's top-left (for input-method windows).
  virtual void setCaretRect(double /*x*/, double /*y*/, double /*w*/, double /*h*/) {}
  /// The query field's committed text and selection (the caret and the other end, as byte
  /// offsets into the text), for input methods that read around the caret; a secure field's
  /// text is never passed on.
  virtual void setFieldText(const std::string& /*text*/, int /*cursor*/, int /*anchor*/,
                            bool /*secure*/) {}
  /// Called when the panel loses the keyboard focus.
  std::function<void()> onResignKey;
  /// Key presses while the panel has the focus: the controller's keys, then the field's.
  std::function<void(const PanelKey&)> onKey;
  /// The same in two steps, for keys that pass through an input method in between: a key
  /// offered to the controller (true when it took it), and a key for the field alone.
  std::function<bool(const PanelKey&)> onShortcutKey;
  std::function<void(const PanelKey&)> onFieldKey;
  /// Input-method composition: the pre-edit text (marked text) and committed text.
  std::function<void(const std::string& text, int caret)> onPreedit;
  std::function<void(const std::string& text)> onCommit;
  /// An input method deletes `length` UTF-16 units of the field's text from `at`.
  std::function<void(int64_t at, int64_t length)> onDeleteText;
  /// A click at (x, y) in points from the panel's top-left, and wheel scrolling in points.
  std::function<void(double x, double y)> onClick;
  std::function<void(double dy)> onScroll;
};

/// Global hotkeys.
class HotkeyService {
 public:
  virtual ~HotkeyService() = default;
  /// Registers (key code, modifier mask) under `id`. Returns 0 or the platform's status code
  /// (non-zero) when the combo cannot be registered.
  virtual int add(uint32_t /*id*/, uint32_t /*key*/, uint32_t /*mods*/) { return -1; }
  virtual void remove(uint32_t /*id*/) {}
  /// What the hotkey `id` does, told before it is added: "toggle" for the launcher's toggle,
  /// else the binding's target. For desktops that list the shortcuts they bind.
  virtual void describe(uint32_t /*id*/, const std::string& /*what*/) {}
  /// True when the desktop binds the combos for the launcher (the shortcuts portal): the user
  /// need not bind `kestrun --toggle` in the compositor.
  bool throughDesktop = false;
  /// Set by the core: called on the main thread with the id of a pressed hotkey.
  std::function<void(uint32_t id)> onPressed;
};

/// An application that is running (owns a window).
struct RunningApp {
  std::string name;
  std::string path;  ///< its desktop entry, or empty
  int pid = 0;
  /// Its desktop-file id ("org.gnome.TextEditor"); for a window without a desktop entry, its
  /// window class ("XTerm"); empty when neither is known.
  std::string id;
};

/// The installed application whose desktop-file id is `id` (name, entry path and id), found
/// through the desktop entries of the XDG data folders; nothing when there is none.
std::optional<RunningApp> ksDesktopApp(const std::string& id);

/// Opening things, and the applications on the desktop.
class WorkspaceService {
 public:
  virtual ~WorkspaceService() = default;
  /// Launches an application given by its desktop-entry path (or any executable path).
  virtual bool openApp(const std::string& /*path*/) { return false; }
  /// Opens a URL (web, mail, file) with its default handler.
  virtual bool openURL(const std::string& /*url*/) { return false; }
  /// Opens a file with its default application.
  virtual bool openFile(const std::string& /*path*/) { return false; }
  /// Opens a URL or path with the application of the given desktop entry.
  virtual bool openWith(const std::string& /*target*/, const std::string& /*appPath*/) {
    return false;
  }
  /// Shows a file in the file manager.
  virtual bool reveal(const std::string& /*path*/) { return false; }
  /// Desktop-entry path of the default application for a content type ("text/plain").
  virtual std::optional<std::string> defaultAppFor(const std::string& /*contentType*/) {
    return std::nullopt;
  }
  /// The frontmost application, when known.
  virtual std::optional<RunningApp> frontmostApp() { return std::nullopt; }
  /// The application that put the current contents on the desktop clipboard (the client
  /// owning the selection), when known.
  virtual std::optional<RunningApp> clipboardOwner() { return std::nullopt; }
  /// The application of a desktop-file id: its name and desktop entry; nothing when no
  /// installed entry has that id.
  virtual std::optional<RunningApp> appForId(const std::string& id) { return ksDesktopApp(id); }
  /// Hides (iconifies) the windows of the application of that desktop entry.
  virtual bool hideApp(const std::string& /*path*/) { return false; }
  /// Regular applications owning a window.
  virtual std::vector<RunningApp> runningApps() { return {}; }
  /// Asks a running application to quit by closing its windows (it may refuse or delay), or
  /// with `force` kills its process. Never acts on this process. False when nothing was sent.
  virtual bool quitApp(const RunningApp& /*app*/, bool /*force*/) { return false; }
  /// Shows the desktop (hides every window), or brings the windows back when it is shown.
  virtual bool toggleShowDesktop() { return false; }
  /// Names of the mounted volumes the user can eject, hidden ones left out, in the system's
  /// order.
  virtual std::vector<std::string> ejectableDisks() { return {}; }
  /// True when synthetic keystrokes and window control are allowed.
  virtual bool accessibilityTrusted() { return false; }
  /// Sends the paste keystroke to the focused window.
  virtual void sendPaste() {}
  /// Called instead of sendPaste when the keystroke cannot be sent (not trusted): tells the
  /// user that the text waits on the clipboard, where the platform has a way to.
  virtual void pasteUnavailable() {}
  /// Sounds the system beep.
  virtual void beep() {}
};

/// One screen: its frame and the part not covered by panels and docks.
struct Screen {
  KsRect frame;
  KsRect visible;
};

class ScreenService {
 public:
  virtual ~ScreenService() = default;
  /// Screens in the platform's order; the first is the main screen.
  virtual std::vector<Screen> screens() { return {}; }
  /// The mouse pointer in bottom-left screen coordinates.
  virtual std::optional<std::pair<double, double>> pointer() { return std::nullopt; }
};

class AppearanceService {
 public:
  virtual ~AppearanceService() = default;
  virtual bool dark() { return false; }
  virtual bool reduceMotion() { return false; }
  /// The desktop's icon theme name; empty when none is set (the GNOME setting
  /// `org.gnome.desktop.interface icon-theme` unless a backend knows better).
  virtual std::string iconTheme();
  /// Called on the main thread when the desktop's colour scheme or motion setting changes.
  std::function<void()> onChange;
};

/// The whole platform.
struct Platform {
  std::string name;  ///< "headless", "x11" or "wayland"
  std::unique_ptr<PanelService> panel = std::make_unique<PanelService>();
  std::unique_ptr<HotkeyService> hotkeys = std::make_unique<HotkeyService>();
  std::unique_ptr<WorkspaceService> workspace = std::make_unique<WorkspaceService>();
  std::unique_ptr<ScreenService> screens = std::make_unique<ScreenService>();
  std::unique_ptr<AppearanceService> appearance = std::make_unique<AppearanceService>();
  std::unique_ptr<WindowService> windows = std::make_unique<WindowService>();
  /// The general pasteboard (the desktop clipboard, or a file-backed one headless).
  std::function<PasteboardP()> generalPasteboard;
  /// What the launcher tells the user once at its start about what this desktop does not
  /// allow (stderr), one line each.
  std::vector<std::string> notices;
};

/// Set by the command-line run modes: a process that is about to exit (its clipboard writes
/// are handed to a small server process on the desktop).
extern bool gCommandLineProcess;

/// The process's platform, chosen on first use: headless when `KS_HEADLESS` is set or no
/// display can be opened, else the desktop backend.
Platform& ksPlatform();

/// The desktop backend to use, "x11" or "wayland": `forced` (KS_BACKEND) when it names one;
/// else Wayland when only a Wayland display is offered, X11 otherwise.
std::string ksChooseBackend(const std::optional<std::string>& forced, bool wayland, bool x11);

/// Replaces the process's platform (tests).
void ksSetPlatform(std::unique_ptr<Platform> p);

/// Hands what the process put on the desktop clipboard to a small process of its own, so
/// that it outlives the process image (before the launcher renews itself). Does nothing when
/// no platform has been made yet.
void ksHandOverPasteboard();

/// A complete headless platform: nothing on screen, everything recorded.
std::unique_ptr<Platform> ksMakeHeadlessPlatform();

/// The general pasteboard, or with `KS_PASTEBOARD` set the named pasteboard of that name.
PasteboardP ksPasteboard();

/// Monotonic clock in nanoseconds.
uint64_t ksMonotonicNs();
