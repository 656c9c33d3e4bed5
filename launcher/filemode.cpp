/*
 * Creates the file search on first call; callers may replace it.
 */
#include "launcher/filemode.h"

std::unique_ptr<FileSearch>& gFileSearch() {
  static std::unique_ptr<FileSearch> fs = std::make_unique<FileSearch>();
  return fs;
}
