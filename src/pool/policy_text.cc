/*
 * Turns policy text into a Policy line by line. parse_policy drops a byte order mark, carriage
 * returns and comments, then hands each non-empty line to one Reader, which appends groups and
 * rules to a scratch Policy. A group is resolved when it is named, by copying its members into the
 * rule or group that names it. A group must therefore be defined above its use, and a later line
 * that adds to it does not reach rules already read. The first fault stops parsing and becomes a
 * 'name:line: reason' message.
 */
#include "pool/policy_text.h"

#include <cctype>
#include <cstdint>
#include <limits>
#include <sstream>
#include <vector>

#include "log/printable.h"
#include "pool/small_file.h"

namespace tarn {
namespace {

constexpr const char* kWhoWords = "login, computer, address, version or group";

// Lowers byte by byte through unsigned char, so bytes above 127 reach tolower as values in its
// range; other bytes pass unchanged.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Empty or blank-only text gives an empty string; otherwise the span from the first to the last
// non-blank is kept, so '  max 1 ' gives 'max 1'.
std::string trim(const std::string& text) {
  const char* kBlanks = " \t";
  const std::size_t begin = text.find_first_not_of(kBlanks);
  if (begin == std::string::npos) return std::string();
  return text.substr(begin, text.find_last_not_of(kBlanks) - begin + 1);
}

// The line without its comment: "#" at its start or after a blank.
std::string without_comment(const std::string& line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    // A '#' inside a word, as in 'login ann#2', stays part of the name; only a '#' at the start or
    // after a space or tab begins a comment.
    if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
      return trim(line.substr(0, i));
    }
  }
  return trim(line);
}

// Words separated by blanks or commas.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  // The appended blank flushes the last word. Runs of separators yield no empty words, so 'a,, b'
  // gives 'a' and 'b'.
  for (char c : text + " ") {
    if (c == ' ' || c == '\t' || c == ',') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

// A word that starts a list of names: a kind, or "group(s)" (kind_out unset).
bool who_word(const std::string& word, HolderKind* kind, bool* group) {
  // Accepts singular or plural in any case. A group word leaves *kind untouched, so callers set a
  // default first. version is accepted here, and the 'per' form refuses it itself.
  const std::string w = lower(word);
  *group = w == "group" || w == "groups";
  if (*group) return true;
  for (HolderKind k : {HolderKind::kLogin, HolderKind::kComputer, HolderKind::kAddress,
                       HolderKind::kVersion}) {
    if (w == kind_word(k) || w == kind_plural(k)) {
      *kind = k;
      return true;
    }
  }
  return false;
}

bool group_name_ok(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') {
      return false;
    }
  }
  return true;
}

// Parses one file; `fail` keeps the first fault.
class Reader {
 public:
  // Writes straight into the Policy it is given; parse_policy gives it a scratch Policy, so the
  // caller's copy changes only after every line has been read.
  explicit Reader(Policy* policy) : policy_(policy) {}

  // Reads one line's content (comment and blanks gone); false on a fault.
  bool line(int number, const std::string& content) {
    number_ = number;
    const std::vector<std::string> words = words_of(content);
    const std::string keyword = lower(words[0]);
    // A group line is handled on the raw content, because it splits at '=' before splitting into
    // words.
    if (keyword == "group") return group(content);
    PolicyRule rule;
    rule.line = number;
    rule.text = content;
    if (keyword == "reserve" || keyword == "max") {
      if (!counted(words, keyword, &rule)) return false;
    } else if (keyword == "allow" || keyword == "deny") {
      rule.kind = keyword == "allow" ? RuleKind::kAllow : RuleKind::kDeny;
      if (words.size() < 2) return fail("'" + keyword + "' needs whom it names, as in '" + keyword +
                                        " login ann'");
      if (!who(words, 1, &rule.who.members)) return false;
      // The names are rejoined with single spaces, so commas and runs of blanks from the line are
      // gone from who.text.
      rule.who.text = join(words, 1);
    } else {
      return fail("unknown keyword '" + words[0] +
                  "' (a line starts with group, reserve, max, allow or deny)");
    }
    policy_->rules.push_back(std::move(rule));
    return true;
  }

