// Text conversions between the host's UTF-8 and the ANSI code page that plug-ins use,
// always through UTF-16. Nothing here throws; failure gives the empty text.
#pragma once

#include <string>

namespace wa {

// UTF-8 to ANSI (CP_ACP). Characters the code page lacks become '?', never a best-fit
// look-alike, so a path can never turn into the name of some other file.
std::string utf8_to_ansi(const char* utf8);
// ANSI (CP_ACP) to UTF-8, and to UTF-16.
std::string ansi_to_utf8(const char* ansi);
std::wstring ansi_to_wide(const char* ansi);
// True when the UTF-8 text converts to the ANSI code page and back unchanged, so a
// plug-in given the ANSI form opens exactly the file meant.
bool converts_exactly_to_ansi(const char* utf8);

}  // namespace wa
