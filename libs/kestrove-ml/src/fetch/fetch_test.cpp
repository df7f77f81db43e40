#include "kestrove_ml/fetch.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kestrove_ml/hash.hpp"
#include "kestrove_ml/testing/loopback_http.hpp"
#include "testing.hpp"

namespace kestrove_ml::fetch {
namespace {

using testing::LoopbackHttp;
using testing::ok_reply;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(HttpUrl, SplitsHostPortAndPath) {
  struct Case {
    const char* url;
    HttpUrl want;
  };
  const Case cases[] = {
      {"http://example.test", {"example.test", 80, "/"}},
      {"http://example.test/", {"example.test", 80, "/"}},
      {"http://example.test/a/b%20c?x=1&y=/z#f", {"example.test", 80, "/a/b%20c?x=1&y=/z#f"}},
      {"http://example.test:8080/m", {"example.test", 8080, "/m"}},
      {"http://example.test:+81", {"example.test", 81, "/"}},
      {"http://example.test:65535/", {"example.test", 65535, "/"}},
  };
  for (const Case& c : cases) {
    auto got = HttpUrl::parse(c.url);
    ASSERT_TRUE(got) << c.url << ": " << got.error().to_string();
    EXPECT_EQ(*got, c.want) << c.url;
  }
}

TEST(HttpUrl, RefusesBadPortsAndOtherSchemes) {
  for (const char* url : {"http://h:70000/",
                          "http://h:65536",
                          "http://h:/",
                          "http://h:-1/",
                          "http://h:+/",
                          "http://h:8a/",
                          "http://h:++8/",
                          "http://h: 80/",
                          "HTTP://h/",
                          "Http://h/",
                          "https:/h",
                          "http://user:pw@host:81/",
                          "http://host:81@127.0.0.1/",
                          "http://:80/",
                          "http://h%2e/",
                          "http://h\\@x/",
                          "http://[::1/",
                          "file:///etc/passwd",
                          "ftp://h/",
                          "",
                          "h/x"}) {
    auto got = HttpUrl::parse(url);
    ASSERT_FALSE(got) << url;
    EXPECT_EQ(got.error().to_string(),
              std::string("unsupported URL `") + url + "` (only http and https)");
    TempDir dir;
    auto fetched = download(url, dir / "out");
    ASSERT_FALSE(fetched) << url;
    EXPECT_EQ(fetched.error().to_string(), got.error().to_string());
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  }
}

TEST(ResponseHead, StatusAndHeaderText) {
  struct Case {
    std::string head;
    std::string want;  // the status, or the error text
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK", "200"},
      {"HTTP/1.0 404", "404"},
      {"HTTP/1.1  +302  Found\r\nLocation: /x", "302"},
      {"HTTP/1.1 200 OK\r\nX-Caf\xc3\xa9: 1", "200"},
      {"HTTP/1.1", "download failed: HTTP status line was missing"},
      {"", "download failed: HTTP status line was missing"},
      {"HTTP/1.1 OK", "download failed: HTTP status line was missing"},
      {"HTTP/1.1 65536 Big", "download failed: HTTP status line was missing"},
      {"HTTP/1.1 -1 Neg", "download failed: HTTP status line was missing"},
      {"\r\nHTTP/1.1 200 OK", "download failed: HTTP status line was missing"},
      {"HTTP/1.1 200 OK\r\nX: \xff", "download failed: HTTP headers were not UTF-8"},
  };
  for (const Case& c : cases) {
    auto got = parse_status(c.head);
    EXPECT_EQ(got ? std::to_string(*got) : got.error().to_string(), c.want) << c.head;
  }
}

TEST(ResponseHead, TerminatorSplitAcrossReadsAndTheBound) {
  // Served one byte per read: the blank line is found across reads, and the bytes after it
  // are the start of the body.
  std::string response = "HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody";
  std::size_t at = 0;
  auto bytewise = [&](char* buf, std::size_t) -> long {
    if (at == response.size()) return 0;
    buf[0] = response[at++];
    return 1;
  };
  auto head = read_head(bytewise);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body_start, "");
  EXPECT_EQ(response.substr(at), "body");

