// Redaction throughput on about 10 MB of source-like text with a few secrets in it.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "kestrove_core/secrets/secrets.hpp"

namespace {

std::string mixed_text(std::size_t bytes) {
  const std::vector<std::string> lines = {
      "#include \"kestrove_core/secrets/secrets.hpp\"\n",
      "static int parse_header(const char* data, size_t len, struct header* out) {\n",
      "    if (len < sizeof(struct header)) return -EINVAL;  // too short for a header\n",
      "    for (size_t i = 0; i < count; ++i) total += weights[i] * values[i];\n",
      "def load_config(path: str) -> dict:\n    with open(path) as f:\n        return "
      "yaml.safe_load(f)\n",
      "  \"dependencies\": {\"express\": \"^4.18.2\", \"lodash\": \"4.17.21\"},\n",
      "export function formatDate(d: Date): string { return d.toISOString().slice(0, 10); }\n",
      "    let url = format!(\"https://api.example.com/v1/items/{}\", item_id);\n",
      "SELECT id, name, created_at FROM users WHERE email = $1 ORDER BY created_at DESC;\n",
      "    // Retry with exponential back-off; give up after five attempts.\n",
      "sha256: 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\n",
      "    assert_eq!(decode(\"aGVsbG8gd29ybGQ=\"), b\"hello world\");\n",
      "\n",
  };
  const std::vector<std::string> secrets = {
      "AWS_ACCESS_KEY_ID=AKIAIOSFODNN7EXAMPLE\n",
      "token = \"ghp_a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8\"\n",
      "-----BEGIN OPENSSH PRIVATE KEY-----\n",
      "Authorization: Bearer "
      "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_"
      "XgL0n3I9PlFUP0THsR8U\n",
      "STRIPE_KEY=sk_live_4eC39HqLyjWDarjtT1zdp7dc\n",
      "api_key: q7Xz9LkP2mVb4RtY8wNc3HsJ6gFd1AeK5uZo0TiQ\n",
  };
  std::mt19937 rng(42);
  std::string out;
  out.reserve(bytes + 256);
  while (out.size() < bytes) {
    out += lines[rng() % lines.size()];
    if (rng() % 2000 == 0) out += secrets[rng() % secrets.size()];
  }
  return out;
}

void BM_Redact10MB(benchmark::State& state) {
  const std::string text = mixed_text(10 * 1000 * 1000);
  for (auto _ : state) {
    std::string out = kestrove_core::secrets::redact(text);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Redact10MB)->Unit(benchmark::kMillisecond);

void BM_RedactShortCommand(benchmark::State& state) {
  const std::string text =
      "curl -H 'Authorization: Bearer sk-proj-Ab_Cd-Ef0123456789xyz' https://api.example.com/v1/x";
  for (auto _ : state) {
    std::string out = kestrove_core::secrets::redact(text);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RedactShortCommand);

}  // namespace
