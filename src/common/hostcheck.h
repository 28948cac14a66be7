#pragma once
// The host names that the services put into SRT URIs inside pipeline texts (the transmitter's
// control room, the intercom's PCR): only what could change the text's structure or the
// address is refused; every other name is left to the resolver, since sites name hosts
// "regie_1.local" or in their own alphabet. Pure; any thread.
#include <optional>
#include <string_view>

namespace orvane {

// An IPv6 address between square brackets.
bool isBracketedIPv6(std::string_view s);

// The first character of `host` that could change a pipeline text (double quote, backslash,
// blanks, control characters) or the SRT address (the URI delimiters / ? # @, and ':' or
// brackets outside a bracketed IPv6 literal); nothing when there is none.
std::optional<char> hostBadChar(std::string_view host);

// Not empty and without such a character.
bool isUsableHost(std::string_view host);

}  // namespace orvane