  // An endless head is given up after the bound, without reading on.
  std::size_t served = 0;
  auto endless = [&](char* buf, std::size_t size) -> long {
    std::memset(buf, 'h', size);
    served += size;
    return static_cast<long>(size);
  };
  auto refused = read_head(endless);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "download failed: HTTP response had no header terminator");
  EXPECT_EQ(served, kMaxHeadBytes);
}

// One plain-http download against a server giving `reply`: the file or the error text, and
// the request the server saw.
struct Exchange {
  std::string result;
  std::string request;
};

Exchange exchange(LoopbackHttp::Reply reply, const std::string& path = "/model.onnx",
                  const Limits& limits = {}) {
  LoopbackHttp server([&](const std::string&) { return reply; });
  EXPECT_TRUE(server.ok());
  TempDir dir;
  auto dest = dir / "nested/folder/model.onnx";
  auto fetched = download(server.url(path), dest, limits);
  Exchange out;
  out.result = fetched ? "file:" + read_file(dest) : fetched.error().to_string();
  // The digest answered is that of the bytes written.
  if (fetched) EXPECT_EQ(*fetched, hash::sha256_file(dest).value());
  if (!fetched && limits.max_bytes < 100 && std::filesystem::exists(dest)) {
    EXPECT_LE(std::filesystem::file_size(dest), limits.max_bytes);
  }
  auto requests = server.requests();
  if (!requests.empty()) out.request = requests.front();
  // The URL differs per run; tests compare with a fixed form.
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  for (std::size_t at; (at = out.result.find(base)) != std::string::npos;) {
    out.result.replace(at, base.size(), "URL");
  }
  return out;
}

