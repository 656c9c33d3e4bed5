// kestrun's search service over Recoll's index (`kestrun --run files search-service`): it
// reads JSON requests line by line on standard input, asks `recollq`, and answers with hits
// on standard output. The keyword pass matches every word (the last one as a prefix) without
// stemming; the meaning pass is Recoll's looser query (any word, with stemming) and lists the
// keyword hits first, so that it never finds less.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

/// One result as recollq prints it.
struct RecollHit {
  std::string path;
  std::string mtype;
  long page = 0;         ///< the page of the first snippet (0: not a paged document)
  std::string snippet;   ///< the first snippet's text
  std::string abstract;  ///< the document's abstract
};

/// The results of `recollq -m -A -p 1 -e` output, in order; records without a file URL are
/// skipped.
std::vector<RecollHit> ksParseRecollq(const std::string& out);

/// The query's words for Recoll: lower-cased, split at white space and at the characters of
/// Recoll's query language (quotes, brackets, wildcards, field and comparison marks), leading
/// "-" and "+" removed, so that typed text is only ever words.
std::vector<std::string> ksQueryWords(const std::string& q);

/// recollq's arguments for one pass over the words.
std::vector<std::string> ksRecollqArgs(const std::string& confDir,
                                       const std::vector<std::string>& words, bool meaning,
                                       bool prefixLast, int limit);

/// The hit kind of a MIME type: "pdf", "doc", "image", "audio", "video", "code", or "" (folders,
/// archives and unknown types).
std::string ksKindOfMime(const std::string& mtype);

/// The text with the words that match the query wrapped in « and »: every word exactly, the
/// last one also as a prefix when `lastPrefix`, and with `loose` any word beginning like a
/// query word (stemmed forms). Case and diacritics are ignored.
std::string ksMarkWords(const std::string& text, const std::vector<std::string>& words,
                        bool lastPrefix, bool loose);

/// The service's state: where Recoll's configuration is, the folders hits must be in, and the
/// last keyword pass (which the meaning pass of the same query lists first).
struct Bridge {
  std::string confDir;
  std::vector<std::string> roots;  ///< empty: any folder
  std::string lastQuery;
  nlohmann::json lastHits;  ///< the keyword hits for lastQuery (null: none yet)
};

/// Answers one search request: the reply object, with its id.
nlohmann::json ksAnswerSearch(Bridge& b, const nlohmann::json& request);

/// The service's loop: arguments after "search-service" (roots, then "--config" folder).
/// Returns the exit status.
int ksSearchService(const std::vector<std::string>& args);
