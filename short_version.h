#pragma once

#include <string>
#include <string_view>

namespace sb {

// Joins with "-": the module version (unless empty, "unknown" or "(devel)"),
// then "rev" and the first seven characters of the revision, then "dirty"
// (only after a revision). "devel" when none of them is present.
std::string ComposeShortVersion(std::string_view module_version, std::string_view revision,
                                bool dirty);

// The short version string of this build.
std::string_view ShortVersion();

}  // namespace sb