TEST(PlainHttp, AnswersAndFailures) {
  std::string big(1 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 9));
  struct Case {
    const char* name;
    LoopbackHttp::Reply reply;
    std::string want;
  };
  const Case cases[] = {
      {"body as received", ok_reply("onnx\r\n\r\nbytes"), "file:onnx\r\n\r\nbytes"},
      {"empty body", ok_reply(""), "file:"},
      {"a body far larger than the head bound", ok_reply(big), "file:" + big},
      {"chunked body is not decoded",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
       "file:3\r\nabc\r\n0\r\n\r\n"},
      {"close in mid-body is a failure",
       {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"},
       "download failed: URL/model.onnx ended after 3 of its 100 bytes"},
      {"bytes past the declared length are not kept",
       {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef"},
       "file:abc"},
      {"not found",
       {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
       "download failed: URL/model.onnx returned HTTP 404"},
      {"redirect is not followed",
       {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/elsewhere\r\n\r\n"},
       "download failed: URL/model.onnx returned HTTP 302"},
      {"no terminator",
       {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n"},
       "download failed: HTTP response had no header terminator"},
      {"head past the bound while the server waits",
       {"HTTP/1.1 200 OK\r\nX: " + std::string(kMaxHeadBytes, 'x'), true},
       "download failed: HTTP response had no header terminator"},
      {"no status line", {"HTTP/1.1\r\n\r\nbody"}, "download failed: HTTP status line was missing"},
      {"nothing at all", {""}, "download failed: HTTP response had no header terminator"},
      {"headers not UTF-8",
       {"HTTP/1.1 200 OK\r\nX: \xc0\xaf\r\n\r\nbody"},
       "download failed: HTTP headers were not UTF-8"},
  };
  for (const Case& c : cases) {
    Exchange got = exchange(c.reply);
    EXPECT_EQ(got.result, c.want) << c.name;
    EXPECT_TRUE(got.request.starts_with("GET /model.onnx HTTP/1.1\r\n")) << c.name;
  }
}

TEST(PlainHttp, BoundsAndDeadline) {
  struct Case {
    const char* name;
    LoopbackHttp::Reply reply;
    Limits limits;
    std::string want;
  };
  const Case cases[] = {
      {"a declared length past the bound",
       {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789"},
       {.max_bytes = 5},
       "download failed: URL/model.onnx is larger than 5 bytes"},
      {"a false small length is cut at that length",
       {"HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\n0123456789"},
       {.max_bytes = 5},
       "file:01"},
      {"no length and a body past the bound",
       {"HTTP/1.1 200 OK\r\n\r\n0123456789"},
       {.max_bytes = 5},
       "download failed: URL/model.onnx is larger than 5 bytes"},
      {"exactly the bound", {"HTTP/1.1 200 OK\r\n\r\n01234"}, {.max_bytes = 5}, "file:01234"},
      {"a server that stops sending mid-body",
       {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01", true},
       {.deadline = std::chrono::milliseconds(300)},
       "download failed: URL/model.onnx did not arrive in time"},
      {"a server that never finishes its head",
       {"HTTP/1.1 200 OK\r\n", true},
       {.deadline = std::chrono::milliseconds(300)},
       "download failed: URL/model.onnx did not arrive in time"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exchange(c.reply, "/model.onnx", c.limits).result, c.want) << c.name;
  }
}

TEST(PlainHttp, RequestCarriesPathQueryAndBareHost) {
  Exchange root = exchange(ok_reply("x"), "");
  EXPECT_EQ(root.request.substr(0, root.request.find("\r\nHost")), "GET / HTTP/1.1");

  Exchange query = exchange(ok_reply("x"), "/dl/model.onnx?download=true&rev=a%2Fb");
  EXPECT_EQ(query.request,
            "GET /dl/model.onnx?download=true&rev=a%2Fb HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Connection: close\r\nUser-Agent: kestrove/0.1\r\n\r\n");
}

TEST(PlainHttp, Port8080SendsTheHostAlone) {
  LoopbackHttp server([](const std::string&) { return ok_reply("on 8080"); }, 8080);
  if (!server.ok()) GTEST_SKIP() << "port 8080 is in use on this machine";
  TempDir dir;
  ASSERT_TRUE(download("http://127.0.0.1:8080/m", dir / "m"));
  EXPECT_EQ(read_file(dir / "m"), "on 8080");
  EXPECT_NE(server.requests().at(0).find("\r\nHost: 127.0.0.1\r\n"), std::string::npos);
}

TEST(PlainHttp, UnreachableHostsAndUnwritableDestinations) {
  // A port nobody listens on: the system's text alone.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(probe);
  TempDir dir;
  auto refused =
      download("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/", dir / "f");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "download failed: Connection refused");

  // A file where the parent folder should be.
  LoopbackHttp server([](const std::string&) { return ok_reply("x"); });
  write_file(dir / "blocker", "");
  auto blocked = download(server.url("/x"), dir / "blocker/f");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().to_string(), "I/O error: Not a directory");
}

// A stand-in curl that the limits name: records its arguments one per line and answers as told.
class FakeCurl {
 public:
  explicit FakeCurl(const std::string& script_body) {
    write_file(dir_ / "bin/curl", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" +
                                      (dir_ / "args").string() + "'\n" + script_body);
    ::chmod((dir_ / "bin/curl").c_str(), 0755);
  }
  std::string args() const { return read_file(dir_ / "args"); }
  std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }
  // `limits` with this stand-in as the curl to run.
  Limits with(Limits limits = {}) const {
    limits.curl = (dir_ / "bin/curl").string();
    return limits;
  }

 private:
  TempDir dir_;
};

// The stand-in answers like curl run with our options: the body on standard output, then the
// status line asked for with -w on standard error.
TEST(Https, RunsCurlWithoutThePersonsSettings) {
  FakeCurl curl("env > \"$(dirname \"$0\")/../env\"\nprintf 'fetched'\nprintf '\\n200 ' >&2\n");
  testing::ScopedEnv env;
  env.set("CURL_CA_BUNDLE", "/tmp/planted.pem");
  env.set("HTTPS_PROXY", "http://127.0.0.1:1");
  env.set("LD_PRELOAD", "/tmp/planted.so");
  auto dest = curl / "out/deeper/model.onnx";
  Limits small;
  small.max_bytes = 64;
  auto fetched = download("https://hub.test/a/model.onnx?x=1", dest, curl.with(small));
  ASSERT_TRUE(fetched) << fetched.error().to_string();
  EXPECT_EQ(*fetched, hash::sha256_bytes(std::string_view("fetched")));
  EXPECT_EQ(curl.args(),
            "-q\n-sS\n--proto\n=https\n--max-time\n600\n--max-filesize\n64\n-o\n-\n-w\n"
            "%{stderr}\n%{http_code} %{redirect_url}\nhttps://hub.test/a/model.onnx?x=1\n");
  EXPECT_EQ(read_file(dest), "fetched");
  const std::string seen = read_file(curl / "env");
  EXPECT_EQ(seen.find("CURL_CA_BUNDLE"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("HTTPS_PROXY"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("HOME="), std::string::npos) << seen;
  EXPECT_EQ(seen.find("LD_PRELOAD"), std::string::npos) << seen;
  EXPECT_NE(seen.find("PATH=/usr/bin:/bin:/usr/sbin:/sbin\n"), std::string::npos) << seen;
}

// Without a stand-in named, the system's curl runs: one first on the caller's PATH never does.
TEST(Https, ACurlOnThePathIsNeverRun) {
  TempDir dir;
  write_file(dir / "bin/curl", "#!/bin/sh\ntouch '" + (dir / "ran").string() + "'\n");
  ::chmod((dir / "bin/curl").c_str(), 0755);
  testing::ScopedEnv env;
  env.set("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
  // Nothing listens on port 1: the system's curl (or its absence) fails at once.
  Limits limits;
  limits.deadline = std::chrono::seconds(5);
  auto fetched = download("https://127.0.0.1:1/x", dir / "out", limits);
  EXPECT_FALSE(fetched);
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}

TEST(Https, RedirectsBoundsAndStatus) {
  // The last argument is the address; each answers as the table of the script says.
  FakeCurl curl(
      "for a; do u=$a; done\n"
      "case $u in\n"
      "  https://hub.test/to-http) printf '\\n302 http://hub.test/x' >&2 ;;\n"
      "  https://hub.test/to-other) printf '\\n301 https://evil.test/x' >&2 ;;\n"
      "  https://hub.test/to-user) printf '\\n302 https://hub.test:x@127.0.0.1/x' >&2 ;;\n"
      "  https://hub.test/to-good) printf '\\n302 https://cdn.hub.test/x' >&2 ;;\n"
      "  https://cdn.hub.test/x) printf 'moved'; printf '\\n200 ' >&2 ;;\n"
      "  https://hub.test/loop) printf '\\n302 https://hub.test/loop' >&2 ;;\n"
      "  https://hub.test/big) printf '0123456789'; printf '\\n200 ' >&2 ;;\n"
      "  https://hub.test/missing) printf 'gone'; printf '\\n404 ' >&2 ;;\n"
      "esac\n");
  Limits limits;
  limits.max_bytes = 8;
  limits.check_redirect = [](const Url& u) -> std::optional<std::string> {
    if (u.host.ends_with("hub.test")) return std::nullopt;
    return "host `" + u.host + "` is not allowed";
  };
  struct Case {
    std::string url;
    std::string want;
  };
  const Case cases[] = {
      {"https://hub.test/to-good", "file:moved"},
      {"https://hub.test/to-http",
       "download failed: https://hub.test/to-http redirects to http://hub.test/x, which is not "
       "https"},
      {"https://hub.test/to-other",
       "download failed: https://hub.test/to-other redirects to https://evil.test/x: host "
       "`evil.test` is not allowed"},
      {"https://hub.test/to-user",
       "download failed: https://hub.test/to-user redirects to https://hub.test:x@127.0.0.1/x, "
       "which is not https"},
      {"https://hub.test/loop", "download failed: https://hub.test/loop redirects too often"},
      {"https://hub.test/big", "download failed: https://hub.test/big is larger than 8 bytes"},
      {"https://hub.test/missing", "download failed: https://hub.test/missing returned HTTP 404"},
  };
  for (const Case& c : cases) {
    auto dest = curl / "got";
    auto fetched = download(c.url, dest, curl.with(limits));
    EXPECT_EQ(fetched ? "file:" + read_file(dest) : fetched.error().to_string(), c.want) << c.url;
  }
}

TEST(Https, CurlFailureTextComesThroughUntrimmed) {
  FakeCurl curl("printf 'curl: (6) Could not resolve host\\n\\377\\n000 ' >&2\nexit 6\n");
  auto failed = download("https://hub.test/m", curl / "m", curl.with());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(),
            "download failed: curl failed for https://hub.test/m: curl: (6) Could not resolve "
            "host\n\xef\xbf\xbd");
}

TEST(Https, MissingCurl) {
  TempDir empty;
  Limits limits;
  limits.curl = (empty / "curl").string();
  auto failed = download("https://hub.test/m", empty / "m", limits);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(),
            "download failed: cannot run curl: No such file or directory");
}

// The real curl against a local https server whose throwaway certificate curl is told to
// trust through CURL_CA_BUNDLE.
TEST(Https, RealCurlAgainstLocalServer) {
  if (::access("/usr/bin/openssl", X_OK) != 0 || ::access("/usr/bin/curl", X_OK) != 0) {
    GTEST_SKIP() << "openssl or curl is not installed (scripts/setup installs both)";
  }
  TempDir dir;
  const std::string d = dir.path().string();
  std::string make_cert = "cd '" + d +
                          "' && openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "
                          "/CN=localhost -addext subjectAltName=IP:127.0.0.1 -keyout key.pem "
                          "-out cert.pem >/dev/null 2>&1";
  ASSERT_EQ(std::system(make_cert.c_str()), 0);
  write_file(dir / "www/model.onnx", "served over https");

  // A free port for the server (a short race with other processes is acceptable in a test).
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(probe);
  const std::string port = std::to_string(ntohs(addr.sin_port));

  pid_t server = ::fork();
  if (server == 0) {
    if (::chdir((d + "/www").c_str()) != 0) ::_exit(126);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execlp("openssl", "openssl", "s_server", "-quiet", "-accept", ("127.0.0.1:" + port).c_str(),
             "-cert", (d + "/cert.pem").c_str(), "-key", (d + "/key.pem").c_str(), "-WWW",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(server, 0);
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{server};
  bool listening = false;
  for (int i = 0; i < 200 && !listening; ++i) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    listening = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(s);
    if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(listening);

  const std::string url = "https://127.0.0.1:" + port + "/model.onnx";
  auto fetched = download(url, dir / "got/model.onnx", {.ca_bundle = d + "/cert.pem"});
  ASSERT_TRUE(fetched) << fetched.error().to_string();
  EXPECT_EQ(read_file(dir / "got/model.onnx"), "served over https");

  // Without the trust the same fetch fails with curl's own words; the environment's bundle is
  // not read.
  testing::ScopedEnv env;
  env.set("CURL_CA_BUNDLE", d + "/cert.pem");
  auto untrusted = download(url, dir / "again/model.onnx");
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().to_string().starts_with("download failed: curl failed for " + url +
                                                        ": curl: (60)"))
      << untrusted.error().to_string();
}

}  // namespace
}  // namespace kestrove_ml::fetch
