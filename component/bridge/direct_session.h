// A decode through the plug-in's direct-reading functions in this process: the session's
// side of a read_ahead.
#pragma once

#include <memory>
#include <string>

#include "decoder_session.h"
#include "extended_read.h"
#include "line_sink.h"

namespace wa {

// Starts a reader for the item (read_ahead::start); null when direct reading gave nothing
// usable, so that the caller plays the item instead. `keep` is held while the reading
// thread runs; `module` is the plug-in's, kept loaded for a thread left to finish.
std::unique_ptr<decoder_session> open_direct_session(extended_read& reader,
                                                     const std::string& utf8_path,
                                                     double known_seconds, HMODULE module,
                                                     std::shared_ptr<void> keep,
                                                     std::shared_ptr<line_sink> lines);

}  // namespace wa
