/*
 * Matches lease holders against policy members. glob_matches compares one pattern with one holder
 * value. Member::matches picks that value by its kind, or tests the address range. Who asks its
 * members in turn. kind_word and kind_plural give the policy's words for each kind.
 */
#include "pool/policy.h"

#include <cctype>

namespace tarn {
namespace {

bool same_char(char a, char b, bool ignore_case) {
  if (!ignore_case) return a == b;
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// kVersion, and any value outside the four kinds, falls through to app_version.
const std::string& value_of(const Holder& holder, HolderKind kind) {
  switch (kind) {
    case HolderKind::kLogin:
      return holder.record.login;
    case HolderKind::kComputer:
      return holder.record.computer;
    case HolderKind::kAddress:
      return holder.record.ip;
    case HolderKind::kVersion:
      break;
  }
  return holder.record.app_version;
}

}  // namespace

const char* kind_word(HolderKind kind) {
  switch (kind) {
    case HolderKind::kLogin:
      return "login";
    case HolderKind::kComputer:
      return "computer";
    case HolderKind::kAddress:
      return "address";
    case HolderKind::kVersion:
      break;
  }
  return "version";
}

const char* kind_plural(HolderKind kind) {
  switch (kind) {
    case HolderKind::kLogin:
      return "logins";
    case HolderKind::kComputer:
      return "computers";
    case HolderKind::kAddress:
      return "addresses";
    case HolderKind::kVersion:
      break;
  }
  return "versions";
}

Holder::Holder(const TokenRecord& held) : record(held), address(parse_ip_address(held.ip)) {}

// Each mismatch lets the last "*" swallow one more character. For "a*c" against "abbc", "c" fails
// at t = 1 and t = 2 and matches at t = 3.
bool glob_matches(const std::string& pattern, const std::string& text, bool ignore_case) {
  // The classic walk with one point to come back to: the last "*" seen.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string::npos;
  std::size_t star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_t = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || same_char(pattern[p], text[t], ignore_case))) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Once the text is used up, only stars may remain in the pattern: "ab*" matches "ab", but "ab?"
  // does not.
  return p == pattern.size();
}

bool Member::matches(const Holder& holder) const {
  if (kind == HolderKind::kAddress) return range.contains(holder.address);
  // Case is ignored for every kind except versions.
  return glob_matches(text, value_of(holder, kind), kind != HolderKind::kVersion);
}

bool Who::matches(const Holder& holder) const {
  for (const Member& member : members) {
    if (member.matches(holder)) return true;
  }
  return false;
}

// Unlike matches, skips members of other kinds even when they would match.
bool Who::matches_kind(const Holder& holder, HolderKind kind) const {
  for (const Member& member : members) {
    if (member.kind == kind && member.matches(holder)) return true;
  }
  return false;
}

bool Who::names(HolderKind kind) const {
  for (const Member& member : members) {
    if (member.kind == kind) return true;
  }
  return false;
}

}  // namespace tarn
