#pragma once

// What the build found in the source tree; empty texts when it found nothing.
namespace sb::build_revision {

extern const char kModuleVersion[];  // the tag on the built commit, if any
extern const char kRevision[];       // the full commit hash
extern const bool kDirty;            // uncommitted changes at build time

}  // namespace sb::build_revision
