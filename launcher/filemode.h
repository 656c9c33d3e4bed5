// The questions the launcher asks of file search and of the DigUp service. File search
// installs its own implementation; the default one answers "not installed, no folders, no
// rows", so the launcher offers its set-up and Locate rows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/model.h"

class FileSearch {
 public:
  virtual ~FileSearch() = default;
  virtual bool digupInstalled() { return false; }
  /// DigUp is installed and has folders to search.
  virtual bool digupHasFolders() { return false; }
  /// DigUp's installer is running.
  virtual bool installing() { return false; }
  /// The provider file search would use now: DigUp (true) or Locate.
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
  /// Tab in file mode; true when the provider changed.
  virtual bool switchProvider() { return false; }
  /// Stops a running DigUp search process (the panel hides).
  virtual void stopService() {}
  virtual void install() {}
  virtual void openDigup() {}
  /// The note of the set-up screen's header.
  virtual Text setupNote() { return std::nullopt; }
};

/// The process's file search; replaceable by the file-search work and by tests.
std::unique_ptr<FileSearch>& gFileSearch();
