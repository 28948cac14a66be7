#pragma once
// The version string, fixed at build time (CMake's ORVANE_VERSION, else `git describe`).
namespace orvane::version {
extern const char* const Version;
}
