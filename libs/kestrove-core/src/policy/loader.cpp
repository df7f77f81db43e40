/*
 * Turns the policy files on disk into one merged policy. Paths names the files, read_sources reads
 * those that exist in layer order with the built-in text first, and load_sources checks that
 * order, parses each layer and hands the results to merge_owned. A missing file is skipped, while
 * one that exists and cannot be read stops the load, except in the remote layer, which counts only
 * when the signed configuration beside it carries the same text. A project file also gets a mark
 * telling whether its content was approved.
 */
#include "kestrove_core/policy/loader.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "kestrove_core/json/read.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/policy/trust.hpp"
#include "kestrove_core/signed.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "policy/compiled_default.hpp"
#include "policy/merge_owned.hpp"

namespace kestrove_core::policy::loader {

// rules/default.yaml, compiled in.
extern const std::string_view kDefaultPolicyYaml;

namespace {

// Adds a slash only where one is missing and changes nothing else: `/h/` keeps its single slash,
// and an empty `dir` leaves a relative name.
std::string join(const std::string& dir, std::string_view name) {
  if (dir.empty() || dir.ends_with('/')) return dir + std::string(name);
  return dir + "/" + std::string(name);
}

PolicyError read_error(const std::string& path, std::string_view reason) {
  return PolicyError::make(PolicyErrorKind::Read, paths::display(path),
                           fmt::format("cannot read policy file: {}", reason));
}

// The reason a file named from outside could not be read. The reader refuses anything but a
// regular file without opening it for long; say what it was.
std::string read_failure(const std::string& path, std::error_code ec) {
  if (ec == std::errc::file_too_large) return "larger than 4 MiB, the most a policy file may hold";
  struct stat st {};
  // The read has already failed here; stat only serves to word the reason better, and if it fails
  // too the plain error text is used.
  if (ec == std::errc::invalid_argument && ::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory).message();
    if (!S_ISREG(st.st_mode)) return "not a regular file";
  }
  return ec.message();
}

// Whether the signed remote configuration applied in `folder` carries `rules` as its rules.
bool vouched_for(const std::string& folder, std::string_view rules) {
  auto applied = signed_::read_stored(folder, "remote-config.json", signed_::issued_order);
  if (!applied) return false;
  auto doc = json::parse_strict(applied->document);
  if (!doc || !doc->is_object()) return false;
  auto it = doc->find("rules_yaml");
  // The comparison is byte for byte, so rules that differ from the signed ones in a comment alone
  // are not vouched for.
  return it != doc->end() && it->is_string() && it->get<std::string>() == rules;
}

// Appends the file at `path` (when it exists) as `layer`.
tl::expected<void, PolicyError> add_file(std::vector<Source>& list,
                                         const std::optional<std::string>& path, Layer layer) {
  if (!path) return {};
  auto source = layer == Layer::Remote ? Source::read_remote(*path) : Source::read(*path, layer);
  if (!source) return tl::unexpected(std::move(source.error()));
  // An empty optional is a file that does not exist, which leaves the layer out without an error.
  if (*source) list.push_back(std::move(**source));
  return {};
}

}  // namespace

Paths Paths::make(const std::optional<std::string>& home,
                  const std::optional<std::string>& working_dir) {
  Paths p;
  // Without a home there is no trust store either, so no project file can count as approved.
  if (home) {
    p.remote = join(*home, ".config/tessiva/kestrove/remote-rules.yaml");
    p.user = join(*home, ".config/tessiva/kestrove/policy.yaml");
    p.trust_store = join(*home, std::string(trust::kStoreFile));
  }
  if (working_dir) p.project = join(*working_dir, ".kestrove.yaml");
  return p;
}

Paths Paths::from_env() {
  std::optional<std::string> home;
  // An empty HOME counts as none. Passed on, it would make `join` give a relative name, and the
  // user's policy would be looked up in the working folder.
  if (const char* h = std::getenv("HOME"); h && *h) home = h;
  std::optional<std::string> cwd;
  std::string buf(4096, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) {
      cwd = std::string(buf.c_str());
      break;
    }
    // Only a buffer that is too small is worth another try. The size doubles from 4096 bytes up to
    // a last attempt with 2 MiB; after that, or on any other error, there is no project path.
    if (errno != ERANGE || buf.size() > (1u << 20)) break;
    buf.resize(buf.size() * 2);
  }
  return make(home, cwd);
}

Source Source::embedded() { return make(Layer::Embedded, kEmbeddedName, kDefaultPolicyYaml); }

tl::expected<std::optional<Source>, PolicyError> Source::read(const std::string& path,
                                                              Layer layer) {
  auto content = paths::read_regular_file(path, paths::kSettingsMaxBytes);
  if (!content) {
    // Absence is a result and not an error, because the callers differ: add_file skips the layer,
    // validate_path reports it.
    if (content.error() == std::errc::no_such_file_or_directory) return std::nullopt;
    return tl::unexpected(read_error(path, read_failure(path, content.error())));
  }
  if (!text::is_utf8(*content)) {
    return tl::unexpected(read_error(path, "stream did not contain valid UTF-8"));
  }
  return Source{paths::display(path), std::move(*content), layer};
}

