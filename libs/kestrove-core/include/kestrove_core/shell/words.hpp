#pragma once
// Pure text helpers for shell words: escape removal and here-document delimiters.

#include <string>
#include <string_view>

namespace kestrove_core::shell::words {

struct AnsiC {
  std::string text;
  bool numeric = false;  // an octal, \x, \u or \U escape produced a value
};

// Decodes the inside of $'...' the way bash does; invalid UTF-8 in the result becomes U+FFFD.
AnsiC decode_ansi_c(std::string_view text);

struct HeredocDelimiter {
  std::string text;
  bool quoted = false;  // a quoted delimiter means the body is taken literally
};

HeredocDelimiter heredoc_delimiter(std::string_view text);

// Removes the backslash escapes of unquoted text (and line continuations).
std::string unescape_unquoted(std::string_view text);

// Removes the backslash escapes that are special inside double quotes.
std::string unescape_double_quoted(std::string_view text);

// Whether unquoted text holds a blank (space, tab or line feed) that no backslash escapes: the
// shell ends a word there, so such text cannot be one word.
bool has_unescaped_blank(std::string_view text);

// Whether the text is blanks, "-" and blanks: a lone "-" word that the grammar leaves out of
// its tree when a redirect with a descriptor or a here-document follows it.
bool is_lone_dash(std::string_view text);

// Whether the text between two words of a command is only blanks and line continuations, as
// the shell needs to read them as two words (an empty text joins them into one).
bool is_word_separator(std::string_view text);

}  // namespace kestrove_core::shell::words
