// qel reg get/set/delete/list: values and keys of the registry store under HKEY_LOCAL_MACHINE.
#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <qelutils/syscalls.h>
#include <qelutils/win32.h>

#include "command.h"
#include "errors.h"
#include "output.h"

namespace qel::tool {
namespace {

using namespace win32;

// Reads, writes, deletes and lists registry values and keys, with one argument struct that serves
// four subcommands. Keys are opened through the Key class, which strips an optional root name and
// closes the handle at scope end; store failures pass through check and become exceptions that
// name the key or value. Get and list share queryValue, which fetches the bytes, and dataOf, which
// turns them into JSON by type. Set converts its text to bytes first and returns 2 for text it
// cannot convert.
struct RegArgs {
  std::string key;
  std::string name;
  std::string value;
  bool dword = false;
  bool binary = false;
  bool json = false;
};

// The store's own text for a status, without its CR LF.
std::string statusText(LSTATUS status) {
  if (static_cast<std::uint32_t>(status) == kQelBrokerFailure) {
    return "the privileged broker could not be reached for this change";
  }
  char buffer[256] = {};
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(status), 0, buffer, sizeof buffer, nullptr);
  // When the system has no text for the status, its number stands in: a status of 5 without a
  // message would give "error 5".
  std::string text = length > 0 ? std::string(buffer, length)
                                : "error " + std::to_string(static_cast<DWORD>(status));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // The full stop can be seen only once the line end is gone, so this step comes after the loop:
  // "Access is denied.\r\n" becomes "Access is denied".
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// Callers go on only after success. One that expects another status as part of its normal course,
// such as ERROR_MORE_DATA or ERROR_NO_MORE_ITEMS, must test for it before it calls this.
void check(LSTATUS status, const std::string& what) {
  if (status != ERROR_SUCCESS) throw fileError(what, statusText(status));
}

// KEY as the store takes it: "HKEY_LOCAL_MACHINE\" or "HKLM\" in front is allowed and dropped.
std::string subKeyOf(const std::string& key) {
  for (const char* root : {"HKEY_LOCAL_MACHINE", "HKLM"}) {
    const std::size_t n = std::strlen(root);
    bool same = key.size() >= n;
    for (std::size_t i = 0; same && i < n; ++i) {
      // The root names in the table are in capitals, so only the key's character is converted. The
      // cast is needed because toupper is undefined for negative values other than EOF.
      same = std::toupper(static_cast<unsigned char>(key[i])) == root[i];
    }
    // The root must be a whole path component: "hklm\Software" gives "Software" and "HKLM" alone
    // gives an empty sub-key, but "HKLMX\A" is returned unchanged.
    if (same && (key.size() == n || key[n] == '\\')) {
      return key.substr(key.size() == n ? n : n + 1);
    }
  }
  return key;
}

// The store's root folder, for saying so when it is missing: QEL_REGISTRY_ROOT, else the
// default the library uses.
std::string storeRoot() {
  const char* set = std::getenv("QEL_REGISTRY_ROOT");
  return set != nullptr && *set != '\0' ? set : "/var/lib/qelutils/registry";
}

// Why a key was not found when it is the store itself that is missing: which folder, and the
// first folder on the way to it that does not exist (or the file in its place). Empty when the
// store is there.
std::string missingStore() {
  namespace fs = std::filesystem;
  const fs::path root = storeRoot();
  std::error_code error;
  if (fs::is_directory(root, error)) return {};
  if (fs::exists(root, error)) return "the registry store " + root.string() + " is not a folder";
  fs::path first = root;
  fs::path up = root.parent_path();
  for (; !up.empty() && up != first && !fs::exists(up, error); up = up.parent_path()) first = up;
  std::string reason = "the registry store's folder " + root.string() + " is missing";
  if (!up.empty() && fs::exists(up, error) && !fs::is_directory(up, error)) {
    return reason + " (" + up.string() + " is not a folder)";
  }
  if (first != root) reason += " (" + first.string() + " does not exist)";
  return reason + "; root makes it on its first write";
}

// An open key, closed when it goes. Opened through the facade, so that a user who may not
// write the store gets a key for writing from the broker; values are then read and written
// on the handle directly.
class Key {
 public:
  Key(const std::string& key, REGSAM access, bool create) {
    const std::string sub = subKeyOf(key);
    QelSysCalls* calls = qelutil9();
    const LSTATUS status =
        create ? calls->RegCreateKeyExA(HKEY_LOCAL_MACHINE, sub.c_str(), 0, nullptr, 0, access,
                                        nullptr, &key_, nullptr)
               : calls->RegOpenKeyExA(HKEY_LOCAL_MACHINE, sub.c_str(), 0, access, &key_);
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) {
      if (const std::string missing = missingStore(); !missing.empty()) {
        throw fileError(key, missing);
      }
    }
    check(status, key);
  }
  ~Key() { RegCloseKey(key_); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

const char* typeName(DWORD type) {
  switch (type) {
    case REG_NONE:
      return "REG_NONE";
    case REG_SZ:
      return "REG_SZ";
    case REG_EXPAND_SZ:
      return "REG_EXPAND_SZ";
    case REG_BINARY:
      return "REG_BINARY";
    case REG_DWORD:
      return "REG_DWORD";
    case REG_MULTI_SZ:
      return "REG_MULTI_SZ";
    case REG_QWORD:
      return "REG_QWORD";
    default:
      return "other";
  }
}

std::string hexBytes(const std::string& data) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : data) {
    // Without the cast, a byte of 0x80 or more could be a negative char and index outside the
    // table. The byte 0xAB gives "ab".
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

// A value's data as a record: text for strings, the list for REG_MULTI_SZ, numbers for
// REG_DWORD/REG_QWORD of their size, hexadecimal bytes for the rest.
Json dataOf(DWORD type, std::string data) {
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    // The terminating zero is normally stored with the string, so the text ends at the first one;
    // data without a zero is kept whole.
    const std::size_t end = data.find('\0');
    return end == std::string::npos ? data : data.substr(0, end);
  }
  if (type == REG_MULTI_SZ) {
    Json items = Json::array();
    std::size_t start = 0;
    // For the bytes "a\0b\0\0", start moves from 0 to 2 to 4, giving "a" and "b", and the empty
    // item at 4 ends the list. A last item without its zero is still added before the loop stops.
    while (start < data.size()) {
      const std::size_t end = data.find('\0', start);
      std::string item = data.substr(start, end == std::string::npos ? end : end - start);
      if (item.empty()) break;  // the list's terminating empty string
      items.push_back(std::move(item));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return items;
  }
  // Data whose size does not fit its numeric type falls through to the hexadecimal form, so
  // nothing is read past its end. memcpy is used because the string's buffer need not be aligned
  // for an integer.
  if (type == REG_DWORD && data.size() == 4) {
    std::uint32_t v;
    std::memcpy(&v, data.data(), 4);
    return v;
  }
  if (type == REG_QWORD && data.size() == 8) {
    std::uint64_t v;
    std::memcpy(&v, data.data(), 8);
    return v;
  }
  return hexBytes(data);
}

// The data of a value (the default value for an empty name).
std::string queryValue(HKEY key, const std::string& name, DWORD& type, const std::string& what) {
  std::string data;
  // The first pass offers a buffer of 0 bytes, so a value with data answers ERROR_MORE_DATA and
  // the size it needs. This is a loop and not a pair of calls because the value can grow between
  // two queries.
  for (;;) {
    DWORD size = static_cast<DWORD>(data.size());
    const LSTATUS status = RegQueryValueExA(key, name.c_str(), nullptr, &type,
                                            reinterpret_cast<BYTE*>(data.data()), &size);
    if (status == ERROR_MORE_DATA) {
      data.resize(size);
      continue;
    }
    check(status, what);
    // Cuts the buffer to what the last call returned, which is less than its size if the value
    // shrank in the meantime.
    data.resize(size);
    return data;
  }
}

int runGet(const RegArgs& args, std::ostream& out) {
  const Key key(args.key, KEY_QUERY_VALUE, false);
  DWORD type = 0;
  const std::string what = args.key + (args.name.empty() ? "" : "\\" + args.name);
  const std::string data = queryValue(key.get(), args.name, type, what);
  emit(out, dataOf(type, data), false);
  return 0;
}

// The bytes of "--binary" data: pairs of hexadecimal digits, spaces allowed between bytes.
bool parseHex(const std::string& text, std::string& bytes) {
  std::string digits;
  for (const char c : text) {
    if (c == ' ' || c == ':') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits += c;
  }
  // Separators are gone by now, so only the number of digits counts: "01 2:3" gives the bytes 01
  // and 23, while "012" is refused. Empty text is accepted and gives no bytes. The output is first
  // touched after both checks, so a refusal leaves it as it was.
  if (digits.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  }
  return true;
}

int runSet(const RegArgs& args, std::ostream& /*out*/, std::ostream& err) {
  DWORD type = REG_SZ;
  std::string data;
  if (args.dword) {
    std::int64_t number = -1;
    try {
      number = parseNumber(args.value);
    } catch (const std::exception&) {
    }
    if (number < 0 || number > 0xFFFFFFFF) {
      err << "qel: not a 32-bit number: " << args.value << "\n";
      return 2;
    }
    const auto v = static_cast<std::uint32_t>(number);
    type = REG_DWORD;
    data.assign(reinterpret_cast<const char*>(&v), sizeof v);
  } else if (args.binary) {
    if (!parseHex(args.value, data)) {
      err << "qel: not hexadecimal bytes: " << args.value << "\n";
      return 2;
    }
    type = REG_BINARY;
  } else {
    data = args.value;
    data += '\0';
  }
  const Key key(args.key, KEY_SET_VALUE | KEY_QUERY_VALUE, true);
  const LSTATUS status =
      RegSetValueExA(key.get(), args.name.c_str(), 0, type,
                     reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
  if (status == ERROR_NO_SYSTEM_RESOURCES) {
    throw fileError(args.key + "\\" + args.name,
                    "the key would pass what one key may hold (65536 values, 64 MiB)");
  }
  check(status, args.key + "\\" + args.name);
  return 0;
}

int runDelete(const RegArgs& args) {
  if (args.name.empty()) {
    const LSTATUS status =
        qelutil9()->RegDeleteKeyA(HKEY_LOCAL_MACHINE, subKeyOf(args.key).c_str());
    if (status == ERROR_ACCESS_DENIED) {
      // Say why when it is the sub-keys, not the rights.
      const Key key(args.key, KEY_READ, false);
      char name[256];
      DWORD size = sizeof name;
      // One entry at index 0 is enough to prove that there are sub-keys. If none is found, the
      // original status is reported by the check below; if the key cannot be opened for reading,
      // the constructor's error is reported instead.
      if (RegEnumKeyExA(key.get(), 0, name, &size, nullptr, nullptr, nullptr, nullptr) == 0) {
        throw fileError(args.key, "the key has sub-keys; delete them first");
      }
    }
    check(status, args.key);
    return 0;
  }
  const Key key(args.key, KEY_SET_VALUE, false);
  check(RegDeleteValueA(key.get(), args.name.c_str()), args.key + "\\" + args.name);
  return 0;
}

Json listKey(const std::string& path) {
  const Key key(path, KEY_READ, false);
  Json subkeys = Json::array();
  // A registry key name has at most 255 characters, which leaves one place for the terminator.
  std::vector<char> name(256);
  for (DWORD i = 0;; ++i) {
    // The size is both input and output: the call replaces the capacity with the length of the
    // name, so it must be set again on each turn.
    DWORD size = static_cast<DWORD>(name.size());
    const LSTATUS status =
        RegEnumKeyExA(key.get(), i, name.data(), &size, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    check(status, path);
    subkeys.push_back(std::string(name.data(), size));
  }
  Json values = Json::array();
  // Value names may be far longer than key names, up to 16383 characters on Windows, so the buffer
  // grows before the second loop.
  name.resize(16384 * 4);
  for (DWORD i = 0;; ++i) {
    DWORD size = static_cast<DWORD>(name.size());
    DWORD type = 0;
    const LSTATUS status =
        RegEnumValueA(key.get(), i, name.data(), &size, nullptr, &type, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    check(status, path);
    const std::string valueName(name.data(), size);
    // Read by name: a value written meanwhile is shown whole, one removed meanwhile is skipped.
    DWORD queried = 0;
    std::string data;
    try {
      data = queryValue(key.get(), valueName, queried, path);
    } catch (const ToolError&) {
      continue;
    }
    // Type and data come from the same query, so they agree even if the value was rewritten after
    // it was enumerated.
    values.push_back(
        Json{{"name", valueName}, {"type", typeName(queried)}, {"data", dataOf(queried, data)}});
  }
  return Json{{"key", path}, {"subkeys", subkeys}, {"values", values}};
}

int runList(const RegArgs& args, std::ostream& out, std::ostream& err) {
  if (!args.json) {
    Json record = listKey(args.key);
    for (const char* list : {"subkeys", "values"}) {
      if (record[list].empty()) record.erase(list);
    }
    emit(out, record, false);
    return 0;
  }
  // JSON stays JSON on failure: an error record, and the reason on standard error too.
  try {
    emit(out, listKey(args.key), true);
    return 0;
  } catch (const ToolError& e) {
    emit(out, Json{{"key", args.key}, {"error", e.what()}}, true);
    err << errorLine(e.what());
    return 1;
  }
}

// Initialisers in one source file run in order of declaration, so the group is registered before
// its subcommands below.
const bool group = registerGroup("reg", "Read and change the registry store");

// The option keeps a reference to args.key, so the struct must outlive parsing; each caller
// ensures this by capturing its shared pointer in the action it returns.
void addKey(CLI::App& app, RegArgs& args) {
  app.add_option("KEY", args.key, "key under HKEY_LOCAL_MACHINE, e.g. SOFTWARE\\Vendor\\Product")
      ->required();
}

const bool registeredGet = registerCommand(
    {"reg get", "Print the data of a value (the key's default value without NAME)",
     [](CLI::App& app) -> Action {
       auto args = std::make_shared<RegArgs>();
       addKey(app, *args);
       app.add_option("NAME", args->name, "value name");
       return [args](std::ostream& out, std::ostream&) { return runGet(*args, out); };
     }});

const bool registeredSet = registerCommand(
    {"reg set", "Write a value (a string unless told otherwise), creating the key if missing",
     [](CLI::App& app) -> Action {
       auto args = std::make_shared<RegArgs>();
       // Positional arguments are filled in the order they are added, so KEY, NAME and VALUE must
       // stay in this sequence.
       addKey(app, *args);
       app.add_option("NAME", args->name, "value name (\"\" for the default value)")->required();
       app.add_option("VALUE", args->value, "the data: text, a number, or hexadecimal bytes")
           ->required();
       auto* dword = app.add_flag("--dword", args->dword, "VALUE is a 32-bit number (REG_DWORD)");
       // The parser rejects both flags together, so the order of the branches in runSet never has
       // to decide between them.
       app.add_flag("--binary", args->binary, "VALUE is hexadecimal bytes (REG_BINARY)")
           ->excludes(dword);
       return [args](std::ostream& out, std::ostream& err) { return runSet(*args, out, err); };
     }});

const bool registeredDelete = registerCommand(
    {"reg delete", "Delete a value, or the key itself (without sub-keys) without NAME",
     [](CLI::App& app) -> Action {
       auto args = std::make_shared<RegArgs>();
       addKey(app, *args);
       app.add_option("NAME", args->name, "value name");
       return [args](std::ostream&, std::ostream&) { return runDelete(*args); };
     }});

const bool registeredList = registerCommand(
    {"reg list", "List a key's sub-keys and values with their types and data",
     [](CLI::App& app) -> Action {
       auto args = std::make_shared<RegArgs>();
       addKey(app, *args);
       app.add_flag("--json", args->json, "JSON output");
       // Unlike the other actions here, this one needs both streams for results: on failure with
       // --json, the record goes to out and the reason to err.
       return [args](std::ostream& out, std::ostream& err) { return runList(*args, out, err); };
     }});

}  // namespace
}  // namespace qel::tool
