// The library's release.
#include "korvex/version"

namespace korvex {

const char* version_text() noexcept { return KORVEX_VERSION_TEXT; }

}  // namespace korvex
