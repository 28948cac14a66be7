#pragma once
// Allow-lists for the host names that the services put into SRT URIs inside pipeline texts, so
// that a configured value can never change the text's structure. Pure; any thread.
#include <string>
#include <string_view>

namespace orvane {

// A DNS host name: dot-separated labels of ASCII letters, digits and inner hyphens (1 to 63
// bytes each, 253 in all; one trailing dot allowed).
bool isHostName(std::string_view s);
// A dotted IPv4 address.
bool isIPv4Literal(const std::string& s);
// An IPv6 address between square brackets.
bool isBracketedIPv6(std::string_view s);
// Any of the three.
bool isHostLiteral(std::string_view s);

}  // namespace orvane
