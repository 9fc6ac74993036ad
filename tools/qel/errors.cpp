#include "errors.h"

#include <new>

#include <qelutils/exception.h>

#include "output.h"

namespace qel::tool {
namespace {

bool verbose = false;

void eraseAll(std::string& text, const std::string& part) {
  // The search resumes at the same position because the erase moves the rest there; `part` must
  // not be empty, or the loop would not end.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at)) {
    text.erase(at, part.size());
  }
}

}  // namespace

bool verboseErrors() { return verbose; }

void setVerboseErrors(bool on) { verbose = on; }

std::string reasonOf(const std::exception& e, const std::string& file) {
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return "out of memory";
  std::string text = e.what();
  const bool ours = dynamic_cast<const QELExceptionImpl*>(&e) != nullptr;
  if (ours && !verbose) {
    // "[prefix](0x<code>)[: <file> : ]<<line>> - <text>": the user needs the text alone.
    if (const auto dash = text.find("> - "); dash != std::string::npos) text.erase(0, dash + 4);
    eraseAll(text, "[Win32] ");
  }
  // Follows the prefix cut, as only a name at the very start matches: for x.ea3, 5 + 2 characters
  // go.
  if (!file.empty() && text.rfind(file + ": ", 0) == 0) text.erase(0, file.size() + 2);
  eraseAll(text, "\r");
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

ToolError fileError(const std::string& file, const std::exception& e) {
  return ToolError(file + ": " + reasonOf(e, file));
}

ToolError fileError(const std::string& file, const std::string& reason) {
  return ToolError(file + ": " + reason);
}

std::string errorLine(const std::string& text) { return "qel: " + terminalText(text) + "\n"; }

}  // namespace qel::tool
