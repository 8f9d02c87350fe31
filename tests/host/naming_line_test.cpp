// The line naming the plug-in and the item, built from a code's rule and its numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "line_sink.h"

namespace {

// Checks the wording table end to end: each row's code is looked up as a rule, the rule is
// rendered with the row's numbers and item, and the result must equal the row's full text.
struct naming_case {
    wa::fixed_line code;
    // Rows that give fewer than two numbers leave the rest zero.
    std::int32_t args[2];
    // An empty item drops the words that would lead up to it, as the second getdata_failed row
    // shows.
    const char* item;
    const char* line;
};

TEST(NamingLine, PutsNumbersSecondsAndTheItemWhereTheRuleSays) {
    // Padding matters in the seconds: 10050 gives 10.050 and 7 gives 0.007, while the 30 before
    // "ms" stays as it is.
    const naming_case cases[] = {
        {wa::fixed_line::getdata_failed,
         {},
         "C:\\a.x",
         "in_x.dll: getData failed while decoding C:\\a.x"},
        {wa::fixed_line::getdata_failed, {}, "", "in_x.dll: getData failed"},
        {wa::fixed_line::title_cut,
         {70000},
         "C:\\a.x",
         "in_x.dll: gave a title of 70000 characters; it was cut to 2048 while reading the "
         "information of C:\\a.x"},
        // Milliseconds as seconds to the millisecond, and the item inside the words.
        {wa::fixed_line::seek_landed_late,
         {30, 10050},
         "C:\\a.x",
         "in_x.dll: resumed 30 ms after the seek to 10.050 s in C:\\a.x"},
        {wa::fixed_line::seek_landed_late,
         {1, 7},
         "C:\\a.x",
         "in_x.dll: resumed 1 ms after the seek to 0.007 s in C:\\a.x"},
        {wa::fixed_line::seek_time_meaningless,
         {12, 2000},
         "C:\\a.x",
         "in_x.dll: gave a time 12 s after the seek to 2.000 s in C:\\a.x; taken as landing "
         "where asked"},
        {wa::fixed_line::seek_time_missing,
         {},
         "C:\\a.x",
         "in_x.dll: gives no time after a seek; seeks in C:\\a.x are taken as landing where "
         "asked"},
    };
    for (const naming_case& c : cases) {
        const wa::fixed_line_rule& rule = wa::fixed_line_rule_of(c.code);
        // A mismatch doesn't stop the loop, so one run shows every wrong row.
        EXPECT_EQ(wa::naming_line(rule, "in_x.dll", c.args, rule.args, c.item), c.line);
    }
}

}  // namespace
