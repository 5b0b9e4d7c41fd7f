// The dashboard and the status page as a real browser renders them: headless
// Chromium (scripts/setup.sh installs it) loads them from a server holding
// leases and denials and dumps the DOM it built.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "fakes/http_client.h"
#include "fakes/serving_test.h"

namespace {

std::string post(const std::string& form) {
  return "POST /tarn/2 HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form;
}

// The DOM Chromium builds from `url`, serialized; empty when it failed.
std::string rendered_dom(const std::string& url) {
  std::error_code error;
  const std::filesystem::path profile = std::filesystem::temp_directory_path() /
      ("tarn-chromium-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
  std::filesystem::create_directories(profile, error);
  // A fresh profile, nothing fetched or updated in the background, no
  // sandbox (the tests run as root); the time-out bounds a hung browser.
  const std::string command =
      "timeout 120 chromium --headless --no-sandbox --disable-gpu "
      "--disable-background-networking --disable-component-update --disable-sync "
      "--no-first-run --user-data-dir=" + profile.string() + " --dump-dom '" + url +
      "' 2>/dev/null";
  std::string dom;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) dom.append(buffer, n);
    ::pclose(pipe);
  }
  std::filesystem::remove_all(profile, error);
  return dom;
}

class DashboardBrowserTest : public ServingTest {
 protected:
  void SetUp() override {
    tarn::PoolTerms terms;
    terms.token_count = 3;
    terms.maintenance_until = platform_.now() + 86400 * 30;
    ASSERT_TRUE(server_.core.pool().install_terms(terms).is_ok());
    start();
    for (const char* form : {"token=A&login=zo%C3%AB&computer=pc1&version=5",
                             "token=B&login=%3Cscript%3Edocument.title%3D%27owned%27%3C%2Fscript%3E"
                             "&computer=pc2&version=5",
                             "token=C&login=carl&computer=pc3&version=5",
                             "token=D&login=dora&computer=pc4&version=5",    // refused: full
                             "token=E&login=emil&computer=pc5&version=5"}) {  // refused: full
      http_exchange(port_, post(form));
    }
  }

  std::string url(const char* path) {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
};

TEST_F(DashboardBrowserTest, ChromiumShowsChartsLoginsAndScriptAsText) {
  const std::string dom = rendered_dom(url("/dashboard"));
  ASSERT_NE(dom.find("</html>"), std::string::npos)
      << "chromium gave no DOM (scripts/setup.sh installs it): " << dom;
  // The hourly chart's SVG with the peak of this hour: all three tokens.
  const std::size_t svg = dom.find("<svg class=\"chart\"");
  ASSERT_NE(svg, std::string::npos);
  const std::string first_chart = dom.substr(svg, dom.find("</svg>", svg) - svg);
  EXPECT_NE(first_chart.find(">Peak 3 of 3 on "), std::string::npos) << first_chart;
  EXPECT_NE(dom.find("Live leases (3)"), std::string::npos);
  // Two denials today, on the tile and in the denials chart.
  EXPECT_NE(dom.find("Peak 2 denied on "), std::string::npos);
  // The login in UTF-8 as it was sent, not as Latin-1 mojibake.
  EXPECT_NE(dom.find("<td>zoë</td>"), std::string::npos);
  EXPECT_EQ(dom.find("zoÃ«"), std::string::npos);
  // The script login is text in its cell and never ran.
  EXPECT_NE(dom.find("<td>&lt;script&gt;document.title='owned'&lt;/script&gt;</td>"),
            std::string::npos);
  EXPECT_EQ(dom.find("<script"), std::string::npos);
  EXPECT_EQ(dom.find("owned</title>"), std::string::npos);
  // Who used the tokens: the refused logins with their refusal; the script
  // login's row as text.
  const std::size_t use = dom.find("<h2>Who used the tokens, last 30 days</h2>");
  ASSERT_NE(use, std::string::npos);
  const std::string use_card = dom.substr(use, dom.find("</div></div>", use) - use);
  EXPECT_NE(use_card.find("<tr><td>dora</td><td>0.0</td><td>0</td><td class=\"bad\">1</td></tr>"),
            std::string::npos) << use_card;
  EXPECT_NE(use_card.find("<tr><td>zoë</td><td>0.0</td><td>1</td><td>0</td></tr>"),
            std::string::npos) << use_card;
  EXPECT_NE(use_card.find("<td>&lt;script&gt;document.title='owned'&lt;/script&gt;</td>"),
            std::string::npos) << use_card;
}

TEST_F(DashboardBrowserTest, ChromiumReadsTheStatusPageAsUtf8) {
  // The page itself names no charset; the header does.
  const std::string dom = rendered_dom(url("/"));
  ASSERT_NE(dom.find("</html>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("<td>zoë</td>"), std::string::npos);
  EXPECT_EQ(dom.find("zoÃ«"), std::string::npos);
}

}  // namespace
