// Reading the property lists kestrun keeps its state in (usage counts, script caches, inline
// script output, AI chats), and the clock their dates count from. Any thread.
#pragma once

#include <plist/plist.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

/// Owns a parsed property list; null when nothing parsed.
using PlistHold = std::unique_ptr<void, void (*)(plist_t)>;

/// The root of a property list in any of its formats (XML, binary, OpenStep); null when the
/// bytes do not parse or are larger than the library takes (4 GiB).
PlistHold ksPlistParse(std::string_view bytes);

/// Calls `fn` with each key and value of a dictionary node, in the file's order; nothing when
/// the node is not a dictionary.
void ksPlistEach(plist_t dict,
                 const std::function<void(const std::string& key, plist_t value)>& fn);

/// A string node's bytes (all of them, NUL bytes included); nothing for another node.
std::optional<std::string> ksPlistString(plist_t node);

/// A real or integer node as a number (integers read as signed); nothing for another node.
std::optional<double> ksPlistNumber(plist_t node);

/// Seconds since 2001-01-01 00:00 UTC, the reference date of property-list dates.
double ksAbsoluteNow();
