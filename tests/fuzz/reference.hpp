// Plain, slow restatements of the dataset-text rules, written independently of common/, that the
// fuzz targets compare the real readers with.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace alkit::fuzz {

struct RefLine {
  size_t begin;  // offset of the line's first byte
  std::string_view text;
  std::string_view end;  // "\n", "\r", "\r\n", or empty for a last line without a line end
};

// The lines of text: "\r\n", a lone '\r' and a lone '\n' each end one.
inline std::vector<RefLine> reference_lines(std::string_view text) {
  std::vector<RefLine> lines;
  size_t begin = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    size_t end_size = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    lines.push_back({begin, text.substr(begin, i - begin), text.substr(i, end_size)});
    i += end_size - 1;
    begin = i + 1;
  }
  if (begin < text.size()) lines.push_back({begin, text.substr(begin), {}});
  return lines;
}

// isspace of the POSIX locale.
inline bool reference_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline bool reference_blank(std::string_view line) {
  for (char c : line) {
    if (!reference_space(c)) return false;
  }
  return true;
}

inline std::string reference_upper(std::string_view text) {
  std::string upper;
  for (char c : text) upper += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  return upper;
}

inline bool reference_attribute(std::string_view line) {
  return reference_upper(line).find("@ATTRIBUTE") != std::string::npos;
}

inline bool reference_data_marker(std::string_view line) {
  return reference_upper(line) == "@DATA";
}

// Pieces of the text after the first '{', split at blank, tab, ',', '{', '}' and line feed.
inline long reference_class_values(std::string_view line) {
  size_t brace = line.find('{');
  if (brace == std::string_view::npos) return 0;
  std::string rest(line.substr(brace + 1));
  const char* delimiters = " \t,{}\n";
  long count = 0;
  for (size_t at = 0; (at = rest.find_first_not_of(delimiters, at)) != std::string::npos;) {
    ++count;
    at = rest.find_first_of(delimiters, at);
    if (at == std::string::npos) break;
  }
  return count;
}

}  // namespace alkit::fuzz
