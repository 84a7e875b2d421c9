// The console client's line protocol: fields separated by TAB, with backslash, TAB, CR and LF inside
// a field written as \\, \t, \r and \n, and every other control character (C0, DEL and the C1 range
// U+0080..U+009F) as \xNN, NN its code in two upper-case hexadecimal digits. So no byte that a
// terminal acts on reaches it from the network. Pure functions over UTF-8 text.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cli {

std::string escape(const std::string& field);
// Nothing when the text holds a backslash that starts none of the escapes Escape writes.
std::optional<std::string> unescape(const std::string& field);

// A line split at its TABs, each field unescaped; nothing (and `error` set) when a field is malformed.
std::optional<std::vector<std::string>> splitLine(const std::string& line, std::string& error);
// The fields escaped and joined with TABs.
std::string joinLine(const std::vector<std::string>& fields);

// A decimal number from 0 to 4294967295, nothing else.
std::optional<unsigned long> parseCardinal(const std::string& text);

}  // namespace cli