  const std::string& problem() const { return problem_; }

 private:
  bool fail(const std::string& problem) {
    problem_ = problem;
    return false;
  }

  static std::string join(const std::vector<std::string>& words, std::size_t from) {
    std::string text;
    for (std::size_t i = from; i < words.size(); ++i) text += (text.empty() ? "" : " ") + words[i];
    return text;
  }

  // "group NAME = WHO".
  bool group(const std::string& content) {
    // Splits at the first '=', and the head must be exactly 'group NAME'. defining_ is set only
    // while the members are read, so a group that names itself is refused, and it is cleared
    // before the ok check so the next line starts clean.
    const std::size_t equals = content.find('=');
    if (equals == std::string::npos) {
      return fail("expected 'group NAME = ...', as in 'group analysts = login ann bob'");
    }
    const std::vector<std::string> head = words_of(content.substr(0, equals));
    if (head.size() != 2 || !group_name_ok(head[1])) {
      return fail("a group needs one name of letters, digits, '-', '_' or '.' before '='");
    }
    const std::vector<std::string> members = words_of(content.substr(equals + 1));
    if (members.empty()) return fail("group '" + head[1] + "' names nobody after '='");
    std::vector<Member> found;
    defining_ = lower(head[1]);
    const bool ok = who(members, 0, &found);
    defining_.clear();
    if (!ok) return false;
    // A second line with the same name, matched without regard to case, appends to the first
    // group's members and keeps that group's name and line.
    PolicyGroup* existing = find_group(head[1]);
    if (!existing) {
      policy_->groups.push_back(PolicyGroup{head[1], number_, {}});
      existing = &policy_->groups.back();
    }
    existing->members.insert(existing->members.end(), found.begin(), found.end());
    return true;
  }

  PolicyGroup* find_group(const std::string& name) {
    for (PolicyGroup& group : policy_->groups) {
      if (lower(group.name) == lower(name)) return &group;
    }
    return nullptr;
  }

  // "reserve N for WHO", "max N for WHO", "max N per KIND".
  bool counted(const std::vector<std::string>& words, const std::string& keyword,
               PolicyRule* rule) {
    // words[2] decides the form. 'per' is taken only after max and needs exactly four words; every
    // other form needs 'for' and at least one word after it. Example: 'max 1 per login' sets
    // kMaxPer with per = login, while 'reserve 2 for group analysts' reads whom it names from
    // words[3].
    const std::string example =
        keyword == "reserve" ? "'reserve 2 for group analysts'" : "'max 3 for group buildfarm' or 'max 1 per login'";
    if (words.size() < 2) return fail("'" + keyword + "' needs a count, as in " + example);
    if (!count(words[1], &rule->count)) return false;
    const std::string link = words.size() > 2 ? lower(words[2]) : std::string();
    if (keyword == "max" && link == "per") {
      rule->kind = RuleKind::kMaxPer;
      HolderKind kind = HolderKind::kLogin;
      bool group = false;
      if (words.size() != 4 || !who_word(words[3], &kind, &group) || group ||
          kind == HolderKind::kVersion) {
        return fail("expected login, computer or address after 'per', as in 'max 1 per login'");
      }
      rule->per = kind;
      return true;
    }
    if (link != "for") {
      return fail("expected 'for' after the count" +
                  std::string(keyword == "max" ? " (or 'per')" : "") + ", as in " + example);
    }
    if (words.size() < 4) return fail("'" + keyword + "' needs whom it is for, as in " + example);
    rule->kind = keyword == "reserve" ? RuleKind::kReserve : RuleKind::kMaxFor;
    rule->who.text = join(words, 3);
    return who(words, 3, &rule->who.members);
  }

  bool count(const std::string& word, std::size_t* out) {
    // A minus sign followed only by digits gets its own message. Any other non-digit word, more
    // than ten digits, or a value above 2147483647 is refused. The ten-digit cap keeps stoll
    // within range, so '2147483648' passes the length test and is then refused by the value test.
    // '0' is accepted.
    const bool negative = word.size() > 1 && word[0] == '-' &&
                          word.find_first_not_of("0123456789", 1) == std::string::npos;
    if (negative) return fail("the count '" + word + "' is negative");
    if (word.empty() || word.size() > 10 ||
        word.find_first_not_of("0123456789") != std::string::npos ||
        std::stoll(word) > std::numeric_limits<int32_t>::max()) {
      return fail("'" + word + "' is not a count (expected a whole number from 0 to 2147483647)");
    }
    *out = static_cast<std::size_t>(std::stoll(word));
    return true;
  }