tl::expected<std::optional<Source>, PolicyError> Source::read_remote(const std::string& path) {
  if (!signed_::is_configured_env()) return std::nullopt;
  // Only the rules a verified remote configuration carries are used, so a file there that
  // cannot be read as rules (a folder, a FIFO, text that is not UTF-8, too large) cannot be
  // them: it is ignored like any other unvouched file, never an error that stops the policy.
  auto source = read(path, Layer::Remote);
  if (!source || !*source) return std::nullopt;
  auto slash = path.find_last_of('/');
  // The slash stays on the folder, so that a file directly under the root gives `/` and not an
  // empty name.
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  if (!vouched_for(folder, (*source)->text)) return std::nullopt;
  return source;
}

tl::expected<Policy, PolicyError> load_sources(std::span<const Source> sources) {
  std::vector<ParsedSource> parsed;
  parsed.reserve(sources.size());
  std::optional<Layer> previous;
  for (const Source& source : sources) {
    // The first layer must be the embedded one, and each later one must rank strictly higher.
    // Layers may be left out, as in embedded then project, but none may come twice.
    bool in_order = previous ? source.layer > *previous : source.layer == Layer::Embedded;
    if (!in_order) {
      std::string after = previous ? fmt::format("`{}`", name(*previous)) : "nothing";
      return tl::unexpected(PolicyError::make(
          PolicyErrorKind::Validation, source.name,
          fmt::format("policy layers must be loaded in embedded, user, project order; got `{}` "
                      "after {}",
                      name(source.layer), after)));
    }
    // The built-in policy passed the same reading and checks when the program was built.
    std::optional<schema::PolicyFile> compiled;
    // Name and text must both be the built-in ones. A copy of the default file given by path has
    // another name, so it is parsed, and its rules carry that path as their source.
    if (source.layer == Layer::Embedded && source.name == kEmbeddedName &&
        source.text == kDefaultPolicyYaml) {
      compiled = compiled_default_policy();
    }
    if (compiled) {
      parsed.push_back(ParsedSource{std::move(*compiled), source.name, source.text, source.layer,
                                    source.lowering_approved});
    } else {
      auto one = parse_source(source);
      if (!one) return tl::unexpected(std::move(one.error()));
      parsed.push_back(std::move(*one));
    }
    previous = source.layer;
  }
  return merge_owned(std::move(parsed));
}

tl::expected<std::vector<Source>, PolicyError> read_sources(const Paths& paths) {
  std::vector<Source> list{Source::embedded()};
  // This order is the one load_sources demands. All files are read before any is parsed, so an
  // unreadable project file is reported ahead of a syntax error in the user file.
  for (auto [path, layer] :
       {std::pair{&paths.remote, Layer::Remote}, std::pair{&paths.user, Layer::User},
        std::pair{&paths.project, Layer::Project}}) {
    if (auto added = add_file(list, *path, layer); !added) {
      return tl::unexpected(std::move(added.error()));
    }
  }
  // The project file is added last, so only the last entry can be it; the embedded source keeps
  // the list from being empty. Approval is looked up by path and content together.
  if (Source& last = list.back(); last.layer == Layer::Project) {
    last.lowering_approved =
        paths.trust_store && trust::is_approved(*paths.trust_store, *paths.project, last.text);
  }
  return list;
}

tl::expected<Policy, PolicyError> load(const Paths& paths) {
  auto list = read_sources(paths);
  if (!list) return tl::unexpected(std::move(list.error()));
  return load_sources(*list);
}

tl::expected<Policy, PolicyError> load_embedded() {
  const Source embedded[] = {Source::embedded()};
  return load_sources(embedded);
}

tl::expected<Policy, PolicyError> validate_path(const Paths& paths, const std::string& path,
                                                Layer layer) {
  // Reading the given file first means that its absence is reported even when a lower layer is
  // broken.
  auto given = Source::read(path, layer);
  if (!given) return tl::unexpected(std::move(given.error()));
  if (!*given) return tl::unexpected(read_error(path, "no such file"));

  std::vector<Source> list;
  // The given file stands in for its own layer, above the installed files of the lower layers
  // only. For a user file the list is embedded, remote, then the given file; the installed user
  // and project files play no part.
  if (layer != Layer::Embedded) list.push_back(Source::embedded());
  if (layer == Layer::User || layer == Layer::Project) {
    if (auto added = add_file(list, paths.remote, Layer::Remote); !added) {
      return tl::unexpected(std::move(added.error()));
    }
  }
  if (layer == Layer::Project) {
    if (auto added = add_file(list, paths.user, Layer::User); !added) {
      return tl::unexpected(std::move(added.error()));
    }
  }
  list.push_back(std::move(**given));
  return load_sources(list);
}

}  // namespace kestrove_core::policy::loader
