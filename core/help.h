// `kestrun --help` and `kestrun --version`.
#pragma once

#include <optional>
#include <string>

/// The usage: run modes, modules with a command line, environment switches, the files kestrun
/// reads and writes, and every setting with its default. The README holds a copy.
std::string ksHelpText();

/// Prints the usage (run modes, modules with a command line, environment switches) on stdout.
/// Returns exit status 0.
int ksPrintHelp();

/// Prints "kestrun <version>" on stdout. Returns exit status 0.
int ksPrintVersion();

/// When the first argument asks for information ("--help", "-h", "--version"), prints it and
/// returns the exit status; nothing otherwise.
std::optional<int> ksInfoOption(int argc, char** argv);
