// The AI chat: a conversation with a command-line coding agent (codex, claude, gemini,
// opencode, or the user's own command). harness.cpp chooses the agent and builds its command
// line and prompt; runner.cpp starts, feeds, reads, times out and stops the agent process;
// parse.cpp turns what the agent writes into the answer; chat.cpp keeps the conversation, its
// file and its view. Everything here runs on the main thread unless a function says otherwise.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.h"

// ---- harnesses (harness.cpp) ----

/// Harness kinds.
enum AIKind : int32_t {
  kCodex = 0,
  kClaude = 1,
  kGemini = 2,
  kOpencode = 3,
  kCustom = 4,
  kUnknownHarness = 5,
};

/// The harness the settings choose: "ai.command" (trimmed, not empty) selects the custom
/// harness; otherwise "ai.harness" (default "codex", trimmed and lower-cased) names one of the
/// four agents, or an unknown one. `name` receives "custom" or that lower-cased name.
int32_t harnessKind(std::string* name = nullptr);

/// The harness name of a kind as the parser's command line spells it ("codex" … "custom");
/// nothing for an unknown kind.
std::optional<std::string> harnessNameOf(int32_t kind);

/// The kind a harness name spells (the five names of `--run ai parse`), or nothing.
std::optional<int32_t> harnessNamed(std::string_view name);

/// "<harness>/<ai.model>/<ai.command>": a stored agent session is resumed only while this is
/// unchanged.
std::string sessionKey();

/// Seconds without output after which a run is stopped: "ai.timeout" (default 120), at least 5.
int aiTimeout();

/// A finished question and its answer, for the prompt of a new agent session.
struct QA {
  std::string q, a;
};

/// The text sent to the harness: the question alone when resuming; otherwise the instructions,
/// the earlier answered turns and the question.
std::string aiPrompt(const std::string& question, bool resuming, const std::vector<QA>& earlier);

/// The command line of a run. `session` is the session to resume (nothing for a new one);
/// `newSession` receives the session a new run starts (claude's fresh id, gemini's "latest").
/// `input` receives what goes to standard input (nothing for opencode, whose prompt is the last
/// argument).
std::vector<std::string> aiCommandLine(int32_t kind, const std::string& prompt,
                                       const std::optional<std::string>& session,
                                       std::optional<std::string>* newSession, std::string* input);

// ---- runs ----

struct AIProc;  // the process of one attempt (runner.cpp)

/// One run of a harness for one question.
struct AIRun {
  int32_t kind = kCodex;
  int32_t attempt = 0;  ///< incremented at every start; older deliveries are ignored
  int32_t pid = 0;      ///< the process (and its process group); 0 before start
  bool resumed = false;
  bool retried = false;  ///< may not be retried (set by a retry, and by local errors)
  bool finished = false;
  bool stopped = false;
  bool done = false;   ///< the harness's final event was seen
  bool local = false;  ///< `err` is this program's message, not the harness's
  std::string question;
  std::string prompt;
  std::optional<std::string> session;
  std::optional<std::string> status;  ///< progress note shown while busy
  std::vector<std::string> notes;     ///< earlier text segments of the answer
  std::string text;                   ///< the answer so far
  std::string err;
  std::string stray;   ///< output lines that were not events, and standard error
  std::string line;    ///< undecoded output not yet ending in a line feed
  double started = 0;  ///< when the question was asked (seconds since the epoch)
  double lastOut = 0;  ///< when it (re)started or last wrote to standard output (monotonic)

  // Parser bookkeeping.
  bool partial = false;  ///< claude: streamed deltas were seen (whole messages are ignored)
  bool inDoc = false;    ///< collecting a JSON document written over several lines
  std::string doc;       ///< its lines so far
  size_t docStray = 0;   ///< `stray` before the document began
  size_t docStrayUnits = 0;
  size_t strayUnits = 0;  ///< UTF-16 length of `stray`
  size_t textUnits = 0;   ///< UTF-16 length of `text` while it is `textUnitsOf` bytes long
  size_t textUnitsOf = 0;

  // Runner bookkeeping.
  std::string chat;  ///< the conversation's id (the process's working folder)
  std::shared_ptr<AIProc> proc;
};
using AIRunP = std::shared_ptr<AIRun>;

// ---- stream parser (parse.cpp) ----

/// Feeds one chunk of standard output (an empty chunk flushes a custom harness's buffer);
/// true when the harness's final event was in it.
bool feedOutput(AIRun& run, std::string_view bytes);

