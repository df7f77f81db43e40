// The launch agent's text: for any program path and home folder that XML can hold at all,
// the written property list parses as XML and gives back both texts unchanged.
#include <QXmlStreamReader>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "KestroveBar/ProtectionService.hpp"

namespace {

// Valid UTF-8 made only of characters XML 1.0 allows (no NUL, no other C0 control but tab,
// line feed and carriage return, no surrogates, no U+FFFE/U+FFFF).
bool xmlCharacters(std::string_view s) {
  QString text = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
  if (text.toUtf8() != QByteArray(s.data(), static_cast<qsizetype>(s.size()))) return false;
  for (char32_t c : text.toStdU32String()) {
    bool ok = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
              (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto cut = input.find('\n');
  std::string binary(input.substr(0, cut));
  std::string home =
      cut == std::string_view::npos ? "/Users/a" : std::string(input.substr(cut + 1));
  // Paths never hold line breaks, and a home folder is absolute.
  if (home.empty() || home[0] != '/' || home.find_first_of("\r\n") != std::string::npos ||
      binary.find('\r') != std::string::npos || !xmlCharacters(binary) || !xmlCharacters(home)) {
    return 0;
  }
  KestroveProtocol::Host host;
  host.env = KestroveProtocol::Env::fixed({{"HOME", home}}, home);
  KestroveBar::ProtectionService service(host);
  const std::string text = service.launchAgentPlist(binary, size % 2 == 0);

  QXmlStreamReader xml(QByteArray::fromStdString(text));
  std::vector<std::string> strings;
  while (!xml.atEnd()) {
    if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"string") {
      strings.push_back(xml.readElementText().toStdString());
    }
  }
  if (xml.hasError() || strings.size() < 5 || strings[1] != binary || strings[4] != home) {
    __builtin_trap();
  }
  return 0;
}
