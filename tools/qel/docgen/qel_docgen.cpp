// Writes the manual pages and the bash completion from the programs' own help: the command line
// that qel parses, the usage that qel-broker prints and the broker's commented configuration.
//   qel_docgen qel-man OUT
//   qel_docgen qel-bash-completion OUT
//   qel_docgen broker-man USAGE_FILE CONFIG_FILE OUT
#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <qelutils/version.h>

#include "command.h"

namespace {

using qel::tool::visitCommandLine;

// Text as roff reads it: backslashes and hyphens escaped, no line starting a request.
std::string roff(const std::string& text) {
  std::string out;
  bool lineStart = true;
  for (const char c : text) {
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    lineStart = c == '\n';
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

std::string bold(const std::string& text) { return "\\fB" + roff(text) + "\\fR"; }
std::string italic(const std::string& text) { return "\\fI" + roff(text) + "\\fR"; }

// A help text's lines: plain lines join into paragraphs; indented lines keep their layout.
void paragraphs(std::ostream& out, const std::string& text) {
  std::istringstream in(text);
  bool filled = true;
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    const bool indented = !line.empty() && line[0] == ' ';
    if (line.empty()) {
      if (!filled) out << ".fi\n";
      filled = true;
      out << ".PP\n";
      continue;
    }
    if (indented && filled) {
      out << ".nf\n";
      filled = false;
    } else if (!indented && !filled) {
      out << ".fi\n";
      filled = true;
    }
    out << roff(line) << "\n";
  }
  if (!filled) out << ".fi\n";
}

bool takesValue(const CLI::Option* option) { return option->get_items_expected_max() != 0; }

// The value's name as help shows it: "N" for --tail, "FILE" for -o.
std::string valueName(const CLI::Option* option) {
  std::string type = option->get_option_text();
  if (type.empty()) type = option->get_type_name();
  const auto colon = type.find(':');
  if (colon != std::string::npos) type = type.substr(0, colon);
  return type.empty() ? "VALUE" : type;
}

bool visible(const CLI::Option* option) { return !option->get_group().empty(); }

std::vector<const CLI::App*> subcommandsOf(const CLI::App& app) {
  return app.get_subcommands([](const CLI::App*) { return true; });
}

std::vector<const CLI::Option*> optionsOf(const CLI::App& app, bool positional) {
  std::vector<const CLI::Option*> result;
  for (const CLI::Option* option : app.get_options()) {
    if (visible(option) && option->get_positional() == positional) result.push_back(option);
  }
  return result;
}

// "qel ea3 decode": the words from the tool's name down to `app`.
std::string commandPath(const CLI::App* app) {
  std::string path = app->get_name();
  for (const CLI::App* parent = app->get_parent(); parent != nullptr;
       parent = parent->get_parent()) {
    path = parent->get_name() + " " + path;
  }
  return path;
}

std::string synopsisOf(const CLI::App* app) {
  std::string line = bold(commandPath(app));
  for (const CLI::Option* option : optionsOf(*app, false)) {
    if (option == app->get_help_ptr()) continue;
    std::string item = bold(option->get_name(false, false));
    if (takesValue(option)) item += " " + italic(valueName(option));
    line += option->get_required() ? " " + item : " [" + item + "]";
  }
  for (const CLI::Option* option : optionsOf(*app, true)) {
    std::string item = italic(option->get_name(true, false));
    if (option->get_expected_max() > 1) item += "...";
    line += option->get_required() ? " " + item : " [" + item + "]";
  }
  return line;
}

// The options of `app`; --help only for the tool itself, where it stands for every command's.
void optionList(std::ostream& out, const CLI::App& app) {
  for (const CLI::Option* option : optionsOf(app, true)) {
    out << ".TP\n" << italic(option->get_name(true, false)) << "\n";
    out << roff(option->get_description()) << "\n";
  }
  for (const CLI::Option* option : optionsOf(app, false)) {
    if (option == app.get_help_ptr() && app.get_parent() != nullptr) continue;
    std::string names;
    for (const std::string& name : option->get_snames()) {
      names += (names.empty() ? "" : ", ") + bold("-" + name);
    }
    for (const std::string& name : option->get_lnames()) {
      names += (names.empty() ? "" : ", ") + bold("--" + name);
    }
    if (takesValue(option)) names += " " + italic(valueName(option));
    out << ".TP\n" << names << "\n" << roff(option->get_description()) << "\n";
  }
}

void commandSections(std::ostream& out, const CLI::App* app) {
  const auto subcommands = subcommandsOf(*app);
  if (subcommands.empty()) {
    out << ".SS \"" << roff(commandPath(app)) << "\"\n";
    out << synopsisOf(app) << "\n.PP\n";
    paragraphs(out, app->get_description());
    optionList(out, *app);
    if (!app->get_footer().empty()) {
      out << ".PP\n";
      paragraphs(out, app->get_footer());
    }
    return;
  }
  for (const CLI::App* sub : subcommands) commandSections(out, sub);
}

void writeQelMan(std::ostream& out) {
  visitCommandLine([&out](const CLI::App& app) {
    std::string description = app.get_description();
    const std::string lead = "qel: ";
    if (description.rfind(lead, 0) == 0) description = description.substr(lead.size());
    std::string summary = description;
    for (char& c : summary) {
      if (c == '\n') c = ' ';
    }
    out << ".TH QEL 1 \"\" \"QelUtils " << roff(qelVersion()) << "\" \"User Commands\"\n";
    out << ".SH NAME\nqel \\- " << roff(summary) << "\n";
    out << ".SH SYNOPSIS\n"
        << bold("qel") << " [" << bold("--verbose") << "] " << italic("COMMAND") << " ["
        << italic("OPTIONS") << "] [" << italic("ARGUMENTS") << "]\n.br\n"
        << bold("qel --version") << " [" << bold("--json") << "]\n.br\n"
        << bold("qel") << " [" << italic("COMMAND") << "] " << bold("--help") << "\n";
    out << ".SH DESCRIPTION\n";
    out << bold("qel") << " is the command-line tool of the QelUtils library.\n";
    out << "Every command answers " << bold("--help") << ", and every inspector takes "
        << bold("--json") << " for output that programs read.\n";
    out << ".SH OPTIONS\n";
    optionList(out, app);
    out << ".SH COMMANDS\n";
    for (const CLI::App* sub : subcommandsOf(app)) commandSections(out, sub);
    out << ".SH EXIT STATUS\n"
           ".TP\n0\nsuccess\n"
           ".TP\n1\nthe operation failed; the reason is one line on standard error, "
           "\\(lqqel: FILE: reason\\(rq\n"
           ".TP\n2\na usage error; the usage follows the message\n";
    out << ".SH SEE ALSO\n" << bold("qel-broker") << "(8)\n";
  });
}

// A value names a file when its name or its help says so, as a word of its own ("FILE",
// "HEX|FILE96", "-o: file to write"; not "profile").
bool namesFile(const CLI::Option* option) {
  const std::string text =
      option->get_name(true, true) + " " + valueName(option) + " " + option->get_description();
  std::string word;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ' ';
    if (std::isalpha(static_cast<unsigned char>(c))) {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      continue;
    }
    if (word == "file" || word == "files") return true;
    // Digits end a word only when they follow it directly ("FILE96").
    if (!std::isdigit(static_cast<unsigned char>(c)) || word.empty()) word.clear();
  }
  return false;
}

void completionCases(std::ostream& out, const CLI::App* app, const std::string& path) {
  std::string words;
  for (const CLI::App* sub : subcommandsOf(*app)) {
    words += (words.empty() ? "" : " ") + sub->get_name();
  }
  std::string flags;
  std::string fileValues;
  std::string otherValues;
  for (const CLI::Option* option : optionsOf(*app, false)) {
    std::string names;
    for (const std::string& name : option->get_snames()) names += " -" + name;
    for (const std::string& name : option->get_lnames()) names += " --" + name;
    flags += names;
    if (takesValue(option)) (namesFile(option) ? fileValues : otherValues) += names;
  }
  bool fileArguments = false;
  for (const CLI::Option* option : optionsOf(*app, true)) fileArguments |= namesFile(option);
  out << "    \"" << path << "\")\n";
  out << "      commands=\"" << words << "\"\n";
  out << "      options=\"" << (flags.empty() ? "" : flags.substr(1)) << "\"\n";
  out << "      file_values=\"" << (fileValues.empty() ? "" : fileValues.substr(1)) << "\"\n";
  out << "      other_values=\"" << (otherValues.empty() ? "" : otherValues.substr(1)) << "\"\n";
  out << "      file_arguments=" << (fileArguments ? 1 : 0) << " ;;\n";
  for (const CLI::App* sub : subcommandsOf(*app)) {
    completionCases(out, sub, path.empty() ? sub->get_name() : path + " " + sub->get_name());
  }
}

void writeQelCompletion(std::ostream& out) {
  visitCommandLine([&out](const CLI::App& app) {
    out << "# bash completion for qel, written from the command line qel parses\n"
           "# (commands, their options, and file names where an argument is a file).\n"
           "_qel_command_words() {\n"
           "  local path=$1\n"
           "  case $path in\n";
    completionCases(out, &app, "");
    out << "    *) return 1 ;;\n"
           "  esac\n"
           "}\n"
           "\n"
           "_qel() {\n"
           "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
           "  local commands options file_values other_values file_arguments\n"
           "  local path=\"\" word i\n"
           "  # The command is the words before the cursor that name one, skipping options and\n"
           "  # their values.\n"
           "  _qel_command_words \"\"\n"
           "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
           "    word=${COMP_WORDS[i]}\n"
           "    if [[ \" $file_values $other_values \" == *\" $word \"* ]]; then\n"
           "      ((i++))\n"
           "      continue\n"
           "    fi\n"
           "    [[ $word == -* ]] && continue\n"
           "    if [[ \" $commands \" == *\" $word \"* ]]; then\n"
           "      path=${path:+$path }$word\n"
           "      _qel_command_words \"$path\" || return 0\n"
           "    fi\n"
           "  done\n"
           "  COMPREPLY=()\n"
           "  if [[ \" $file_values \" == *\" $prev \"* ]]; then\n"
           "    compopt -o filenames 2>/dev/null || true\n"
           "    mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
           "    return 0\n"
           "  fi\n"
           "  [[ \" $other_values \" == *\" $prev \"* ]] && return 0\n"
           "  if [[ $cur == -* ]]; then\n"
           "    mapfile -t COMPREPLY < <(compgen -W \"$options\" -- \"$cur\")\n"
           "  elif [ -n \"$commands\" ]; then\n"
           "    mapfile -t COMPREPLY < <(compgen -W \"$commands\" -- \"$cur\")\n"
           "  elif [ \"$file_arguments\" = 1 ]; then\n"
           "    compopt -o filenames 2>/dev/null || true\n"
           "    mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
           "  fi\n"
           "  return 0\n"
           "}\n"
           "complete -F _qel qel\n";
  });
}

std::string readAll(const std::string& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error(file + ": cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The broker's usage ("usage: ..." line, description, then "  --option  text" lines with their
// continuations indented further) as SYNOPSIS, DESCRIPTION and OPTIONS.
void brokerUsage(std::ostream& out, const std::string& usage) {
  std::istringstream in(usage);
  std::string line;
  std::getline(in, line);
  const std::string lead = "usage: qel-broker";
  if (line.rfind(lead, 0) != 0) throw std::runtime_error("the usage does not start with " + lead);
  out << ".SH SYNOPSIS\n" << bold("qel-broker") << roff(line.substr(lead.size())) << "\n";
  out << ".SH DESCRIPTION\n";
  bool options = false;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line.rfind("  -", 0) == 0) {
      if (!options) out << ".SH OPTIONS\n";
      options = true;
      // "  --config FILE   text": the names end at the first run of two spaces.
      const std::string item = line.substr(2);
      const auto gap = item.find("  ");
      out << ".TP\n" << bold(item.substr(0, gap)) << "\n";
      if (gap != std::string::npos) out << roff(trimmed(item.substr(gap))) << "\n";
    } else {
      out << roff(trimmed(line)) << "\n";
    }
  }
}

// The commented configuration: comment paragraphs, each key after its own as "#key = default".
void brokerConfig(std::ostream& out, const std::string& config, const std::string& file) {
  out << ".SH CONFIGURATION FILE\n"
      << roff(file) << " (or the file of " << bold("--config") << "):\n";
  std::istringstream in(config);
  std::string text;
  bool intro = true;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("# ", 0) == 0 || line == "#") {
      text += trimmed(line.substr(1)) + "\n";
    } else if (line.rfind("#", 0) == 0 && line.find('=') != std::string::npos) {
      const std::string entry = line.substr(1);
      const auto equals = entry.find('=');
      intro = false;
      out << ".TP\n"
          << bold(trimmed(entry.substr(0, equals))) << " = "
          << italic(trimmed(entry.substr(equals + 1))) << "\n"
          << roff(text);
      text.clear();
    } else if (trimmed(line).empty()) {
      if (intro && !text.empty()) out << ".PP\n" << roff(text);
      if (intro) text.clear();
    } else {
      throw std::runtime_error(file + ": not a comment or a commented key: " + line);
    }
  }
}

