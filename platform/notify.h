// Desktop notifications: what the user must learn while the panel is hidden (an install that
// finished or failed, a script's message, a copy that was refused) goes to the desktop's
// notification service under kestrun's name and icon.
#pragma once

#include <functional>
#include <string>

/// Sends a notification to `org.freedesktop.Notifications` on the session bus (GIO, without
/// waiting for the answer; the main loop delivers it). When there is no session bus, no
/// service owns the name or the call fails, the text goes to the log instead, as
/// "kestrun: <summary>: <body>" (just the summary when the body is empty). `done`, when given,
/// learns on the main thread whether the service took the notification.
void ksNotify(const std::string& summary, const std::string& body,
              std::function<void(bool delivered)> done = nullptr);
