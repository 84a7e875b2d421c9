#include "tools/cli/line_protocol.h"

namespace cli {

std::string Escape(const std::string& field) {
  std::string out;
  out.reserve(field.size());
  for (char c : field) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

std::optional<std::string> Unescape(const std::string& field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out += field[i];
      continue;
    }
    if (++i == field.size()) return std::nullopt;
    switch (field[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

std::optional<std::vector<std::string>> SplitLine(const std::string& line, std::string& error) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t tab = line.find('\t', start);
    const std::string raw = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
    auto field = Unescape(raw);
    if (!field) {
      error = "field " + std::to_string(fields.size() + 1) + " has a backslash that is not \\\\, \\t, \\r or \\n";
      return std::nullopt;
    }
    fields.push_back(std::move(*field));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

std::string JoinLine(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) line += '\t';
    line += Escape(fields[i]);
  }
  return line;
}

std::optional<unsigned long> ParseCardinal(const std::string& text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value > 0xFFFFFFFFul) return std::nullopt;
  return value;
}

}  // namespace cli
