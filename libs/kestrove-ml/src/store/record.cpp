// The licence record MODEL-LICENSES.md: a Markdown table that people read and the store's
// index of installed models.

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/text/trim.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_ml/store.hpp"

namespace kestrove_ml::store {

using error::ModelError;

namespace {

constexpr std::string_view kPreamble =
    "# Model licences\n"
    "\n"
    "Installed by `kestrove model fetch` or `kestrove model import`.\n"
    "\n";
constexpr std::string_view kHead =
    "| Name | Role | Source | Revision | SHA-256 | Licence | Origin |";
constexpr std::string_view kSeparator = "|---|---|---|---|---|---|---|";
constexpr std::size_t kCells = 7;

// A cell holds any text: the characters that would end the cell or the row are escaped.
std::string escape_cell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '|':
        out += "\\|";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// The cells of a row between its unescaped "|", each without white space at its ends and
// unescaped. The text before the first "|" and an empty rest after the last are not cells.
std::vector<std::string> split_row(std::string_view line) {
  std::vector<std::string> cells;
  std::string raw;
  bool first = true;
  auto finish = [&] {
    if (!first) cells.emplace_back(kestrove_core::text::trim(raw));
    first = false;
    raw.clear();
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '|') {
      finish();
    } else if (c == '\\' && i + 1 < line.size()) {
      // Escapes are kept as written here and decoded after trimming, so an escaped line
      // break at a cell's end survives the trim.
      raw.push_back(c);
      raw.push_back(line[++i]);
    } else {
      raw.push_back(c);
    }
  }
  if (!kestrove_core::text::trim(raw).empty()) finish();
  for (std::string& cell : cells) {
    std::string decoded;
    decoded.reserve(cell.size());
    for (std::size_t i = 0; i < cell.size(); ++i) {
      if (cell[i] != '\\' || i + 1 == cell.size()) {
        decoded.push_back(cell[i]);
        continue;
      }
      char next = cell[++i];
      switch (next) {
        case 'n':
          decoded.push_back('\n');
          break;
        case 'r':
          decoded.push_back('\r');
          break;
        case '\\':
        case '|':
          decoded.push_back(next);
          break;
        default:  // not one of ours: kept as written
          decoded.push_back('\\');
          decoded.push_back(next);
      }
    }
    cell = std::move(decoded);
  }
  return cells;
}

}  // namespace

std::vector<InstalledModel> parse_licences(std::string_view text,
                                           const std::filesystem::path& models_dir) {
  std::vector<InstalledModel> models;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with('|') || line == kHead || line == kSeparator) continue;
    std::vector<std::string> cells = split_row(line);
    if (cells.size() < kCells || cells[0].empty()) continue;
    InstalledFile file;
    const bool tokenizer = cells[1] == "tokenizer";
    file.role = tokenizer ? "tokenizer" : "model";
    file.name = tokenizer ? "tokenizer.json" : "model.onnx";
    file.path = models_dir / cells[0] / file.name;
    file.sha256 = cells[4];
    auto known = std::find_if(models.begin(), models.end(),
                              [&](const InstalledModel& m) { return m.name == cells[0]; });
    if (known != models.end()) {
      known->files.push_back(std::move(file));
      continue;
    }
    models.push_back(InstalledModel{cells[0], cells[2], cells[3], cells[5], cells[6], {}});
    models.back().files.push_back(std::move(file));
  }
  return models;
}

std::string format_licences(const std::vector<InstalledModel>& models) {
  std::string out(kPreamble);
  out += kHead;
  out += '\n';
  out += kSeparator;
  out += '\n';
  for (const InstalledModel& m : models) {
    for (const InstalledFile& f : m.files) {
      out += fmt::format("| {} | {} | {} | {} | {} | {} | {} |\n", escape_cell(m.name),
                         escape_cell(f.role), escape_cell(m.source), escape_cell(m.revision),
                         escape_cell(f.sha256), escape_cell(m.licence), escape_cell(m.origin));
    }
  }
  return out;
}

tl::expected<std::vector<InstalledModel>, ModelError> read_licences(
    const std::filesystem::path& models_dir) {
  std::filesystem::path record = models_dir / kLicenceRecord;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(record, ec)) return std::vector<InstalledModel>{};
  auto text = kestrove_core::paths::read_regular_file(record.string());
  if (!text) return tl::unexpected(ModelError::io(text.error().value()));
  if (!kestrove_core::text::is_utf8(*text)) {
    return tl::unexpected(ModelError::io_text("stream did not contain valid UTF-8"));
  }
  return parse_licences(*text, models_dir);
}

tl::expected<void, ModelError> write_licences(const std::filesystem::path& models_dir,
                                              const InstalledModel& model) {
  // Rows of other models that could not be read would be lost by a rewrite: stop instead.
  auto models = read_licences(models_dir);
  if (!models) return tl::unexpected(models.error());
  std::erase_if(*models, [&](const InstalledModel& m) { return m.name == model.name; });
  models->push_back(model);
  std::stable_sort(
      models->begin(), models->end(),
      [](const InstalledModel& a, const InstalledModel& b) { return a.name < b.name; });
  auto written = kestrove_core::paths::replace_file((models_dir / kLicenceRecord).string(),
                                                    format_licences(*models));
  if (!written) return tl::unexpected(ModelError::io(written.error().value()));
  return {};
}

}  // namespace kestrove_ml::store
