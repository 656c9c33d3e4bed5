// The launcher controller: the panel's state, the query pipeline, views, keys, activation,
// hotkey recording and the snapshot. One instance (created by uiRun) lives in gR. Main thread
// only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/model.h"
#include "launcher/field.h"
#include "launcher/textdoc.h"

struct ModuleRegistry;

/// A key press: the key code of the combo table and the combo mask (command 0x100, shift
/// 0x200, option 0x800, control 0x1000).
struct KeyEvent {
  uint32_t key = 0;
  uint32_t mask = 0;
  /// Pressed in the panel on screen: a Ctrl combo that nothing takes is tried with cmd.
  bool ctrlAsCmd = false;
};

/// The mask with Ctrl standing for cmd (unchanged when it has no Ctrl or has cmd already).
uint32_t ksCtrlAsCmd(uint32_t mask);

// Geometry the controller needs (points).
constexpr double kListHeight = 377;  ///< H: the list area
constexpr double kPanelW = 750;
constexpr double kPanelH = 474;
constexpr int kMaxResults = 40;
constexpr double kScanMaxAge = 30;   ///< seconds a scan stays fresh
constexpr double kRespawnDelay = 4;  ///< seconds hidden before the process renews itself
constexpr double kWarmSettle = 0.3;  ///< seconds after the warm-up before the idle list is ready
/// Seconds hidden before the process lets go of the file pages it holds (a quick re-show
/// finds them still mapped).
constexpr double kIdleRelease = 1;
inline constexpr const char* kMainPlaceholder = "Search for apps and conversions…";
/// The recording notice's hint as the snapshot prints it, and as the panel draws it: global
/// hotkeys name the keys of a PC keyboard (cmd is Super).
inline constexpr const char* kRecordHint = "Use ⌘ ⌥ or ⌃ (or an F-key)";
inline constexpr const char* kRecordHintOnScreen = "Use Super, Alt or Ctrl (or an F-key)";

/// Height of a row of that kind in the list.
double rowHeight(int32_t kind);

class R {
 public:
  R();
  ~R();

  // --- state ---
  bool dirty = false;
  bool prepared = false;
  uint64_t refreshes = 0;  ///< queries run: whether anything used the panel since a moment
  FileStamp cfgSeen;
  bool shown = false;
  bool hiding = false;
  bool panelBuilt = false;
  /// The start-up turn has not ended: requests to show, hide or toggle the panel wait for it.
  bool starting = false;
  std::vector<AppP> apps;
  double lastScan = 0;  ///< reference-clock seconds; 0 before the first scan
  /// The application folders are watched: the catalog is fresh until one of them changes
  /// (without watching, a scan goes stale after kScanMaxAge).
  bool appsWatched = false;
  bool appsChanged = false;  ///< a watched folder changed since the last scan
  uint32_t appsWatch = 0;
  std::vector<std::string> appFolders;  ///< the folders the last scan walked
  bool rescanQueued = false;
  uint32_t cfgWatch = 0;
  uint32_t appsChangeGen = 0;
  std::vector<Item> rows;
  int32_t sel = -1;
  double off = 0;  ///< scroll offset of the list or text view
  AppP recording;
  bool fileMode = false;
  bool dig = false;
  bool setupMode = false;
  ViewP view;
  LaidDocP doc;
  Text docSrc;
  double textH = 0;
  Text opened;
  uint32_t respawnGen = 0;
  QueryView field;
  std::string placeholder = kMainPlaceholder;

  /// The modules the pipeline asks (the process's registry unless a test sets another).
  const ModuleRegistry* mods;
  /// The calculator (calc's `answer` unless a test sets another).
  std::function<std::optional<Item>(const std::string&)> calc;
  /// Where desktop entries are scanned (ksApplicationDirs unless a test sets them).
  std::function<std::vector<std::string>()> appDirs;
  /// How text views are laid out (ksMarkdownLayout unless a test sets another).
  LayoutFn layoutText;
  /// Where scans remember the entry files (ksAppScanCachePath unless a test sets another).
  std::function<std::string()> scanCache;
  /// Replaces the process image (ksRespawn; tests record instead).
  std::function<void()> respawn;
  /// Number of drawing passes run.
  int passes = 0;

