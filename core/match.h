// The match score every list ranks its rows with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/// Score of lower-case title bytes T against lower-case query bytes Q (both NUL-terminated
/// UTF-8, compared byte by byte): 1000−L for a prefix, 800−L after a word break (space, '-',
/// '.'), 600−L elsewhere, else a subsequence score starting at 300−L; 0 when Q is empty or not
/// a subsequence. L is T's byte length. May be negative for very long titles.
int32_t matchScore(const char* t, const char* q);

/// Match score of a title (and optional keywords) against the lower-case query bytes `q`;
/// keywords count (200) only when the title scores exactly 0 and q has at least 2 bytes.
/// Result ≥ 0; 0 means the row is not offered. Allocation-free for titles under 256 bytes
/// of ASCII.
int32_t ksMatch(std::string_view title, const std::string* keywords, const char* q);

/// Unicode-aware lower-casing (locale-independent full case mapping) of UTF-8 text.
std::string ksLower(std::string_view text);

/// The text with the first letter of each space-separated word in upper case (simple Unicode
/// case mapping); everything else is kept.
std::string ksCapitalizeWords(std::string_view text);
