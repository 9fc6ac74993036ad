// qel ber FILE: the element tree of a BER file: each element's offset, tag (multi-octet tags
// too, which the library's reader does not take), length form and value (a number for a short
// INTEGER, else the content octets in hexadecimal).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include <qelutils/asn.h>

#include "ber_tree.h"
#include "command.h"
#include "errors.h"
#include "header_output.h"
#include "info_formats.h"
#include "input_file.h"
#include "output.h"

namespace qel::tool {
namespace {

// Walks the BER elements of an input into a nested JSON array, then prints that array as JSON or
// as indented text. Walker keeps a single read position: elements loops over siblings, and next
// reads one element and calls elements again for the content of a constructed one, so each call
// goes on where the last one stopped. A malformed element or an exceeded bound ends the walk
// through fail, and as printing comes after the walk, no partial tree is shown.
struct BerArgs {
  std::string file;
  bool json = false;
};

// Bounds on what one file may make the walk do.
constexpr int kMaxDepth = 32;
constexpr std::size_t kMaxElements = 100000;
// Content octets shown of a long value.
constexpr std::uint32_t kShownOctets = 32;

std::string tagName(unsigned char tag) {
  switch (tag) {
    case 0x00:
      return "end-of-contents";
    case 0x02:
      return "INTEGER";
    case 0x04:
      return "OCTET STRING";
    case 0x05:
      return "NULL";
    case 0x06:
      return "OBJECT IDENTIFIER";
    case 0x30:
      return "SEQUENCE";
    case 0x31:
      return "SET";
    default:
      // Bit 0x20 of the tag octet marks a constructed element: 0xa0 gives "constructed", 0x0c
      // "primitive".
      return (tag & 0x20) != 0 ? "constructed" : "primitive";
  }
}

// The name of a tag whose number follows in further octets: its class and number, written as
// the BER tools write them ("[100]" for a context-specific tag).
std::string longTagName(unsigned char first, std::uint32_t number) {
  const std::string n = std::to_string(number);
  switch (first >> 6) {
    case 0:
      return "UNIVERSAL " + n;
    case 1:
      return "APPLICATION " + n;
    case 2:
      return "[" + n + "]";
    default:
      return "PRIVATE " + n;
  }
}

void appendHex(std::string& text, unsigned char octet) {
  static const char kDigits[] = "0123456789abcdef";
  text += kDigits[octet >> 4];
  text += kDigits[octet & 15];
}

class Walker {
 public:
  Walker(std::span<const std::uint8_t> bytes, std::string file)
      : block_{bytes.data(), clampedSize(bytes)}, it_(block_), ber_(it_), file_(std::move(file)) {}

  // The elements from here to `end` (or, for an indefinite SEQUENCE, to its end-of-contents
  // or the end of the input).
  Json elements(std::uint32_t end, bool indefinite, int depth) {
    Json list = Json::array();
    while (it_.position() < end) {
      if (++count_ > kMaxElements) fail(it_.position(), "more than 100000 elements");
      Json element = next(depth);
      const bool closes = indefinite && element["tag"] == "0x00";
      list.push_back(std::move(element));
      if (closes) break;
    }
    return list;
  }

