#pragma once
// Outside text (a command, a path, a reason) as a person may safely be shown it. Characters
// that cannot be seen, that move the cursor or that change the direction of the text around
// them would let the text look like something else than it is; they are shown as a visible
// mark instead. A text too long for its place keeps its start and its end, so a dangerous
// tail after a long harmless start is never cut away.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "kestrove_core/text/byte_span.hpp"

namespace kestrove_core::text {

// True for a character that is shown as a mark: controls (C0, DEL, C1), format characters
// (bidi controls and isolates, zero-width characters, tags), line and paragraph separators,
// private use and unassigned code points, and the blank Hangul fillers.
bool is_hidden_char(char32_t c);

// Every hidden character as a mark in angle brackets: the control's short name ("⟨ESC⟩",
// "⟨CR⟩", "⟨LF⟩", "⟨TAB⟩", "⟨NUL⟩", "⟨DEL⟩") or its code point ("⟨U+202E⟩"); a byte that is not
// part of valid UTF-8 as "⟨0xFF⟩". Everything else is kept as it is.
std::string visible(std::string_view text);

// The same, and when `text` has more than `limit` characters: its first and last characters
// (about two thirds of `limit` from the start, the rest from the end) with
// " … N more characters … " between, N counting the characters left out. With `keep`, a part
// that would fall between them is kept too, with a little text on each side, and the start
// and the end get what is left of `limit`; a part too long for its share keeps its own start
// and end. A part that does not lie inside `text` is ignored.
std::string visible(std::string_view text, std::size_t limit,
                    std::optional<ByteSpan> keep = std::nullopt);

// Only the shortening of `visible(text, limit)`, for text whose line ends are its own (a
// label of the app that may also hold outside text): nothing is escaped.
std::string keep_ends(std::string_view text, std::size_t limit);

// The middle mark for `omitted` characters left out: "… 1 more character …",
// "… 2,260 more characters …".
std::string omitted_mark(std::size_t omitted);

}  // namespace kestrove_core::text
