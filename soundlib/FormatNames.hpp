// The read-only name tables of the supported module formats and outer containers: a long name and
// a file extension for each. The library interface answers from them which extensions it opens
// and describes the container a module came in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "zrk/string/ustring.hpp"

namespace Korvane {

struct FormatNameRow {
  const char* name;
  const char* extension;
};

struct ContainerNameRow {
  ContainerKind kind;
  const char* name;
  const char* extension;
};

// Row 0 is the library's own format; formats sharing an extension sit next to each other.
std::span<const FormatNameRow> ModuleFormatNames();
std::span<const ContainerNameRow> ContainerNames();

// True when the extension (without its dot) is that of a format or a container, ignoring ASCII case.
bool IsExtensionSupported(const char* extension, std::size_t length);
// Format extensions in table order, then container extensions, each run of equal ones listed once.
std::vector<std::string> GetSupportedExtensions();
// The container's extension; empty for no container or an unknown kind.
std::string ContainerTypeToString(ContainerKind kind);
// The long names of the container's rows joined by " / "; empty for no container or an unknown kind.
zrk::ustring ContainerTypeToLongName(ContainerKind kind);

}  // namespace Korvane