  Json next(int depth) {
    const std::uint32_t offset = it_.position();
    unsigned char tag = 0;
    unsigned char first = 0;
    std::uint32_t length = 0;
    std::string tagText = "0x";
    std::string name;
    try {
      ber_.readOctet(tag);
      appendHex(tagText, tag);
      if ((tag & 0x1F) == 0x1F) {
        // A tag number of 31 or more follows, seven bits an octet, the last without bit 8.
        std::uint64_t number = 0;
        for (unsigned char octet = 0x80; (octet & 0x80) != 0;) {
          ber_.readOctet(octet);
          appendHex(tagText, octet);
          number = number << 7 | (octet & 0x7F);
          if (number > 0xFFFFFFFFu) fail(offset, "a tag number past 32 bits");
        }
        name = longTagName(tag, static_cast<std::uint32_t>(number));
      } else {
        name = tagName(tag);
      }
      ber_.peekOctet(first).readLength(length);
    } catch (const QELExceptionImpl&) {
      fail(offset, "the input ends inside the element's tag or length");
    }
    Json e{{"offset", offset}, {"tag", tagText}, {"name", name}};
    const bool indefinite = first == 0x80;
    e["lengthForm"] = indefinite ? "indefinite" : first < 0x80 ? "short" : "long";
    if (!indefinite) e["length"] = length;
    const bool constructed = (tag & 0x20) != 0;
    if (indefinite && !constructed) fail(offset, "indefinite length on a primitive element");
    if (!indefinite && length > it_.remaining()) {
      fail(offset, "length " + std::to_string(length) + " runs past the end of the file");
    }
    if (constructed) {
      if (depth >= kMaxDepth) fail(offset, "nested deeper than 32 levels");
      const std::uint32_t end = indefinite ? block_.count : it_.position() + length;
      e["elements"] = elements(end, indefinite, depth + 1);
      if (!indefinite && it_.position() != end) fail(offset, "its elements run past its length");
      return e;
    }
    const unsigned char* content = it_.here();
    if (tag == 0x02 && length >= 1 && length <= 4) {
      std::int32_t value = static_cast<signed char>(content[0]);
      for (std::uint32_t i = 1; i < length; ++i) value = (value << 8) | content[i];
      e["value"] = value;
    } else if (length > 0) {
      e["value"] =
          hexBytes(content, std::min(length, kShownOctets)) + (length > kShownOctets ? " ..." : "");
    }
    it_.advance(length);
    return e;
  }

  [[noreturn]] void fail(std::uint32_t offset, const std::string& reason) {
    throw fileError(file_, "element at offset " + std::to_string(offset) + ": " + reason);
  }

  std::uint32_t size() const { return block_.count; }

 private:
  // The order of these members matters: it_ is built from block_ and ber_ from it_, and members
  // are initialised in the order of their declaration.
  QelAsn::OctetArray block_;
  QelAsn::OctetIter it_;
  QelAsn::OctetReader ber_;
  std::string file_;
  std::size_t count_ = 0;
};

}  // namespace

Json berTree(std::span<const std::uint8_t> bytes, const std::string& name) {
  Walker walker(bytes, name);
  const QELExceptionImpl::SilentMode quiet;
  return walker.elements(walker.size(), false, 0);
}

namespace {

void printTree(std::ostream& out, const Json& list, int depth) {
  for (const Json& e : list) {
    std::ostringstream line;
    line << std::string(2 * depth, ' ') << e["offset"].get<std::uint32_t>() << ": "
         << e["name"].get<std::string>() << " (" << e["tag"].get<std::string>() << ")";
    if (e.contains("length")) {
      line << " length " << e["length"].get<std::uint32_t>() << " ("
           << e["lengthForm"].get<std::string>() << " form)";
    } else {
      line << " indefinite length";
    }
    if (e.contains("value")) {
      line << ": "
           << (e["value"].is_number() ? std::to_string(e["value"].get<std::int32_t>())
                                      : e["value"].get<std::string>());
    }
    out << line.str() << "\n";
    if (e.contains("elements")) printTree(out, e["elements"], depth + 1);
  }
}

}  // namespace

void printBerTree(std::ostream& out, const Json& tree) { printTree(out, tree, 0); }

namespace {

int runBer(const BerArgs& args, std::ostream& out) {
  const InputFile input(args.file, std::cin);
  const Json tree = berTree(input.bytes(), input.name());
  if (args.json) {
    emit(out, Json{{"file", args.file}, {"elements", tree}}, true);
  } else {
    printBerTree(out, tree);
  }
  return 0;
}

const bool registered = registerCommand(
    {"ber", "Show the element tree of a BER file ('-': standard input)",
     [](CLI::App& app) -> Action {
       auto args = std::make_shared<BerArgs>();
       app.add_option("FILE", args->file, "a BER file, or - for standard input")->required();
       app.add_flag("--json", args->json, "JSON output: the elements, nested");
       return [args](std::ostream& out, std::ostream&) { return runBer(*args, out); };
     }});

}  // namespace
}  // namespace qel::tool
