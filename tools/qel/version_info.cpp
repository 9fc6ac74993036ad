#include "version_info.h"

#include <ostream>
#include <string>

#include <dlfcn.h>

#include <qelutils/objects.h>
#include <qelutils/probe.h>
#include <qelutils/version.h>

#include "output.h"

#ifndef QEL_TOOL_VERSION
#error "QEL_TOOL_VERSION names the version this tool was built as"
#endif
#ifndef QEL_SONAME
#error "QEL_SONAME names the library the tool was linked with"
#endif
#ifndef QEL_BUILD_TYPE
#error "QEL_BUILD_TYPE names the build's configuration"
#endif

namespace qel::tool {
namespace {

// The file the loader took the library from: the one a user may have to replace or report.
std::string libraryFile() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&qelVersion), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  return info.dli_fname;
}

Json versionRecord() {
  const std::string buildType = QEL_BUILD_TYPE;
  Json library = Json::object();
  library["version"] = qelVersion();
  library["soname"] = QEL_SONAME;
  library["file"] = libraryFile();
  Json platform = Json::object();
  platform["nt_family"] = qelutil(0);
  platform["group_level"] = qelutil(1);
  platform["nt6_or_later"] = qelutil(4);
  platform["object_folder"] = qelObjectFolder();
  Json record = Json::object();
  record["program"] = "qel";
  record["version"] = QEL_TOOL_VERSION;
  record["library"] = library;
  record["build_type"] = buildType.empty() ? "none" : buildType;
  record["platform"] = platform;
  return record;
}

}  // namespace

void writeVersion(std::ostream& out, bool json) {
  Json record = versionRecord();
  if (json) {
    emit(out, record, true);
    return;
  }
  // The first line stays what scripts read (the library's version, as it always was); the rest
  // is for people.
  out << "qel " << qelVersion() << "\n";
  record.erase("program");
  record.erase("version");
  emit(out, record, false);
}

}  // namespace qel::tool
