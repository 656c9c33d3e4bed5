// Extensions: Raycast extensions run in a separate Node.js host process (runtime.sh and
// host.cjs in the resource folder). One session is one conversation with one host over its
// standard input and output, one JSON object per line; the host sends pages of rows, menus
// for the tray, status texts and requests, and the program sends back searches, choices and
// replies. The catalog lists the commands of the installed packages. Main thread only unless
// a function says otherwise.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/model.h"
#include "platform/tray.h"

using json = nlohmann::json;

// ---- launcher calls (ext.cpp) ----

/// The launcher calls sessions make; tests replace them to record what happens.
struct ExtUI {
  std::function<void(const ViewP&)> push;
  std::function<void()> pop, show, hide, hideAndPaste, refresh, redraw;
  std::function<void(int)> busy;
  std::function<bool()> dark;  ///< the system appearance is dark now
  /// Opens a file path or an address with the default handler; false when it could not.
  std::function<bool(const std::string& target)> open;
  /// Shows a file selected in the file manager.
  std::function<bool(const std::string& path)> reveal;
  /// A status item in the desktop's tray, or null when no tray host watches.
  std::function<std::unique_ptr<TrayItem>(const std::string& id)> tray;
};
/// Starts out pointing at the launcher interface and the platform.
extern ExtUI gExtUI;

// ---- folders (ext.cpp) ----

/// The folder holding runtime.sh and host.cjs: `KS_EXT_HOST` when set; else
/// `share/kestrun/extensions` beside the executable (a build tree); else
/// `../share/kestrun/extensions` from the executable's folder (an installed tree).
std::string extHostDir();
/// `extension-runtime` in the data folder: where runtime.sh keeps what it fetches.
std::string extRuntimeDir();
/// `extensions` in the configuration folder: the installed packages.
std::string extPackagesDir();
/// `extensions/<folder>` in the data folder: a package's own data.
std::string extSupportDir(const std::string& folder);

// ---- images (images.cpp) ----

/// A small cache of images keyed by text, failures kept as null; evicts the oldest entry
/// past its capacity.
struct ImageCache {
  size_t capacity = 256;
  std::unordered_map<std::string, ImageP> map;
  std::deque<std::string> order;
  /// True with the cached result (which may be null) when the key is present.
  bool find(const std::string& key, ImageP& out) const;
  void put(const std::string& key, ImageP img);
};

/// The freedesktop icon name for a system symbol name ("checkmark.circle" →
/// "emblem-ok-symbolic"); the name itself when there is no entry.
std::string extSymbolToIconName(const std::string& symbol);
/// The system symbol of an icon name: the table entry, else every "-" replaced by ".".
std::string extSymbolName(const std::string& name);
/// A "#rrggbb" text as 0xRRGGBB; nothing for any other text.
std::optional<uint32_t> extTint(const std::string& text);
/// The image of a named symbol with a tint text ("" for none), cached for the process.
ImageP extSymbolImage(const std::string& name, const std::string& tint, bool dark);
/// An image file as a 48 × 48 icon, with its "@dark" sibling in dark appearance when that
/// exists; cached by path and modification time.
ImageP extFileImage(const std::string& path, bool dark);
/// The path of the image file to use for `path` in that appearance.
std::string extDarkVariant(const std::string& path, bool dark);
/// Draws one character (an emoji or a letter) 35 points high, centred in 48 × 48, in the
/// colour 0xRRGGBB; nothing when the text is not exactly one character.
ImageP extGlyphImage(const std::string& text, uint32_t rgb);
/// True when the text is exactly one user-perceived character.
bool extSingleCharacter(const std::string& text);
/// An image scaled to size × size pixels (the tray's 18-point icons).
ImageP extScaled(const ImageP& img, int size);
/// Standard base64 decoding; nothing for malformed input.
std::optional<std::string> extBase64(const std::string& text);
/// Forgets the process's image cache (tests).
void extResetImageCache();

// ---- sessions (session.cpp, views.cpp, menu.cpp) ----

/// Writes lines to a pipe on a thread of its own, in the order they were queued; a failed
/// write (a host that has gone) is ignored and never raises a broken-pipe signal.
class ExtWriter {
 public:
  explicit ExtWriter(int fd);
  ~ExtWriter();  ///< finishes the queued writes, then closes the pipe
  ExtWriter(const ExtWriter&) = delete;
  ExtWriter& operator=(const ExtWriter&) = delete;
  void write(std::string line);

 private:
  struct State;
  std::shared_ptr<State> st_;
};

/// Splits bytes into lines; every complete line that parses as a JSON object is handed out.
struct ExtLineReader {
  std::string buffer;
  /// Appends the bytes and returns the objects of the lines they completed, in order.
  std::vector<json> feed(const char* data, size_t n);
};

