// XSETTINGS: the desktop settings an X settings manager publishes (the icon theme's name
// among them).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/x11/conn.h"

/// A string setting from the contents of an `_XSETTINGS_SETTINGS` property; nothing when it
/// is absent or the data is cut short.
std::optional<std::string> ksXSettingsString(std::string_view data, const std::string& name);

/// The value of one string setting, when an X settings manager runs on the connection's
/// screen.
std::optional<std::string> ksX11Setting(X11& x, const std::string& name);
