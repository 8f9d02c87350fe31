// The component's helpers over the host's services: walking a class's services, the
// console message, and opening a path to read through the host's file systems.
#pragma once

#include <functional>

#include "host_sdk.h"

namespace wa {

// Severities of console lines.
enum : int { severity_error = 1, severity_warning = 2, severity_info = 3 };

// Writes one line to the host console (taken at index 0 for this message and released
// after print); dropped when the host has no console (a plug-in host has none: the
// component's lines go from there as codes, line_sink.h). Source: the component file name.
void console_message(int severity, const char* message);

// Calls visit for each service of the class, index 0, 1, ... until the host yields null;
// stops early when visit answers true. Every reference obtained is released.
void for_each_service(const GUID& cls, const std::function<bool(host::service_base*)>& visit);

// Opens path for reading through the host's file systems: the first file system whose
// canonicalize_path answers gives the canonical path, the first whose handles_path answers
// makes the reader. Null when none could open it.
host::reader* open_reader(const char* path);

}  // namespace wa
