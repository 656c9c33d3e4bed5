// The main queue: one GLib main loop on the main thread. Every module entry, every launcher
// call and every signal handler runs there; other threads hand work back with ksMain.
#pragma once

#include <cstdint>
#include <functional>

/// Runs `fn` on the main thread on a later turn of the loop. Safe from any thread.
void ksMain(std::function<void()> fn);

/// Runs `fn` once on the main thread after `seconds`. Returns a timer id for ksCancel.
uint32_t ksAfter(double seconds, std::function<void()> fn);

/// Runs `fn` on the main thread every `seconds` (first after `seconds`) until it returns false
/// or the timer is cancelled.
uint32_t ksEvery(double seconds, std::function<bool()> fn);

/// Cancels a timer or signal source; unknown or fired ids are ignored.
void ksCancel(uint32_t id);

/// Delivers the signal to `fn` on the main thread (never in signal context). The signal's
/// default action is replaced for as long as the process lives.
uint32_t ksOnSignal(int sig, std::function<void()> fn);

/// Runs `work` on a background thread, then `done` on the main thread.
void ksBackground(std::function<void()> work, std::function<void()> done = nullptr);

/// Runs the main loop until ksQuitMainLoop.
void ksRunMainLoop();
void ksQuitMainLoop();

/// Runs pending main-queue work without blocking (tests); returns true when any ran.
bool ksDrainMainQueue();
