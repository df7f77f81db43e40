/*
 * Scans a wrapper's own words for the option that names its working folder. The table row of the
 * program gives that option's spelling, and a later match replaces an earlier one. Words that are
 * not options are passed over, and the scan ends at `--`.
 */
#include "shell/wrapper_folder.hpp"

#include <algorithm>
#include <array>

namespace kestrove_core::shell::unwrap {

namespace {

struct WrapperFolderOption {
  std::string_view program;
  char letter;  // 0: none
  std::string_view name;
};

constexpr std::array<WrapperFolderOption, 9> kWrapperFolderOptions = {{
    {"env", 'C', "chdir"},
    {"sudo", 'D', "chdir"},
    {"unshare", 'w', "wd"},
    {"pnpm", 'C', "dir"},
    {"yarn", 0, "cwd"},
    {"conda", 0, "cwd"},
    {"mamba", 0, "cwd"},
    {"micromamba", 0, "cwd"},
    {"uv", 0, "directory"},
}};

// `--NAME` or an abbreviation of it that getopt still takes for it (two letters or more).
bool names_folder_option(std::string_view written, std::string_view name) {
  return written == name || (written.size() >= 2 && name.starts_with(written));
}

}  // namespace

std::optional<Word> wrapper_folder(std::string_view program, std::span<const Word> own,
                                   const OptionSpec& spec) {
  // Both names share one table row.
  if (program == "uvx") program = "uv";
  const auto row = std::find_if(kWrapperFolderOptions.begin(), kWrapperFolderOptions.end(),
                                [&](const WrapperFolderOption& o) { return o.program == program; });
  if (row == kWrapperFolderOptions.end()) return std::nullopt;
  std::optional<Word> found;
  // The value of the option at `i`: the rest of its word after `at`, else the next word.
  const auto value = [&](std::size_t& i, std::size_t at) -> std::optional<Word> {
    const Word& w = own[i];
    if (at < w.text.size()) {
      Word v = w;
      v.text = w.text.substr(at);
      // `raw` is cut along with `text`, or it would still hold the option letters.
      v.raw = v.text;
      return v;
    }
    if (i + 1 >= own.size()) return std::nullopt;
    // `i` is the caller's loop index, so advancing it keeps the value from being scanned as an
    // option.
    return own[++i];
  };
  for (std::size_t i = 0; i < own.size(); ++i) {
    const std::string_view t = own[i].text;
    if (t == "--") break;
    if (t.size() < 2 || t.front() != '-') continue;
    if (t.starts_with("--")) {
      const std::size_t eq = t.find('=');
      // For `--chdir=/a`, `eq` is 7, so the name is the 5 characters after the dashes.
      const std::string_view name = t.substr(2, eq == std::string_view::npos ? eq : eq - 2);
      if (!names_folder_option(name, row->name)) continue;
      if (auto v = value(i, eq == std::string_view::npos ? t.size() : eq + 1)) found = v;
      continue;
    }
    for (std::size_t k = 1; k < t.size(); ++k) {
      if (row->letter != 0 && t[k] == row->letter) {
        if (auto v = value(i, k + 1)) found = v;
        break;
      }
      if (std::find(spec.short_with_value.begin(), spec.short_with_value.end(), t[k]) !=
          spec.short_with_value.end()) {
        // An option that takes a value ends the bundle. In `-uC` the `C` is the value of `u`; in
        // `-iu` the value is the next word, which is skipped.
        i += k + 1 == t.size() ? 1 : 0;
        break;
      }
    }
  }
  return found;
}

}  // namespace kestrove_core::shell::unwrap
