#pragma once

// The build identity: constants the build system fixes when it builds the
// library (resources/cmake/BuildIdentity.cmake writes them).

namespace resources {

struct BuildIdentity {
  const char* commit;                    // first seven hex digits of the source revision
  bool dirty;                            // the build tree had uncommitted changes
  bool ci;                               // built by the automated build service
  const char* timestamp;                 // UTC, e.g. "2024-05-01T09:30:12.123456+00:00"
  const char* companion_library_commit;  // first seven hex digits of the revision of qln/
};

const BuildIdentity& GetBuildIdentity();

}  // namespace resources
