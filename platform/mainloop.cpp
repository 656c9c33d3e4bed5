/*
 * Queues closures on GLib's default main context. Each is moved into a heap-allocated Once or
 * Repeat, which GLib passes to its run function and frees when the source is destroyed, whether it
 * fired or was cancelled. ksBackground runs work on its own thread and queues the completion
 * through ksMain.
 */
#include "platform/mainloop.h"

#include <glib-unix.h>
#include <glib.h>

#include <thread>

namespace {

GMainLoop* gLoop = nullptr;

struct Once {
  std::function<void()> fn;
};
struct Repeat {
  std::function<bool()> fn;
};

gboolean runOnce(gpointer data) {
  static_cast<Once*>(data)->fn();
  return G_SOURCE_REMOVE;
}

gboolean runRepeat(gpointer data) {
  return static_cast<Repeat*>(data)->fn() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void freeOnce(gpointer data) {
  delete static_cast<Once*>(data);
}
void freeRepeat(gpointer data) {
  delete static_cast<Repeat*>(data);
}

}  // namespace

void ksMain(std::function<void()> fn) {
  GSource* src = g_idle_source_new();
  // Idle sources start at a lower priority; this puts the work level with the timers and signals
  // below, so they cannot starve it.
  g_source_set_priority(src, G_PRIORITY_DEFAULT);
  g_source_set_callback(src, runOnce, new Once{std::move(fn)}, freeOnce);
  g_source_attach(src, g_main_context_default());
  g_source_unref(src);
}

uint32_t ksAfter(double seconds, std::function<void()> fn) {
  // Adding 0.5 before the cast rounds to the nearest millisecond: 0.0016 s gives 2.1, so 2 instead
  // of 1.
  auto ms = static_cast<guint>(seconds * 1000.0 + 0.5);
  return g_timeout_add_full(G_PRIORITY_DEFAULT, ms, runOnce, new Once{std::move(fn)}, freeOnce);
}

uint32_t ksEvery(double seconds, std::function<bool()> fn) {
  auto ms = static_cast<guint>(seconds * 1000.0 + 0.5);
  return g_timeout_add_full(G_PRIORITY_DEFAULT, ms, runRepeat, new Repeat{std::move(fn)},
                            freeRepeat);
}

void ksCancel(uint32_t id) {
  if (id == 0) return;
  // Looking the id up first keeps an already fired one quiet, where g_source_remove would log a
  // critical message.
  if (GSource* src = g_main_context_find_source_by_id(nullptr, id)) g_source_destroy(src);
}

uint32_t ksOnSignal(int sig, std::function<void()> fn) {
  // Returning true after each delivery keeps the source installed.
  auto* r = new Repeat{[fn = std::move(fn)] {
    fn();
    return true;
  }};
  return g_unix_signal_add_full(G_PRIORITY_DEFAULT, sig, runRepeat, r, freeRepeat);
}

void ksBackground(std::function<void()> work, std::function<void()> done) {
  std::thread([work = std::move(work), done = std::move(done)]() mutable {
    work();
    if (done) ksMain(std::move(done));
  }).detach();
}

void ksRunMainLoop() {
  if (!gLoop) gLoop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(gLoop);
}

void ksQuitMainLoop() {
  if (gLoop) g_main_loop_quit(gLoop);
}

// Callbacks that queue more ready work extend the drain.
bool ksDrainMainQueue() {
  bool any = false;
  while (g_main_context_iteration(nullptr, FALSE)) any = true;
  return any;
}
