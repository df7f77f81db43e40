#include "mcp_wrap/diff.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "kestrove_core/paths/components.hpp"

namespace kestrove::mcp_wrap {
namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

enum class Mark : char { kCommon = ' ', kRemoved = '-', kAdded = '+' };
struct Step {
  Mark mark;
  std::uint32_t line;  // index into the old lines (common, removed) or the new lines (added)
};

// Walks back through the LCS table of a[0..m) and b[0..n) from its far corner, exactly as the
// full table would be walked, until either side runs out; returns where it stopped. The table
// is kept as every k-th row and the rows of one block at a time, so memory grows with
// (m/k + k) * n instead of m * n.
std::pair<std::size_t, std::size_t> walk_table(const std::uint32_t* a, std::size_t m,
                                               const std::uint32_t* b, std::size_t n,
                                               std::size_t offset, std::vector<Step>& record) {
  const std::size_t width = n + 1;
  const std::size_t k = std::max<std::size_t>(1, static_cast<std::size_t>(std::sqrt(double(m))));
  auto next_row = [&](std::size_t i, const std::uint32_t* prev, std::uint32_t* row) {
    row[0] = 0;
    for (std::size_t j = 0; j < n; ++j) {
      row[j + 1] = a[i] == b[j] ? prev[j] + 1 : std::max(prev[j + 1], row[j]);
    }
  };
  std::vector<std::uint32_t> checkpoints(((m / k) + 1) * width, 0);
  std::vector<std::uint32_t> rows((k + 1) * width, 0);
  {
    std::vector<std::uint32_t> prev(width, 0), row(width, 0);
    for (std::size_t i = 0; i < m; ++i) {
      next_row(i, prev.data(), row.data());
      std::swap(prev, row);
      if ((i + 1) % k == 0) {
        std::copy(prev.begin(), prev.end(), checkpoints.begin() + ((i + 1) / k) * width);
      }
    }
  }
  std::size_t i = m, j = n;
  std::size_t block = std::size_t(-1);
  while (i > 0 && j > 0) {
    std::size_t start = ((i - 1) / k) * k;  // rows start..i are needed
    if (start != block) {
      block = start;
      std::copy_n(checkpoints.begin() + (start / k) * width, width, rows.begin());
      for (std::size_t r = start; r < std::min(m, start + k); ++r) {
        next_row(r, rows.data() + (r - start) * width, rows.data() + (r - start + 1) * width);
      }
    }
    const std::uint32_t* row = rows.data() + (i - start) * width;
    const std::uint32_t* up = row - width;
    if (a[i - 1] == b[j - 1]) {
      record.push_back({Mark::kCommon, static_cast<std::uint32_t>(offset + i - 1)});
      --i;
      --j;
    } else if (up[j] >= row[j - 1]) {
      record.push_back({Mark::kRemoved, static_cast<std::uint32_t>(offset + i - 1)});
      --i;
    } else {
      record.push_back({Mark::kAdded, static_cast<std::uint32_t>(offset + j - 1)});
      --j;
    }
  }
  return {i, j};
}

// The record of the full-table walk, built without the full table: a common suffix is taken
// line by line as the walk takes it, and the cells past a common prefix of length p equal p
// plus the cells of the problem without it, so only the middle needs a table.
std::vector<Step> lcs_record(const std::vector<std::uint32_t>& a,
                             const std::vector<std::uint32_t>& b) {
  std::vector<Step> record;
  std::size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  std::size_t i = a.size(), j = b.size();
  while (i > 0 && j > 0) {
    if (a[i - 1] == b[j - 1]) {
      record.push_back({Mark::kCommon, static_cast<std::uint32_t>(i - 1)});
      --i;
      --j;
    } else if (std::size_t p = std::min({prefix, i, j}); p == j) {
      // All of b lies in a's prefix: removing from a keeps the longer count.
      record.push_back({Mark::kRemoved, static_cast<std::uint32_t>(i - 1)});
      --i;
    } else if (p == i) {
      record.push_back({Mark::kAdded, static_cast<std::uint32_t>(j - 1)});
      --j;
    } else {
      auto [ri, rj] = walk_table(a.data() + p, i - p, b.data() + p, j - p, p, record);
      i = p + ri;
      j = p + rj;
    }
  }
  for (; i > 0; --i) record.push_back({Mark::kRemoved, static_cast<std::uint32_t>(i - 1)});
  for (; j > 0; --j) record.push_back({Mark::kAdded, static_cast<std::uint32_t>(j - 1)});
  std::reverse(record.begin(), record.end());
  return record;
}

}  // namespace

std::string unified_diff(std::string_view path, std::string_view old_text,
                         std::string_view new_text) {
  using kestrove_core::paths::display;
  const std::string old_decoded = display(old_text);
  const std::string new_decoded = display(new_text);
  const auto old_lines = split_lines(old_decoded);
  const auto new_lines = split_lines(new_decoded);

  // Lines become small numbers so the table compares integers, not texts.
  std::unordered_map<std::string_view, std::uint32_t> ids;
  auto number = [&](const std::vector<std::string_view>& lines) {
    std::vector<std::uint32_t> out;
    out.reserve(lines.size());
    for (std::string_view line : lines) {
      out.push_back(ids.emplace(line, static_cast<std::uint32_t>(ids.size())).first->second);
    }
    return out;
  };
  const auto a = number(old_lines);
  const auto b = number(new_lines);

  std::string shown = display(path);
  std::string out = fmt::format("--- {}\n+++ {}\n@@ -1,{} +1,{} @@\n", shown, shown,
                                old_lines.size(), new_lines.size());
  for (const Step& step : lcs_record(a, b)) {
    out += static_cast<char>(step.mark);
    out += step.mark == Mark::kAdded ? new_lines[step.line] : old_lines[step.line];
    out += '\n';
  }
  return out;
}

}  // namespace kestrove::mcp_wrap
