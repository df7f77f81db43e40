/*
 * Keeps a table of known apps and finds the row a process belongs to by its bundle id, command
 * name or script arguments. match walks the table from the top and returns the first row with a
 * hit, so the order of the rows is part of the result. The JSON functions convert rows on their
 * own and never consult the table.
 */
#include "KestroveProtocol/ProtectAppRow.hpp"

#include <algorithm>

#include "KestroveProtocol/ProtocolJSON.hpp"

namespace KestroveProtocol {

const std::string_view ProtectAppRow::teamIdTodo =
    "TODO after 23 Oct 2026: record TeamIdentifier with codesign -dv; do not guess.";

// The table is built on the first call and kept for the rest of the program, so references to it
// and row pointers from match stay valid.
const std::vector<ProtectAppRow>& ProtectAppRow::catalog() {
  using L = std::vector<std::string>;
  // Fills in what all table rows share: protection on and no team id.
  auto row = [](std::string id, std::string name, L bundles, L cli, L markers) {
    return ProtectAppRow{std::move(id),  std::move(name),    std::move(bundles),
                         std::move(cli), std::move(markers), true,
                         std::nullopt};
  };
  static const std::vector<ProtectAppRow> rows = {
      row("github-copilot-vscode", "GitHub Copilot (VS Code)", L{"com.microsoft.VSCode"}, L{}, L{}),
      row("github-copilot-cli", "GitHub Copilot CLI", L{}, L{"copilot"},
          L{"@github/copilot/npm-loader.js"}),
      row("chatgpt-codex-app", "ChatGPT / Codex app", L{"com.openai.codex", "com.openai.chat"}, L{},
          L{}),
      row("codex-cli", "Codex CLI", L{}, L{"codex"}, L{"@openai/codex/bin/codex.js"}),
      row("claude-desktop", "Claude Desktop", L{"com.anthropic.claudefordesktop"}, L{}, L{}),
      row("claude-code", "Claude Code", L{}, L{"claude"}, L{}),
      row("gemini-cli", "Gemini CLI", L{}, L{"gemini"}, L{"@google/gemini-cli/bundle/gemini.js"}),
      row("windsurf", "Windsurf", L{"com.exafunction.windsurf"}, L{}, L{}),
      row("opencode", "OpenCode", L{"ai.opencode.desktop"}, L{"opencode"}, L{}),
      row("cline", "Cline", L{}, L{"cline"}, L{}),
      row("zed", "Zed", L{"dev.zed.Zed"}, L{"zed"}, L{}),
      row("kiro-ide", "Kiro IDE", L{"dev.kiro.desktop"}, L{"kiro"}, L{}),
      row("kiro-cli", "Kiro CLI", L{"dev.kiro.cli"}, L{"kiro-cli", "q"}, L{}),
      row("aider", "Aider", L{}, L{"aider"}, L{"/bin/aider"}),
      row("continue-cli", "Continue CLI", L{}, L{"cn"}, L{"@continuedev/cli/dist/cn.js"}),
      row("grok-cli", "Grok Build CLI", L{}, L{"grok"}, L{}),
      row("junie", "JetBrains Junie", L{"com.jetbrains.intellij"}, L{"junie"},
          L{"@jetbrains/junie-cli/bin/index.js"}),
      row("roo-code", "Roo Code", L{}, L{}, L{}),
      // The program's id for this app; its "muse-app" is another app (Meta Muse, com.meta.endo).
      row("muse", "Meta Muse Code", L{}, L{"muse"}, L{}),
      row("grok-bot", "Grok Bot", L{"com.anysphere.sand"}, L{}, L{}),
  };
  return rows;
}

// The result points into the catalogue and must not be freed; it is null when no row fits.
const ProtectAppRow* ProtectAppRow::match(std::string_view path,
                                          const std::optional<std::string>& bundleId,
                                          const std::vector<std::string>& argv) {
  // Only "/" separates path parts here, so "C:\node.exe" is compared as a whole and such a process
  // has to be found by bundle id or marker.
  auto slash = path.rfind('/');
  std::string_view command = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The arguments are copied so that backslashes can become slashes. The markers are written with
  // "/", and "C:\x\@google\gemini-cli\bundle\gemini.js" would otherwise miss its marker.
  std::vector<std::string> args = argv;
  for (auto& a : args) std::replace(a.begin(), a.end(), '\\', '/');
  // Entries must be equal in full and in case: "Claude" does not find "claude".
  auto contains = [](const std::vector<std::string>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
  };
  for (const auto& row : catalog()) {
    // The bundle id comes first only within one row. Command "copilot" with bundle "dev.zed.Zed"
    // gives github-copilot-cli, because that row stands before zed.
    if (bundleId && contains(row.bundleIds, *bundleId)) return &row;
    if (contains(row.cliNames, command)) return &row;
    for (const auto& marker : row.scriptMarkers) {
      for (const auto& a : args) {
        // A marker may stand anywhere in an argument, so the folder a package is installed under
        // does not matter.
        if (a.find(marker) != std::string::npos) return &row;
      }
    }
  }
  return nullptr;
}

// Reads the fields in turn and returns at the first error, so a caller sees one problem at a time
// and never a half-filled row. Only team_id may be absent.
Read<ProtectAppRow> ProtectAppRow::fromJson(const Json& value) {
  if (auto ok = requireObject(value, "ProtectAppRow"); !ok) return tl::unexpected(ok.error());
  auto id = readRequired(value, "id", readString);
  if (!id) return tl::unexpected(id.error());
  auto name = readRequired(value, "display_name", readString);
  if (!name) return tl::unexpected(name.error());
  auto bundles = readRequired(value, "bundle_ids", readStringList);
  if (!bundles) return tl::unexpected(bundles.error());
  auto cli = readRequired(value, "cli_names", readStringList);
  if (!cli) return tl::unexpected(cli.error());
  auto markers = readRequired(value, "script_markers", readStringList);
  if (!markers) return tl::unexpected(markers.error());
  auto protect = readRequired(value, "protect", readBool);
  if (!protect) return tl::unexpected(protect.error());
  auto team = readOptional(value, "team_id", readString);
  if (!team) return tl::unexpected(team.error());
  return ProtectAppRow{std::move(*id),      std::move(*name), std::move(*bundles), std::move(*cli),
                       std::move(*markers), *protect,         std::move(*team)};
}

Read<std::vector<ProtectAppRow>> ProtectAppRow::decodeList(std::string_view text) {
  auto doc = ProtocolJSON::parse(text);
  if (!doc) return tl::unexpected(std::move(doc.error()));
  // One refused row refuses the whole list.
  return readList(*doc, ProtectAppRow::fromJson);
}

Json ProtectAppRow::toJson() const {
  Json j = Json::object();
  j["id"] = id;
  j["display_name"] = displayName;
  // Empty lists are written too, because fromJson requires all three list keys.
  j["bundle_ids"] = bundleIds;
  j["cli_names"] = cliNames;
  j["script_markers"] = scriptMarkers;
  j["protect"] = protect;
  // An absent team id leaves the key out instead of writing null.
  if (teamId) j["team_id"] = *teamId;
  return j;
}

}  // namespace KestroveProtocol
