// Prints the library's version and the text it gives for each system error code on the command
// line, e.g. `error_text 2 5 32`.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <qelutils/exception.h>
#include <qelutils/version.h>

namespace {

// The message without the CR LF that system texts end in.
std::string trimmed(const char* text) {
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("QelUtils %s\n", qelVersion());
  for (int i = 1; i < argc; ++i) {
    char* end = nullptr;
    const unsigned long code = std::strtoul(argv[i], &end, 0);
    if (end == argv[i] || *end != '\0') {
      std::fprintf(stderr, "error_text: not a number: %s\n", argv[i]);
      return 2;
    }
    const LastErrorString text(static_cast<std::uint32_t>(code));
    std::printf("%lu: %s\n", code, trimmed(text.GetErrorMessage()).c_str());
  }
  return 0;
}
