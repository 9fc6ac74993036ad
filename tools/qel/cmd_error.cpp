// qel error CODE: the text the library gives for a system error code.
#include <CLI/CLI.hpp>
#include <ostream>

#include <qelutils/exception.h>

#include "command.h"
#include "output.h"

namespace qel::tool {
namespace {

// Converts a code from the command line to 32 bits, looks up the library's message for it and
// prints both.
struct ErrorArgs {
  std::string code;
  bool json = false;
};

int runError(const ErrorArgs& args, std::ostream& out, std::ostream& /*err*/) {
  // Kept unsigned, so a code with its top bit set, such as 0x80070005, is printed as 2147942405
  // and not as a negative number.
  const auto code = static_cast<std::uint32_t>(parseNumber(args.code));
  const LastErrorString text(code);
  // Copied into a string so that line ends can be cut from its tail; those inside the message
  // stay.
  std::string message = text.GetErrorMessage();
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  emit(out, Json{{"code", code}, {"text", message}}, args.json);
  return 0;
}

const bool registered = registerCommand(
    {"error", "Show the text of a system error code", [](CLI::App& app) -> Action {
       auto args = std::make_shared<ErrorArgs>();
       app.add_option("CODE", args->code, "error code")->required();
       app.add_flag("--json", args->json, "JSON output");
       return [args](std::ostream& out, std::ostream& err) { return runError(*args, out, err); };
     }});

}  // namespace
}  // namespace qel::tool