/// A tray menu entry built from a host menu entry (public for tests).
std::vector<TrayEntry> extMenuEntries(const json& items,
                                      const std::function<ImageP(const json&)>& image,
                                      const std::function<void(const std::string&)>& choose);

struct KSExtensionSession : std::enable_shared_from_this<KSExtensionSession> {
  pid_t task = -1;  ///< the host process; -1 once it ended
  /// Set by the reader once the host process was reaped (its pid may be reused after that).
  std::shared_ptr<std::atomic<bool>> reaped;
  std::shared_ptr<ExtWriter> writer;  ///< the host's standard input; null once it ended
  std::weak_ptr<View> view;           ///< the view showing this session
  json items = json::array();         ///< rows of the last view message
  std::string title;                  ///< the command's title
  std::string lastQuery;              ///< the query last sent with a search operation
  std::string page;                   ///< identifier of the page shown
  bool filter = false, live = false;  ///< rows filtered here; queries sent to the host
  bool finished = false, detached = false, allowFinish = false;
  std::optional<std::string> menuKey;    ///< the command id (menu sessions table key)
  std::string assets;                    ///< the extension's assets folder
  ImageCache remoteImages;               ///< images received for remote addresses
  std::set<std::string> pendingIcons;    ///< remote addresses asked for and not yet answered
  json menuFrame;                        ///< the last menu message
  bool hasStatusItem = false;            ///< a menu is shown (in the tray or as a view)
  std::unique_ptr<TrayItem> statusItem;  ///< the tray item, when a tray host watches
  std::vector<TrayEntry> menu;           ///< the host's menu entries (without the stop entry)
  std::string buttonTitle;               ///< the title shown beside the status item's icon
  bool termSent = false;                 ///< the host was asked to end
  uint64_t startedAt = 0;                ///< when start was called (monotonic ns)
  bool firstViewLogged = false;          ///< the debug timing line was written
  std::optional<std::string> markdown;   ///< the page's document (a detail page)
  json docAction;                        ///< row of a detail page's actions (its id, verb, more)

  /// Program used to run runtime.sh ("/bin/sh"; tests name others).
  std::string shell = "/bin/sh";
  /// When set, messages go here instead of to a host (tests).
  std::function<void(const json&)> sendHook;

  // Host protocol (session.cpp)
  void send(const json& msg);
  void stop();
  void done(const std::string& message, bool error);
  void request(const json& msg);
  void receive(const json& msg);
  /// Starts the host for a start message ("command" or "store") under a title.
  void start(const json& startMsg, const std::string& title);
  /// The back rule of the session's views (Escape).
  void back();
  /// The host's standard output ended and the process exited (called on the main thread).
  void hostEnded();

  // Views (views.cpp)
  void display(const json& msg);
  std::vector<CmdP> rows(const std::string& query);
  ImageP image(const json& icon);
  void receivedIcon(const json& msg);

  // Menu (menu.cpp)
  ImageP menuImage(const json& icon);
  void updateMenu(const json& msg);
  void menuAction(const std::string& callback);
  void showMenuControl();
  void stopMenu();
  void removeMenu();
  /// Rows of the control view: the menu (without a tray) and "Stop Menu Bar Command".
  std::vector<CmdP> controlRows(const std::string& query);
};
using ExtSessionP = std::shared_ptr<KSExtensionSession>;

/// Command id → the session owning a status item.
extern std::map<std::string, ExtSessionP> gMenuSessions;

/// Shows the starting page with a row title and subtitle (busy, verb "Cancel").
void extShowStarting(const ExtSessionP& s, const std::string& title, const std::string& sub);

/// A byte count as a file size ("1.2 MB").
std::string extFileSize(double bytes);

// ---- catalog (catalog.cpp) ----

/// A command of an installed package.
struct ExtRow {
  std::string cid, dir, folder, name, title, package;
  bool disabled = false;
  std::string keywords, icon, extensionIcon;
  int preferences = 0;
};

/// True for a non-empty text not beginning with "." made only of letters, digits, ".", "_"
/// and "-".
bool extValidName(const std::string& s);
/// The rows of one package.json text for a folder (nothing for invalid packages).
std::vector<ExtRow> extPackageRows(const std::string& folder, const std::string& dir,
                                   const std::string& packageJson);
/// The catalog: every listed command of the installed packages (rescanned at most once a
/// second, packages re-read only when their package.json changed).
const std::vector<ExtRow>& extCatalog();
/// Lets the next catalog read rescan at once.
void extCatalogExpire();
/// Forgets the catalog and its cache (tests).
void extCatalogReset();
/// Starts a catalog command (configure: open its preferences).
void extStartCommand(const ExtRow& row, bool configure);
/// Starts the store session.
void extStartStore();
/// The module's entries.
void extQuery(const std::string& query, const std::string& lower, std::vector<CmdP>& out);
bool extRun(const std::string& cid);
int extCli(int argc, char** argv);
