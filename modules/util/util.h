// Developer utilities: the shared evaluator behind the util module's row, views and
// command-line entry, and the pieces it is made of.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/image.h"
#include "core/model.h"
#include "core/text.h"

/// One utility of the fixed table: `id` forms the command id "util.<id>", `word` is what the
/// user types, `title` names the utility's view.
struct Utility {
  const char* id;
  const char* word;
  const char* title;
};

/// The 13 utilities, in table order.
extern const Utility kUtilities[13];

/// The result of evaluating a query. `text` is absent when the query is no utility question.
struct UtilAnswer {
  std::optional<std::string> text;
  std::string id;
  std::string sub;
  ImageP icon;  ///< colour answers only
  int32_t score = 5000;
};

/// Evaluates the trimmed query (`query` as typed, `lower` its lower-case UTF-8 form); the first
/// rule that applies decides.
UtilAnswer evaluateUtility(const std::string& query, const std::string& lower);

// ---- generate.cpp: fresh values ----

/// N words of lorem ipsum in sentences (N ≥ 1); always ends in a full stop.
std::string utilLorem(int n);
/// The 70 password characters, in order.
extern const char kPasswordAlphabet[];
/// A password of that many characters drawn uniformly from kPasswordAlphabet.
std::string utilPassword(int length);

// ---- encode.cpp: encodings and digests ----

std::string utilBase64Encode(const std::string& bytes);
/// Decodes Base64, ignoring characters outside its alphabet; nothing when the rest is not
/// well-formed Base64.
std::optional<std::string> utilBase64Decode(const std::string& text);

/// Percent-encodes every character that is not a Unicode letter, mark or digit and not one of
/// "-._~" (upper-case hexadecimal, per UTF-8 byte).
std::string utilURLEncode(const std::string& text);
/// "+" becomes a space, then percent escapes are decoded; nothing on an invalid escape or
/// when the result is not UTF-8.
std::optional<std::string> utilURLDecode(const std::string& text);
/// Lower-case hexadecimal digest; `algo` is "sha256", "sha1" or "md5".
std::string utilDigest(const std::string& algo, const std::string& bytes);

// ---- colour.cpp ----

/// The colour text after an optional "#": 3 or 6 hexadecimal digits; false otherwise.
bool utilParseColour(const std::string& text, int& r, int& g, int& b);
/// "rgb(…)  ·  hsl(…)  ·  #rrggbb".
std::string utilColourText(int r, int g, int b);
/// 32×32 image, transparent except a filled circle of the colour in the square (2, 2, 28, 28).
ImageP utilSwatch(int r, int g, int b);

// ---- count.cpp ----

/// "N words, N characters" and, for two or more lines, ", N lines".
std::string utilWordCount(const std::string& text);

// ---- time (evaluate.cpp) ----

/// The local date and time, "  ·  ", and the UTC time of a Unix time in seconds.
std::string utilDateText(int64_t seconds);

// ---- util.cpp: rows and views ----

/// The row title of an answer: newline characters become " ⏎ ", and text longer than 300
/// characters is cut to 300 followed by "…".
std::string utilRowTitle(const std::string& answer);
/// Puts an answer on the pasteboard: passwords as plain text plus the concealed marker type,
/// everything else as plain text alone.
void utilCopy(const std::string& id, const std::string& answer);
/// The view of one utility (as pushed by the run entry).
ViewP utilView(const Utility& u);
