/*
 * Joins the parts of the version that are known and hands the result out as a view of one string,
 * built once per process.
 */
#include "short_version.h"

#include <vector>

#include "build_revision.h"

namespace sb {

std::string ComposeShortVersion(std::string_view module_version, std::string_view revision,
                                bool dirty) {
  std::vector<std::string_view> parts;
  if (!module_version.empty() && module_version != "unknown" && module_version != "(devel)") {
    parts.push_back(module_version);
  }
  if (!revision.empty()) {
    parts.push_back("rev");
    // substr stops at the end of a shorter revision, so "abc" gives "rev-abc".
    parts.push_back(revision.substr(0, 7));
    if (dirty) parts.push_back("dirty");
  }
  if (parts.empty()) return "devel";
  std::string joined(parts.front());
  for (auto part = parts.begin() + 1; part != parts.end(); ++part) {
    joined += '-';
    joined += *part;
  }
  return joined;
}

std::string_view ShortVersion() {
  // The string is static because the caller gets a view into it; a local one would be gone on
  // return.
  static const std::string version = ComposeShortVersion(
      build_revision::kModuleVersion, build_revision::kRevision, build_revision::kDirty);
  return version;
}

}  // namespace sb
