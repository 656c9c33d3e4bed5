// File search as the launcher runs it: the debounced search of file mode with its generation
// counter, Locate (plocate or the home-folder walk) and Recoll (through the search service),
// and Recoll's set-up (installing, indexing). Main thread only, except where a comment says.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "launcher/filemode.h"
#include "launcher/files/child.h"
#include "launcher/files/locate.h"
#include "launcher/files/recoll.h"

/// Quiet typing before a search starts, and the meaning pass's delay after the keyword pass.
constexpr double kFileDebounce = 0.120;
constexpr double kMeaningDelay = 0.250;

class Files : public FileSearch {
 public:
  Files();
  ~Files() override;

  bool digupInstalled() override;
  bool digupHasFolders() override;
  bool programsInstalled() override;
  bool installing() override { return installTask_ != nullptr; }
  bool indexing() override { return indexTask_ != nullptr; }
  bool wouldUseDigup() override;
  void begin(bool dig) override;
  void end() override;
  void search(const std::string& query) override;
  std::vector<Item> rows() override { return fileRows_; }
  Text note() override { return fileNote_; }
  bool searching() override { return searching_; }
  void stopService() override;
  void install() override;
  void indexHome() override;
  Text setupNote() override { return setupNote_; }

  /// The running search service's process id (-1 when none).
  pid_t servicePid() const { return dgTask_ ? dgTask_->pid : -1; }
  /// The generation of the current query.
  uint32_t generation() const { return fileGen_; }

 private:
  void runLocate(const std::string& q, uint32_t g);
  void startWalk();
  void searchWalk(const std::string& q, uint32_t g);
  void locateDone(uint32_t g, std::vector<Item> rows);
  void stopLocate();
  bool digupStart();
  void digupSend(const nlohmann::ordered_json& msg);
  void runDigup(const std::string& q, uint32_t g);
  void digupReply(const ChildP& from, const nlohmann::json& msg);
  void digupEnded(const ChildP& c);
  void installEnded(int status);
  void indexProgress();
  void indexEnded(int status);
  void refreshList();
  void refreshSetup();

  std::shared_ptr<Files*> self_;  ///< weak references to it reach the object from callbacks
  bool active_ = false;           ///< file mode is on
  bool dig_ = false;              ///< with Recoll
  std::string fileQuery_;
  std::vector<Item> fileRows_;
  uint32_t fileGen_ = 0;
  bool searching_ = false;
  Text fileNote_;
  ChildP mdTask_;  ///< the running plocate
  WalkIndexP walk_;
  bool walking_ = false;
  bool walkPending_ = false;  ///< a search waits for the walk
  std::string walkQuery_;
  uint32_t walkGen_ = 0;
  ChildP dgTask_;  ///< the search service
  ChildP installTask_;
  ChildP indexTask_;
  std::string indexConf_;
  Text setupNote_;
};

/// A new file search for the launcher.
std::unique_ptr<FileSearch> ksMakeFileSearch();

/// The installer's shell script: $1 is the log file.
extern const char* const kRecollInstallScript;