void writeBrokerMan(std::ostream& out, const std::string& usageFile,
                    const std::string& configFile) {
  out << ".TH QEL\\-BROKER 8 \"\" \"QelUtils " << roff(qelVersion())
      << "\" \"System Administration\"\n";
  out << ".SH NAME\nqel\\-broker \\- the privileged handle broker of the QelUtils library\n";
  brokerUsage(out, readAll(usageFile));
  brokerConfig(out, readAll(configFile), "/etc/qel-broker.conf");
  out << ".SH SEE ALSO\n" << bold("qel") << "(1), " << bold("systemd.socket") << "(5)\n";
}

// Writes through a sibling, so a failed run leaves no half page for the build to install.
int writeFile(const std::string& path, const std::function<void(std::ostream&)>& write) {
  const std::string temporary = path + ".tmp";
  try {
    std::ofstream out(temporary);
    write(out);
    out.flush();
    if (!out) {
      std::cerr << "qel_docgen: " << temporary << ": cannot be written\n";
      std::remove(temporary.c_str());
      return 1;
    }
  } catch (...) {
    std::remove(temporary.c_str());
    throw;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::cerr << "qel_docgen: " << path << ": cannot be written\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 2 && args[0] == "qel-man") {
      return writeFile(args[1], writeQelMan);
    }
    if (args.size() == 2 && args[0] == "qel-bash-completion") {
      return writeFile(args[1], writeQelCompletion);
    }
    if (args.size() == 4 && args[0] == "broker-man") {
      return writeFile(args[3], [&](std::ostream& out) { writeBrokerMan(out, args[1], args[2]); });
    }
  } catch (const std::exception& e) {
    std::cerr << "qel_docgen: " << e.what() << "\n";
    return 1;
  }
  std::cerr << "usage: qel_docgen qel-man OUT | qel-bash-completion OUT | "
               "broker-man USAGE CONFIG OUT\n";
  return 2;
}
