// Recoll, the content-search provider of file search, as the launcher sees it: where its
// configuration and index are, which folders it searches, how its search service is started,
// and how the service's hits become rows.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "core/model.h"

/// Hits asked for per pass.
constexpr int kRecollLimit = 40;

/// What is known of Recoll right now.
struct RecollSetup {
  bool programs = false;  ///< its programs are installed (recollq on PATH, or the KS_DIGUP service)
  bool installed = false;  ///< programs, and its configuration folder exists
  bool indexed = false;    ///< its index database exists
  std::string confDir;     ///< RECOLL_CONFDIR, else ~/.recoll
  std::vector<std::string>
      roots;  ///< the folders searched: KS_DIGUP_roots, else topdirs, else home
  /// The search service's command line up to its first argument: KS_DIGUP, else this program
  /// with "--run files". Empty when the service cannot be located.
  std::vector<std::string> service;
  /// Recoll has an index and folders to search.
  bool hasFolders() const { return installed && indexed && !roots.empty(); }
};

/// Looks Recoll up (PATH, the configuration folder, recoll.conf, the index). Main thread.
RecollSetup ksRecollSetup();

/// The value of a key at the top of a recoll.conf text (before any [section]), with "\"
/// line continuations joined; nothing when absent.
std::optional<std::string> ksRecollConfValue(const std::string& confText, const std::string& key);

/// A Recoll list value: words separated by white space, double quotes grouping a word with
/// spaces; each tilde-expanded.
std::vector<std::string> ksRecollList(const std::string& value);

/// A list setting given as one text of paths separated by ":"; empty entries dropped, each
/// tilde-expanded.
std::vector<std::string> ksColonList(const std::string& value);

/// The search service's full command line.
std::vector<std::string> ksServiceArgs(const RecollSetup& s);

/// The label of a hit kind ("pdf" → "PDF"); nothing for other kinds.
Text ksKindLabel(const std::string& kind);

/// The location text of a hit from its segment, loc and loc_end; nothing when there is none.
Text ksLocationText(const nlohmann::json& hit);

/// An excerpt on one line, without the match marks « and », trimmed; nothing when empty.
Text ksCleanExcerpt(const std::string& excerpt);

/// The row of a hit (an object with a text `path`); nothing for anything else.
std::optional<Item> ksHitRow(const nlohmann::json& hit, const std::string& home);