  // A list of kinds, each with its names, from words[from] on.
  bool who(const std::vector<std::string>& words, std::size_t from, std::vector<Member>* out) {
    // Names are read under the most recent kind word, and a name before any kind word is refused.
    // Example: 'login ann bob, computer X' gives members login ann, login bob and computer X,
    // while 'login computer X' is refused because login names nobody.
    HolderKind kind = HolderKind::kLogin;
    bool group = false;
    std::string current;  // the kind word being filled
    std::size_t names = 0;
    for (std::size_t i = from; i < words.size(); ++i) {
      HolderKind next_kind = kind;
      bool next_group = false;
      if (who_word(words[i], &next_kind, &next_group)) {
        if (!current.empty() && names == 0) return fail("'" + current + "' names nobody");
        kind = next_kind;
        group = next_group;
        current = words[i];
        names = 0;
        continue;
      }
      if (current.empty()) {
        return fail("expected " + std::string(kWhoWords) + " before '" + words[i] + "'");
      }
      ++names;
      if (!name(words[i], kind, group, out)) return false;
    }
    // This check also catches a trailing kind word with no names, as in 'login ann computer'.
    if (names == 0) return fail("'" + current + "' names nobody");
    return true;
  }

  bool name(const std::string& word, HolderKind kind, bool group, std::vector<Member>* out) {
    // A group name expands into copies of that group's members as they are now. Any other name
    // becomes one Member of the current kind, and an address is also parsed as an address or CIDR
    // range, so a bad one is refused while reading.
    if (group) {
      if (lower(word) == defining_) return fail("group '" + word + "' cannot contain itself");
      const PolicyGroup* named = find_group(word);
      if (!named) {
        return fail("unknown group '" + word + "' (define it above with 'group " + word +
                    " = ...')");
      }
      out->insert(out->end(), named->members.begin(), named->members.end());
      return true;
    }
    Member member;
    member.kind = kind;
    member.text = word;
    if (kind == HolderKind::kAddress) {
      std::string problem;
      if (!parse_address_range(word, &member.range, &problem)) {
        return fail("bad address or range '" + word + "': " + problem);
      }
    }
    out->push_back(std::move(member));
    return true;
  }

  Policy* policy_;
  int number_ = 0;
  std::string defining_;  // the group being defined, in lower case
  std::string problem_;
};

}  // namespace

// The text is read into parsed and moved into *policy only after the last line. Line numbers count
// every line, blank and comment lines included, starting at 1 after any byte order mark is
// dropped.
bool parse_policy(const std::string& name, const std::string& text, Policy* policy,
                  std::string* error) {
  Policy parsed;
  parsed.source = name;
  parsed.text = text;
  Reader reader(&parsed);
  // Notepad starts a UTF-8 file with a byte order mark; it is no part of the first line.
  const bool has_bom = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
  std::istringstream lines(has_bom ? text.substr(3) : text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();  // written on Windows
    std::string problem;
    // A line holding a NUL is refused before anything else reads it, with the same file:line form
    // as other faults.
    if (line.find('\0') != std::string::npos) {
      problem = "NUL byte in the line";
    } else {
      const std::string content = without_comment(line);
      if (content.empty() || reader.line(number, content)) continue;
      problem = reader.problem();
    }
    *error = name + ":" + std::to_string(number) + ": " + printable(problem);
    return false;
  }
  *policy = std::move(parsed);
  return true;
}

bool read_policy_file(const std::string& path, Policy* policy, std::string* error) {
  // The 64 KiB ceiling is enforced by read_small_file before any parsing.
  constexpr std::size_t kMaxPolicyBytes = 64 * 1024;
  std::string text;
  if (!read_small_file(path, kMaxPolicyBytes, "policy file", &text, error)) return false;
  return parse_policy(printable(path), text, policy, error);
}

}  // namespace tarn
