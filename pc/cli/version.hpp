// Which dosrun this is: the project's version and, when it was built from a git checkout, the
// commit (made at build time by cmake/version.cmake).
#pragma once

#include <string_view>

namespace pc {

// "dosrun 0.1.0 (commit 0123456789ab)"; without the commit when it is not known.
std::string_view version_text();

}  // namespace pc
