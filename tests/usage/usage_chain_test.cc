// The usage log's chain: an untouched log reads as intact, and every kind of
// tampering is found at the line where it was done.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "usage/usage_chain.h"

namespace {

// Every test here seals and checks with this key unless it passes another one to sealed_lines.
const std::string kKey = "0123456789abcdef0123456789abcdef";

// A log of `count` entries, sealed in order, as lines without their "\n".
std::vector<std::string> sealed_lines(int count, const std::string& key = kKey) {
  std::vector<std::string> lines;
  // Starts empty, so entry 1 is sealed without a previous MAC; after that each MAC feeds the next
  // seal, which ties every line to all the lines before it.
  std::string mac;
  for (int seq = 1; seq <= count; ++seq) {
    std::string line, next_mac;
    const std::string entry = "{\"seq\":" + std::to_string(seq) +
                              ",\"time\":\"2026-12-12T14:05:09Z\",\"event\":\"grant\","
                              "\"token\":\"PC-" + std::to_string(seq) + "\",\"in_use\":1";
    // EXPECT rather than ASSERT, because gtest allows ASSERT only in functions that return void.
    EXPECT_TRUE(tarn::seal_entry(key, mac, entry, &line, &next_mac).is_ok());
    // Drops the "\n" that seal_entry appends, so the tests can edit, drop or add whole lines
    // before joining them.
    line.pop_back();
    lines.push_back(line);
    mac = next_mac;
  }
  return lines;
}

// Lines [from, to), each followed by "\n"; e.g. from 0 to 4 gives entries 1–4, and from 4 onward
// gives entries 5–6.
std::string joined(const std::vector<std::string>& lines, std::size_t from = 0,
                   std::size_t to = std::string::npos) {
  std::string text;
  for (std::size_t i = from; i < lines.size() && i < to; ++i) text += lines[i] + "\n";
  return text;
}

tarn::ChainReport check(const std::string& content, bool from_first = true) {
  // Checks the content as a single month file; with from_first true, the file has to begin with
  // entry 1.
  return tarn::check_chain(kKey, {{"usage-2026-12.log", content}}, from_first);
}

TEST(UsageChainTest, SealedLinesEndWithTheMacOfTheirTextAndThePreviousMac) {
  std::string line, mac;
  ASSERT_TRUE(tarn::seal_entry(kKey, "", "{\"seq\":1", &line, &mac).is_ok());
  ASSERT_EQ(mac.size(), 64u);
  EXPECT_EQ(line, "{\"seq\":1,\"mac\":\"" + mac + "\"}\n");
  uint64_t seq = 0;
  std::string read_mac;
  // read_sealed_line takes the line without its "\n".
  ASSERT_TRUE(tarn::read_sealed_line(line.substr(0, line.size() - 1), &seq, &read_mac));
  EXPECT_EQ(seq, 1u);
  EXPECT_EQ(read_mac, mac);
  // The same text after another line seals differently.
  std::string other_line, other_mac;
  // The same text gets a different MAC once a previous MAC is fed in.
  ASSERT_TRUE(tarn::seal_entry(kKey, mac, "{\"seq\":1", &other_line, &other_mac).is_ok());
  EXPECT_NE(other_mac, mac);
}

TEST(UsageChainTest, IntactLogIsCountedAcrossFiles) {
  const std::vector<std::string> lines = sealed_lines(6);
  // Entries 1–4 sit in the earlier file and 5–6 in the later one, so the chain must carry over the
  // file boundary for all 6 to be counted. Empty content counts as intact.
  const tarn::ChainReport report = tarn::check_chain(
      kKey, {{"usage-2026-11.log", joined(lines, 0, 4)}, {"usage-2026-12.log", joined(lines, 4)}},
      true);
  EXPECT_TRUE(report.intact) << report.problem;
  EXPECT_EQ(report.entries, 6u);
  EXPECT_TRUE(check("").intact);
}

TEST(UsageChainTest, TamperingIsNamedByFileAndLine) {
  const std::vector<std::string> lines = sealed_lines(6);
  // Each case edits its own copy of the untouched lines, so no edit leaks into the next case.
  auto with = [&](auto edit) {
    std::vector<std::string> copy = lines;
    edit(copy);
    return joined(copy);
  };
  struct Case {
    const char* what;
    std::string content;
    const char* problem;
  };
  const Case cases[] = {
      {"one byte of line 3 changed",
       with([](auto& l) { l[2][l[2].find("PC-3")] = 'Q'; }),
       "usage-2026-12.log line 3: changed (its MAC does not match)"},
      {"line 3 deleted", with([](auto& l) { l.erase(l.begin() + 2); }),
       "usage-2026-12.log line 3: entry 3 is missing before this line (removed or moved)"},
      {"lines 3 and 4 swapped", with([](auto& l) { std::swap(l[2], l[3]); }),
       "usage-2026-12.log line 3: entry 3 is missing before this line (removed or moved)"},
      {"lines 2 to 4 deleted", with([](auto& l) { l.erase(l.begin() + 1, l.begin() + 4); }),
       "usage-2026-12.log line 2: entries 2 to 4 are missing before this line (removed or moved)"},
      {"a forged entry 4 inserted after line 3",
       with([](auto& l) {
         std::string forged = l[3];
         forged[forged.find("PC-4")] = 'X';
         l.insert(l.begin() + 3, forged);
       }),
       "usage-2026-12.log line 4: inserted"},
      {"line 2 repeated after line 4",
       with([](auto& l) { l.insert(l.begin() + 4, l[1]); }),
       "usage-2026-12.log line 5: inserted (a copy of entry 2)"},
      {"a blank line inserted", with([](auto& l) { l.insert(l.begin() + 1, ""); }),
       "usage-2026-12.log line 2: inserted (not a usage log entry)"},
      {"the seq of line 3 changed", with([](auto& l) { l[2].replace(7, 1, "9"); }),
       "usage-2026-12.log line 3: changed (its MAC does not match)"},
      {"the mac of line 5 changed",
       with([](auto& l) { l[4][l[4].size() - 3] = l[4][l[4].size() - 3] == 'a' ? 'b' : 'a'; }),
       "usage-2026-12.log line 5: changed (its MAC does not match)"},
      {"the first line deleted", with([](auto& l) { l.erase(l.begin()); }),
       "usage-2026-12.log line 1: entry 1 is missing before this line (removed or moved)"},
      {"the last line cut short", with([](auto& l) { l[5].resize(l[5].size() - 10); }),
       "usage-2026-12.log line 6: changed (not a usage log entry)"},
  };
  // Each content is checked as a whole log starting from entry 1; only the first reported problem
  // is compared.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const tarn::ChainReport report = check(c.content);
    EXPECT_FALSE(report.intact);
    EXPECT_EQ(report.problem, c.problem);
  }
}

