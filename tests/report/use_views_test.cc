// The table of who used the tokens as the dashboard's card and as JSON: what
// they say when the usage log could not be read, and the card's bound on
// the logins it lists.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "report/lease_spans.h"
#include "report/use_card.h"
#include "report/use_json.h"
#include "report/use_table.h"

namespace {

constexpr int64_t kNow = 1797084309;  // 2026-12-12T14:05:09Z

// A pool-full refusal with only a token id and a login set, which is enough for a row that counts
// one refusal.
tarn::LeaseEvent refusal(const std::string& login, int64_t time) {
  tarn::LeaseEvent event;
  event.kind = tarn::LeaseEventKind::kRefusedPoolFull;
  event.time = time;
  event.record.set_token_id("T");
  event.record.login = login;
  return event;
}

TEST(UseViewsTest, AnUnreadableLogIsSaidOnTheCardAndInTheJson) {
  tarn::LeaseSpans spans;
  // The error contains <denied>, so the card has to escape it while the JSON keeps it raw.
  spans.note_read(tarn::Status::io_error("cannot read the usage log: usage-2026-11.log: <denied>"),
                  0);
  const tarn::UseTable table = tarn::use_table(spans.records(kNow), nullptr, {}, kNow);
  // A read error alone makes the table non-empty, so the card is drawn.
  ASSERT_FALSE(table.empty());
  std::string card;
  tarn::append_use_card(card, table);
  EXPECT_NE(card.find("<p class=\"bad\">Part of the usage log could not be read (cannot read the "
                      "usage log: usage-2026-11.log: &lt;denied&gt;): the figures miss its "
                      "entries.</p>"),
            std::string::npos)
      << card;
  EXPECT_NE(card.find("No token held and no request refused in the last 30 days."),
            std::string::npos);
  const nlohmann::json doc = nlohmann::json::parse(tarn::use_json(table, kNow));
  EXPECT_EQ(doc["usage_log"]["complete"], false);
  EXPECT_EQ(doc["usage_log"]["error"], "cannot read the usage log: usage-2026-11.log: <denied>");

  // With a complete read and no events the table is empty, and the card appends nothing.
  tarn::LeaseSpans whole;
  whole.note_read(tarn::Status::ok(), 0);
  std::string nothing;
  tarn::append_use_card(nothing, tarn::use_table(whole.records(kNow), nullptr, {}, kNow));
  EXPECT_EQ(nothing, "");
}

TEST(UseViewsTest, TheCardListsTheMostUsedLoginsAndTheJsonAllOfThem) {
  tarn::LeaseSpans spans;
  // This is seven logins more than the card shows.
  const std::size_t logins = tarn::kUseCardLogins + 7;
  for (std::size_t i = 0; i < logins; ++i) {
    spans.on_lease_event(refusal("user" + std::to_string(1000 + i), kNow - 60));
  }
  const tarn::UseTable table = tarn::use_table(spans.records(kNow), nullptr, {}, kNow);
  std::string card;
  tarn::append_use_card(card, table);
  // Every login has the same use, and the card keeps the lowest-numbered names up to
  // kUseCardLogins of them.
  EXPECT_NE(card.find("<td>user" + std::to_string(1000 + tarn::kUseCardLogins - 1) + "</td>"),
            std::string::npos);
  EXPECT_EQ(card.find("<td>user" + std::to_string(1000 + tarn::kUseCardLogins) + "</td>"),
            std::string::npos);
  EXPECT_NE(card.find("7 more logins with less use: GET /api/v1/usage lists them all."),
            std::string::npos);
  // The JSON lists every login, with no bound.
  EXPECT_EQ(nlohmann::json::parse(tarn::use_json(table, kNow))["logins"].size(), logins);
}

}  // namespace
