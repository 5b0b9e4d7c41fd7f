/*
 * Checks that the console and HTML formatters turn the same sequence of report calls, made through
 * the shared Formatter base, into their expected output. Console output is read from a fake
 * console's transcript, which records title and colour attribute changes alongside the text. HTML
 * output is read from the formatter's accumulated text.
 */
#include <string>

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "report/console_formatter.h"
#include "report/html_formatter.h"

namespace {

// One call of every kind, through the base class, as the report writes them.
void write_every_element(tarn::Formatter& formatter) {
  formatter.write_title("TARND - SUITE\n");
  formatter.write_section("Section");
  formatter.write_pair("Version: ", std::string("v1"));
  formatter.write_pair("Name: ", "a<b>&c");
  formatter.write_line("");
  formatter.write_good("Good: ", "yes");
  formatter.write_bad("Bad: ", "no");
}

TEST(FormatterTest, ConsoleWritesEveryElementWithTitleAndColours) {
  tarn::FakeConsole console;
  tarn::ConsoleFormatter formatter(console);
  write_every_element(formatter);
  // On the console each pair and line starts with a space. A good value is written in attribute 10
  // and a bad one in 12, and 15 follows each value's line feed.
  EXPECT_EQ(console.transcript(),
            "{title:TARND - SUITE\n}TARND - SUITE\n\n"
            "\nSection\n"
            " Version: v1\n"
            " Name: a<b>&c\n"
            " \n"
            " Good: [10]yes\n[15]"
            " Bad: [12]no\n[15]");
}

TEST(FormatterTest, HtmlWritesTheSameElementsUnescaped) {
  tarn::HtmlFormatter formatter;
  write_every_element(formatter);
  // The HTML formatter writes text unescaped, so a<b>&c appears as raw markup. The title element
  // also closes the head and opens the body.
  EXPECT_EQ(formatter.text(),
            "<title>TARND - SUITE\n</title></head>"
            "<body style = \"font-family:Verdana;font-size:14px;\"><br/>"
            "<p><span style = \"font-weight:bold;font-size:20px;color:#061439;\">"
            "TARND - SUITE\n</span></p>"
            "<hr/><span style = \"color:#505050;font-weight: bold;\">Section</span><br/>"
            "Version: v1<br>"
            "Name: a<b>&c<br>"
            "<br>"
            "Good: <font color=\"DarkGreen\">yes</font><br>"
            "Bad: <font color=\"Red\">no</font><br>");
}

TEST(FormatterTest, NewHtmlFormatterHoldsNothing) {
  tarn::HtmlFormatter formatter;
  EXPECT_EQ(formatter.text(), "");
}

TEST(FormatterTest, ConsoleKeyKeepsCurrentColourAndNormalIsRestoredAfterValue) {
  struct Case {
    const char* name;
    bool good;
    const char* expected;
  };
  const Case cases[] = {
      {"good", true, "[14] Maintenance until: [10]01/31/23 14:05:09\n[15]"},
      {"bad", false, "[14] Maintenance until: [12]01/31/23 14:05:09\n[15]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tarn::FakeConsole console;
    tarn::ConsoleFormatter formatter(console);
    // The attribute set before the call shows as [14]. The key gets no change of its own, so it
    // keeps that colour, and the console ends back at kColourNormal.
    console.set_attribute(tarn::kColourQuestion);
    if (c.good) {
      formatter.write_good("Maintenance until: ", "01/31/23 14:05:09");
    } else {
      formatter.write_bad("Maintenance until: ", "01/31/23 14:05:09");
    }
    EXPECT_EQ(console.transcript(), c.expected);
    EXPECT_EQ(console.attribute(), tarn::kColourNormal);
  }
}

TEST(FormatterTest, LineFeedInsideATextPassesThrough) {
  tarn::FakeConsole console;
  tarn::ConsoleFormatter console_formatter(console);
  console_formatter.write_line("one\ntwo");
  // The console adds its leading space once per call, not after an embedded line feed.
  EXPECT_EQ(console.transcript(), " one\ntwo\n");

  tarn::HtmlFormatter html_formatter;
  html_formatter.write_section("one\ntwo");
  EXPECT_EQ(html_formatter.text(),
            "<hr/><span style = \"color:#505050;font-weight: bold;\">one\ntwo</span><br/>");
}

}  // namespace