/// Moves `text`, trimmed, to `notes` (when not empty) and empties `text`.
void flushNotes(AIRun& run);

/// Without terminal escape sequences, trimmed, and cut to 600 characters plus "…".
std::string cleanText(std::string_view text);

/// Pictures a codex run generated (at most the last four), leaving out those already listed by
/// earlier turns.
std::vector<std::string> generatedImages(const AIRun& run, const std::vector<std::string>& earlier);

/// `kestrun --run ai parse <harness> < output`.
int aiParseCli(int argc, char** argv);

/// The text trimmed of white space and line breaks at both ends.
std::string aiTrimAll(std::string_view s);

// ---- runner (runner.cpp) ----

/// What a run reports back, on the main thread.
struct RunHost {
  std::function<std::vector<QA>()> earlier;  ///< answered turns, for a new session's prompt
  std::function<void(const AIRunP&, int status)> finish;
  std::function<void(const AIRunP&)> changed;  ///< output that did not end the run
};

/// Starts (or restarts) the run: resets it, builds the prompt and command line, finds the
/// PATH and spawns the harness in `ai/work/<run.chat>`. Failures finish the run with −1.
void startRun(const AIRunP& run, const std::optional<std::string>& resumeSession,
              const RunHost& host);

/// Kills the run's process group (when started and not yet reaped).
void killRun(const AIRun& run);

/// The timeout check: true (and the run finished with −1 through `host`) when the run has said
/// nothing for longer than the timeout at monotonic time `now`.
bool checkTimeout(const AIRunP& run, double now, const RunHost& host);

/// The PATH for agent command lines when already known (KS_AI_PATH, or captured earlier).
std::optional<std::string> knownTerminalPath();

/// The PATH of the user's login shell: the cache file (`ai/terminal-path.txt` in the data
/// folder) while it is less than a day old, else what the shell prints within 5 seconds (then
/// written to the cache), else a fallback. Blocks; any thread.
std::string captureTerminalPath(const std::string& cacheFile);

/// Seconds of the monotonic clock, and of the wall clock since the epoch.
double aiMonotonic();
double aiWallClock();

/// The pid the termination guard currently protects (0: none).
pid_t guardedPid();

// ---- conversation (chat.cpp) ----

/// One turn of the conversation.
struct Turn {
  std::string q;
  std::optional<std::string> a;
  std::vector<std::string> notes;
  std::vector<std::string> images;
  std::optional<std::string> err;
  std::optional<std::string> detail;
  bool operator==(const Turn&) const = default;
};

/// The conversation, one per process.
struct Chat {
  bool loaded = false;
  std::vector<Turn> turns;
  std::string id;
  std::optional<std::string> session;
  std::optional<std::string> sessionOf;
  AIRunP run;
  ViewP view;
  std::optional<std::string> hintNote;
  std::string transcript;
  bool valid = false;
  std::string turnsMd;  ///< the finished turns' part of the transcript
  bool turnsValid = false;
  uint32_t timer = 0;
  bool rebuildQueued = false;
};
extern Chat gChat;

/// Loads `ai/chat.plist` once per process.
void chatLoad();
/// Writes `ai/chat.plist` (keeping the newest 60 turns).
void chatSave();
/// Forgets the in-memory conversation (tests: the next use loads the file again).
void chatReset();

/// Opens the chat view and, with a non-empty question, asks it.
void openChat(const std::string& question);

/// Asks a question; true when a run started.
bool chatAsk(const std::string& question);

/// Ends a run with a status: turns it into a turn (or retries a rejected resumed session once).
void finishRun(const AIRunP& run, int status);

/// The transcript markdown (built when invalid).
const std::string& chatTranscript();

/// The footer hint: the harness name, the seconds since asking while a run is in progress
/// (from the third), or a temporary note.
std::string chatHint();

/// The view actions: New Chat, Copy, Stop, and the copy button of a turn.
void chatNew();
void chatCopy();
void chatStop();
void chatAction(const std::string& index);

/// The answer of the latest turn that has a non-empty one.
std::optional<std::string> lastAnswer();

/// Escapes text shown inside the transcript: line feeds become spaces and markdown characters
/// get a backslash.
std::string mdEscape(std::string_view s);

/// The query entry's rows.
void aiQuery(const std::string& query, const std::string& lower, std::vector<CmdP>& out);
