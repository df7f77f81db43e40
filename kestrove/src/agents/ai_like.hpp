#pragma once
// Whether a name looks like an AI tool's: shared by the inventory (apps the catalog does not
// know yet) and the whole-computer tracker (process names).

#include <array>
#include <string_view>

namespace kestrove::agents {

// Lower-case fragments that mark a name wherever they occur in it.
inline constexpr std::array<std::string_view, 41> kAiNameFragments = {
    "openai",    "chatgpt",   "claude",     "anthropic",  "grok",         "gemini",      "copilot",
    "cursor",    "codex",     "manus",      "perplexity", "comet",        "atlas",       "llama",
    "ollama",    "lmstudio",  "lm studio",  "windsurf",   "kiro",         "devin",       "agent",
    "assistant", "mistral",   "deepseek",   "qwen",       "chatbox",      "msty",        "opencode",
    "goose",     "aider",     "junie",      "muse",       "replit",       "bolt.new",    "lovable",
    "operator",  "autopilot", "superagent", "openclaw",   "computer use", "computer-use"};

// Words that mark a name only when they stand alone (between characters other than ASCII
// letters and digits).
inline constexpr std::array<std::string_view, 8> kAiShortWords = {"gpt", "llm", "jan", "poe",
                                                                  "bot", "amp", "ai",  "pi"};

// True when the lower-cased text holds a fragment or one of the short words as a word.
bool ai_like(std::string_view text);

}  // namespace kestrove::agents
