/*
 * Checks host names for SRT URIs: a bracketed IPv6 literal that inet_pton accepts passes whole,
 * and any other name is scanned byte by byte.
 */
#include "common/hostcheck.h"

#include <arpa/inet.h>

#include <string>

namespace orvane {

namespace {

bool isHostChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Spaces, control bytes and DEL are refused, while bytes above 0x7f pass, so non-ASCII names
  // reach the resolver.
  if (u <= 0x20 || u == 0x7f) return false;
  return std::string_view("\"\\/?#@:[]").find(c) == std::string_view::npos;
}

}  // namespace

bool isBracketedIPv6(std::string_view s) {
  if (s.size() < 3 || s.front() != '[' || s.back() != ']') return false;
  std::string inner(s.substr(1, s.size() - 2));
  in6_addr a{};
  return inet_pton(AF_INET6, inner.c_str(), &a) == 1;
}

std::optional<char> hostBadChar(std::string_view host) {
  if (isBracketedIPv6(host)) return std::nullopt;
  for (char c : host)
    if (!isHostChar(c)) return c;
  return std::nullopt;
}

bool isUsableHost(std::string_view host) { return !host.empty() && !hostBadChar(host); }

}  // namespace orvane
