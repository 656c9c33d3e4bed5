// Applying a layout to a window: the apply algorithm (on a real or a simulated window), the
// restore file, window liveness, and the operation the launcher performs.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "modules/window/layout.h"

/// The window an operation acts on.
class WinTarget {
 public:
  virtual ~WinTarget() = default;
  /// Position and size; nothing when either cannot be read.
  virtual std::optional<WinRect> frame() = 0;
  virtual std::optional<bool> fullScreen() = 0;
  virtual void setFullScreen(bool on) = 0;
  /// The application's enhanced-user-interface switch (animated, failing resizes when on).
  virtual bool enhancedUI() = 0;
  virtual void setEnhancedUI(bool on) = 0;
  virtual void setPosition(double x, double y) = 0;
  virtual bool sizeSettable() = 0;
  virtual void setSize(double w, double h) = 0;
  /// True while the window with that key exists (entries of gone windows leave the restore
  /// file).
  virtual bool alive(const std::string& key) = 0;
};

/// A simulated window: every step is done on its record and written to `trace`.
class SimWindow : public WinTarget {
 public:
  WinRect rect;
  bool fixed = false;  ///< the size cannot be set
  bool full = false;   ///< in full screen
  bool eui = false;    ///< enhanced user interface on
  bool clamp = false;  ///< the system keeps the window inside its screen when resizing
  double minW = 0, minH = 0;
  std::vector<WinRect> screens;
  std::optional<std::set<std::string>> live;  ///< keys alive; absent: every key is
  std::string trace;

  std::optional<WinRect> frame() override { return rect; }
  std::optional<bool> fullScreen() override { return full; }
  void setFullScreen(bool on) override;
  bool enhancedUI() override { return eui; }
  void setEnhancedUI(bool on) override;
  void setPosition(double x, double y) override;
  bool sizeSettable() override { return !fixed; }
  void setSize(double w, double h) override;
  bool alive(const std::string& key) override { return !live || live->count(key); }
};

/// One operation's context.
struct WinCtx {
  WinTarget* win = nullptr;
  std::optional<std::string> key;  ///< "pid:window"; absent: nothing is kept for Restore
  std::string restorePath;         ///< the restore file; empty: none
};

/// The apply algorithm: sets the frame the command gives the window (or restores, or toggles
/// full screen). Returns the error text, or nothing on success.
std::optional<std::string> winApply(WinCtx& ctx, const WinLayout& row,
                                    const std::vector<WinRect>& screens, double gap);

/// Entries of a restore file: key → frame text. Lines that do not split at tabs into exactly
/// two fields are ignored.
std::map<std::string, std::string> readRestore(const std::string& path);

/// Rewrites the restore file atomically, sorted by key, keeping `current` and every other
/// entry whose window is alive. False when it could not be written.
bool writeRestore(const std::string& path, const std::map<std::string, std::string>& entries,
                  const std::optional<std::string>& current, WinTarget& win);

/// The restore file of the data folder.
std::string winRestorePath();

/// `window.gap` (re-read from the configuration); 0 when it is not a positive number.
double winGap();

/// Whether window operations may be performed: `KS_AXTRUST` when set, else the system's answer.
bool winTrusted();

/// True when window operations are only logged (`KS_DRYRUN`, `KS_HEADLESS` or `KS_NOHOTKEY`).
bool winDryRun();

/// True when the window key "pid:window" names a window that exists and belongs to a running
/// process.
bool winAlive(const std::string& key);

/// The operation on the window of process `pid`: dry run, checks, then winApply on the real
/// window. An error is also written to standard error.
std::optional<std::string> winPerform(int pid, const WinLayout& row);

/// winPerform on the frontmost application.
std::optional<std::string> winPerformFront(const WinLayout& row);