  // --- life cycle (controller.cpp) ---
  void makePanel();
  void show();
  void hide();
  void toggleLauncher();
  void windowDidResignKey();
  void preShow();
  void resetToIdle();
  bool idleIsFresh() const;
  std::pair<double, double> homeOrigin() const;
  void pushView(const ViewP& v);
  void closeView();
  void refreshKeeping();  ///< uiRefresh's refresh keeping selection and scroll
  void scrollText(double dy);
  double textHeight() const;
  double spinnerTop() const;
  void textAnchor();
  void redraw();
  void render();
  void scheduleRespawn();
  void scanApps();
  /// Takes the catalog the last scan remembered in its cache file, so that the panel is usable
  /// before any folder is walked, and starts a scan on a background thread that brings in what
  /// changed since. False (and nothing done) without such a file.
  bool appsFromCache();
  /// A background rescan a moment from now (folder changes come in bursts).
  void rescanSoon();
  /// A background rescan started now; its result replaces the catalog, and the panel follows
  /// when that changed what it lists.
  void rescan();
  /// Takes a scan's applications, keeping what is known of those already listed.
  void installApps(std::vector<AppP> found, std::vector<std::string> folders);
  /// Redraws the idle list while hidden so that the next show finds it ready.
  void prepareIdle();
  /// Runs the query pipeline and a drawing pass off screen for a few typical queries, so
  /// that what is loaded on first use (tables, indexes, fonts) is loaded before anyone types.
  /// Only while hidden over the prepared idle list; leaves the idle list drawn.
  void warmUp();
  void noteOpen(const std::string& path, double count);
  /// Opens a file, or records it as `opened` under KS_NOOPEN.
  void openPath(const std::string& path);

  // --- query pipeline (pipeline.cpp) ---
  void refresh();
  std::string trimmedQuery() const;
  void selectFirst();
  // built-in actions
  void enterFileMode();
  void leaveFileMode();
  void switchProvider();
  void setFilesProvider(const std::string& p);
  void showDigupSetup();
  void cancelSetup();

  // --- keys, mouse, activation (keys.cpp) ---
  bool handleKey(KeyEvent e);
  /// The key table of the main list and views (after the row's and view's own keys).
  bool tableKey(KeyEvent e);
  bool rowKey(uint32_t key, uint32_t mask);
  void moveSel(int delta);
  void reveal();
  void scrollBy(double dy, bool precise);
  void clickAt(double x, double y);
  void activateSelected();
  void activateAlt();
  void revealSelected();
  void back();
  void openConfig();
  void quit();
  double contentHeight() const;
  /// The hotkey target of a row: an application's path, or "cmd:" + the command's id.
  Text hotkeyTarget(const Item& it) const;
  void startRecording();
  /// Opens the panel on the recording of a new toggle hotkey, with a notice that `failed`
  /// (the pretty combo) could not be registered.
  void askForToggle(const std::string& failed);
  void finishRecording(KeyEvent e);

  // --- snapshot (snapshot.cpp) ---
  void snapshot();
  /// Applies one snapshot script (without writing anything); returns whether "nopng" was seen.
  bool applyScript(const std::string& script);
  std::string dumpText();

 private:
  void idleRows(std::vector<Item>& out);
  void mainRows(const std::string& q, const std::string& trimmed, std::vector<Item>& out);
  void textViewRefresh();
};

/// The controller, while the GUI runs.
extern std::unique_ptr<R> gR;

/// Fills the launcher interface (gUI) with the controller's operations; the controller does
/// so when it is made. Each slot does nothing while no controller exists.
void ksInstallLauncherUI();

/// Starts the GUI: creates the launcher, queues the first turn and runs the event loop.
/// Returns when the launcher quits.
void uiRun();

/// Set before uiRun when the toggle hotkey could not be registered: its pretty combo. The
/// first turn then opens the panel on the recording of another (askForToggle).
extern std::optional<std::string> gToggleNotice;

/// Pending background work; the process is not renewed while it is above 0.
extern int32_t gBusy;

/// Text with its UTF-16 length capped: longer than `max` units → the first `max − 1` and "…".
std::string ksEllipsize(const std::string& s, size_t max);
