// Small text helpers every part of the program shares: trimming, UTF-8 validation and UTF-16
// conversion. Text is UTF-8 everywhere; UTF-16 only where lengths are counted in its units.
// Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

/// The text without spaces and tabs at either end (line breaks stay).
std::string trim(const std::string& s);

/// The same as a view into the text (no allocation).
std::string_view ksTrim(std::string_view s);

/// The text without tabs and Unicode space separators (U+0020, U+00A0, U+2000…) at either
/// end; line breaks stay.
std::string ksTrimUnicode(std::string_view s);

/// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
/// U+10FFFF).
bool ksValidUTF8(std::string_view s);

/// How many UTF-16 code units the UTF-8 text takes (a four-byte sequence counts two).
size_t ksUtf16Length(std::string_view s);

/// Appends the UTF-8 form of a code point (at most U+10FFFF; the caller checks).
void ksAppendUTF8(std::string& out, uint32_t cp);

/// The value of a hexadecimal digit (either case), -1 for any other character.
int ksHexDigit(char c);

/// "%XX" escapes (as in URLs and file names) turned into their bytes; a "%" that is not
/// followed by two hexadecimal digits stays as it is.
std::string ksPercentDecode(std::string_view s);

/// UTF-8 to UTF-16 and back (ill-formed bytes become U+FFFD).
std::u16string ksToU16(const std::string& s);
std::string ksToU8(const std::u16string& s);