TEST(UsageChainTest, AnotherSecretBreaksTheFirstLine) {
  const tarn::ChainReport report = check(joined(sealed_lines(3, "another secret")));
  EXPECT_FALSE(report.intact);
  EXPECT_EQ(report.problem, "usage-2026-12.log line 1: changed (its MAC does not match)");
}

TEST(UsageChainTest, ASingleLaterFileIsCheckedFromItsFirstLine) {
  const std::vector<std::string> lines = sealed_lines(6);
  // The file holds entries 4–6. With from_first false, its first line is taken as continuing an
  // earlier file: 3 entries are counted and the note says so.
  tarn::ChainReport report = check(joined(lines, 3), false);
  EXPECT_TRUE(report.intact) << report.problem;
  EXPECT_EQ(report.entries, 3u);
  EXPECT_NE(report.note.find("line 1 continues an earlier file"), std::string::npos);

  std::vector<std::string> changed(lines.begin() + 3, lines.end());
  changed[1][changed[1].find("PC-5")] = 'Q';
  report = check(joined(changed), false);
  EXPECT_EQ(report.problem, "usage-2026-12.log line 2: changed (its MAC does not match)");
  // As a whole log, the same file lacks its first entries.
  EXPECT_FALSE(check(joined(lines, 3), true).intact);
}

TEST(UsageChainTest, HexRoundTripAndRefusals) {
  std::string bytes;
  // Upper- and lower-case digits are both accepted ("A0"); odd length and non-hex characters are
  // refused.
  ASSERT_TRUE(tarn::from_hex("00ff7fA0", &bytes));
  EXPECT_EQ(bytes, std::string("\x00\xff\x7f\xa0", 4));
  EXPECT_FALSE(tarn::from_hex("abc", &bytes));
  EXPECT_FALSE(tarn::from_hex("zz", &bytes));
}

}  // namespace
