// qel objects: the named objects that processes share, with their kind and holders.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <ostream>

#include <qelutils/objects.h>

#include "command.h"
#include "output.h"

namespace qel::tool {
namespace {

// The length of the UTF-8 sequence at `text[i]`, or 0 when it is not one.
std::size_t utf8Length(const std::string& text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  std::uint32_t point = 0;
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
    point = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    point = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    point = b & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    point = point << 6 | (c & 0x3F);
  }
  const bool overlong = (length == 3 && point < 0x800) || (length == 4 && point < 0x10000);
  if (overlong || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

// A name found in the folder, which anybody may have planted, made safe to show: for JSON,
// bytes that are not UTF-8 become U+FFFD (the JSON writer escapes control characters); for a
// terminal, control characters (C0, DEL, C1) and bytes that are not UTF-8 are written \xNN.
std::string shown(const std::string& name, bool json) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t length = utf8Length(name, i);
    const auto b = static_cast<unsigned char>(name[i]);
    const bool c1 = length == 2 && b == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0;
    const bool control = (length == 1 && (b < 0x20 || b == 0x7F)) || c1;
    if (length == 0 || (control && !json)) {
      const std::size_t count = length == 0 ? 1 : length;
      for (std::size_t k = 0; k < count; ++k) {
        if (json) {
          out += "\xEF\xBF\xBD";
        } else {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\x%02X",
                        static_cast<unsigned char>(name[i + k]));
          out += escaped;
        }
      }
      i += count;
      continue;
    }
    out.append(name, i, length);
    i += length;
  }
  return out;
}

// What kind of folder it is, in words.
std::string folderNote(bool shared) {
  if (shared) return "shared by every user";
  const char* set = std::getenv("QEL_OBJECT_DIR");
  if (set != nullptr && *set != '\0') return "set by QEL_OBJECT_DIR";
  return "this user's own: no shared folder owned by root with mode 1777, so objects are shared "
         "with this user's processes only";
}

int runObjects(bool json, bool clean, std::ostream& out) {
  Json record = Json::object();
  const bool shared = qelObjectFolderShared();
  record["folder"] = shown(qelObjectFolder(), json);
  record["shared"] = shared;
  record["folder_kind"] = folderNote(shared);
  if (clean) record["removed"] = qelCleanObjects();
  const std::vector<QelObjectInfo> found = qelListObjects();
  Json objects = Json::array();
  for (const QelObjectInfo& o : found) {
    objects.push_back(
        Json{{"name", shown(o.name, json)}, {"kind", o.kind}, {"holders", o.holders}});
  }
  record["count"] = objects.size();
  record["objects"] = objects;
  // The reader/writer locks that some of them make up, with their reader counts.
  Json rwlocks = Json::array();
  for (const QelRWLockObjects& l : qelListRWLocks(found)) {
    Json names = Json::array();
    for (const std::string& n : l.objects) names.push_back(shown(n, json));
    rwlocks.push_back(Json{{"name", shown(l.name, json)},
                           {"objects", names},
                           {"readers", l.readersKnown ? Json(l.readers) : Json(nullptr)}});
  }
  record["rwlocks"] = rwlocks;
  emit(out, record, json);
  return 0;
}

const bool registered = registerCommand(
    {"objects",
     "List the named objects in the object folder and the reader/writer locks they make up",
     [](CLI::App& app) -> Action {
       auto json = std::make_shared<bool>(false);
       auto clean = std::make_shared<bool>(false);
       app.add_flag("--json", *json, "JSON output");
       app.add_flag("--clean", *clean,
                    "First remove the objects no process holds and files left by creators that "
                    "died (where allowed)");
       return [json, clean](std::ostream& out, std::ostream&) {
         return runObjects(*json, *clean, out);
       };
     }});

}  // namespace
}  // namespace qel::tool
