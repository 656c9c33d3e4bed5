// What `kestrun --help` and the README list besides the run modes and switches: the files
// kestrun reads and writes, and every setting of the configuration file with its default.
// One table each; the README's copy of the help text is checked against the program's.
#pragma once

#include <vector>

/// A file or folder kestrun reads or writes, and what it holds.
struct FileHelp {
  const char* path;
  const char* help;
};

/// A key of the configuration file, its default ("" for none) and what it sets.
struct SettingHelp {
  const char* key;
  const char* def;
  const char* help;
};

/// The files, configuration folder first, then data, cache and runtime folders.
const std::vector<FileHelp>& ksFileHelp();

/// Every setting: the fixed keys first, then the dotted settings of the modules by key.
const std::vector<SettingHelp>& ksSettingHelp();
