// tarn::Policy: the administrator's rules of who may use the pool's tokens
// (the pool definition is the vendor's terms; the policy is the customer's):
// reservations for some holders, limits on what some hold at once, and
// allow / deny lists, naming logins, computers, client addresses and
// application versions, directly or through groups. policy_text.h reads it
// from its file; policy_check.h applies it to a grant.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "pool/address_range.h"
#include "pool/token_record.h"

namespace tarn {

// What a name in a policy stands for.
enum class HolderKind { kLogin, kComputer, kAddress, kVersion };
constexpr std::size_t kHolderKinds = 4;

// The policy's word for a kind ("login", ...) and its plural ("logins", ...).
const char* kind_word(HolderKind kind);
const char* kind_plural(HolderKind kind);

// A lease's holder as the rules look at it: the record and its address, read once.
struct Holder {
  explicit Holder(const TokenRecord& record);
  const TokenRecord& record;
  IpAddress address;
};

// One name of a kind: a login, computer or version, where "*" stands for any
// run of characters and "?" for one (logins and computers compare without
// regard to case, as Windows treats them); or an address range.
struct Member {
  HolderKind kind = HolderKind::kLogin;
  std::string text;    // as written
  AddressRange range;  // kAddress only

  bool matches(const Holder& holder) const;
};

// Whom a rule names: the members it lists and those of the groups it names.
struct Who {
  std::vector<Member> members;
  std::string text;  // as written, "group analysts login zoe"

  bool matches(const Holder& holder) const;
  // True when the holder's value of `kind` is among the members of that kind.
  bool matches_kind(const Holder& holder, HolderKind kind) const;
  bool names(HolderKind kind) const;
};

enum class RuleKind {
  kReserve,  // reserve N for WHO
  kMaxFor,   // max N for WHO: all of them together
  kMaxPer,   // max N per login | computer | address: each one
  kAllow,    // allow WHO
  kDeny,     // deny WHO
};

struct PolicyRule {
  RuleKind kind = RuleKind::kDeny;
  int line = 0;       // in the policy's file
  std::string text;   // the line as written, without its comment
  std::size_t count = 0;              // kReserve, kMaxFor, kMaxPer
  HolderKind per = HolderKind::kLogin;  // kMaxPer
  Who who;                            // every kind but kMaxPer

  // Whether the rule counts the leases its `who` names (reserve, max for).
  bool counts_who() const { return kind == RuleKind::kReserve || kind == RuleKind::kMaxFor; }
};

// A named set of members, defined in the policy before the rules that use it.
struct PolicyGroup {
  std::string name;
  int line = 0;
  std::vector<Member> members;
};

struct Policy {
  std::string source;  // the file name it was read from
  std::string text;    // the whole text, as installed
  std::vector<PolicyGroup> groups;
  std::vector<PolicyRule> rules;
};

// Whether `text` matches `pattern` ("*" any run, "?" one character).
bool glob_matches(const std::string& pattern, const std::string& text, bool ignore_case);

}  // namespace tarn
