// The questions the launcher asks of file search and of Recoll, its content-search provider.
// File search installs its own implementation (launcher/files/); the default one answers "not
// installed, no folders, no rows", so the launcher offers its set-up and Locate rows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/model.h"

class FileSearch {
 public:
  virtual ~FileSearch() = default;
  /// Recoll can be used: its programs and its configuration folder are there.
  virtual bool digupInstalled() { return false; }
  /// Recoll is installed and has an index of folders to search.
  virtual bool digupHasFolders() { return false; }
  /// Recoll's programs are installed (the set-up screen then offers indexing).
  virtual bool programsInstalled() { return false; }
  /// Recoll's installer is running.
  virtual bool installing() { return false; }
  /// Recoll's indexer, started from the set-up screen, is running.
  virtual bool indexing() { return false; }
  /// The provider file search would use now: Recoll (true) or Locate.
  virtual bool wouldUseDigup() { return false; }
  /// File mode began with the given provider / ended.
  virtual void begin(bool /*dig*/) {}
  virtual void end() {}
  /// Starts or replaces the search for the trimmed query.
  virtual void search(const std::string& /*query*/) {}
  /// The current file rows (kind 5).
  virtual std::vector<Item> rows() { return {}; }
  /// A note shown as the header instead of the provider's name.
  virtual Text note() { return std::nullopt; }
  virtual bool searching() { return false; }
  /// Stops a running Recoll search service (the panel hides).
  virtual void stopService() {}
  /// Installs Recoll / indexes the home folder with it, in the background.
  virtual void install() {}
  virtual void indexHome() {}
  /// The note of the set-up screen's header.
  virtual Text setupNote() { return std::nullopt; }
};

/// The process's file search; replaceable by the file-search work and by tests.
std::unique_ptr<FileSearch>& gFileSearch();
