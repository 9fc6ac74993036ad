// How the tool words a failure: "qel: FILE: reason", with the library's full text on --verbose.
#pragma once

#include <stdexcept>
#include <string>

namespace qel::tool {

// A failure already worded for the user ("FILE: reason" or "reason"), printed after "qel: ".
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether errors show the library's whole text (code, line and all); set from --verbose.
bool verboseErrors();
// Sets what verboseErrors() returns, once per run of the tool.
void setVerboseErrors(bool verbose);

// The reason a user reads for `e`: the library's text without its "(0x..)<..> - " prefix, the
// system text's CR LF and "[Win32] " (the whole text when verbose), and a leading "`file`: ".
std::string reasonOf(const std::exception& e, const std::string& file = {});

// "file: reason" for `e`, as a ToolError.
ToolError fileError(const std::string& file, const std::exception& e);

// "file: reason" for a reason of our own.
ToolError fileError(const std::string& file, const std::string& reason);

// The line "qel: TEXT" for standard error, with the control bytes of TEXT (a file name's ESC or
// line break) shown as \xHH, so that nothing from outside acts on the terminal.
std::string errorLine(const std::string& text);

}  // namespace qel::tool
