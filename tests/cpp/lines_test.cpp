// The installer's line editing: insertion after an anchor, removal of marked
// blocks, and the presence checks, on whole files written as one text.
#include "installer/core/lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace ql = quillon::lines;
using Lines = std::vector<std::string>;

// Splits after every "\n", as the runtime's readlines does on text that its
// text mode has already turned into "\n" line ends.
Lines split(const std::string &text)
{
    Lines out;
    std::size_t start = 0;
    // Empty text gives no lines at all, and text ending in a line feed gives no empty line after
    // it, so "A\nB" becomes "A\n" and "B".
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // Stepping past the line feed keeps it on its line. Without a further one, the rest of the
        // text is the last line, unterminated.
        end = end == std::string::npos ? text.size() : end + 1;
        out.push_back(text.substr(start, end - start));
        start = end;
    }
    return out;
}

// Adds no separators: split leaves the line ends on the lines, so joining its result gives back
// the same text byte for byte.
std::string join(const Lines &lines)
{
    std::string out;
    for (const auto &l : lines) {
        out += l;
    }
    return out;
}

// The written file, or nothing when the anchor is missing.
std::optional<std::string> insert(const std::string &file, const std::string &block,
                                  const std::string &target, ql::Insertion how)
{
    const Lines lines = split(file);
    // The plan only locates the anchor and says what to strip and copy; the lines change when it
    // is applied below.
    const auto plan = ql::plan_insertion(lines, target, how);
    if (!plan) {
        return std::nullopt;
    }
    // The callback cuts n characters off the end of a line. n must not exceed the line's length:
    // the unsigned difference would wrap and substr would return the line whole.
    return join(ql::apply_insertion(lines, block, *plan, [](const std::string &l, std::size_t n) {
        return l.substr(0, l.size() - n);
    }));
}

std::string remove(const std::string &file, const std::vector<std::string> &markers,
                   ql::BlockTokens tokens)
{
    return join(ql::remove_blocks(split(file), markers, tokens));
}

struct InsertCase {
    const char *name;
    ql::Insertion how;
    const char *file;
    const char *block;
    const char *target;
    const char *written;  // nullptr: anchor not found
};

const ql::Insertion kLine = ql::kAfterLine, kTwo = ql::kAfterTwoLines,
                    kThree = ql::kAfterThreeLines;
// Each letter stands on one line only, so a letter seen twice in a result is a copied line.
const char *const kABCDE = "A\nB\nC\nD\nE\n";

// The one-line variant strips the anchor's line end and puts the block right there, so a block
// must open with "\n" to start its own line. The other two go past one or three following lines,
// add the block and repeat those lines after it: with anchor B, "two lines" gives B, C, X, C. When
// too few lines follow, the block goes directly after the anchor line, whose line end stays, and
// nothing is copied.
const InsertCase kInsertCases[] = {
    // The five-line example: how each variant joins and copies.
    {"line, block opens a line", kLine, kABCDE, "\nX\n", "B", "A\nB\nX\nC\nD\nE\n"},
    {"line, block continues the anchor", kLine, kABCDE, "X\n", "B", "A\nBX\nC\nD\nE\n"},
    {"two lines copies one", kTwo, kABCDE, "X\n", "B", "A\nB\nC\nX\nC\nD\nE\n"},
    {"three lines copies three", kThree, kABCDE, "X\n", "B", "A\nB\nC\nD\nE\nX\nC\nD\nE\n"},
    {"three lines, only two follow", kThree, kABCDE, "X\n", "C", "A\nB\nC\nX\nD\nE\n"},
    {"three lines, exactly three follow", kThree, "A\nB\nC\nD\n", "X\n", "A",
     "A\nB\nC\nD\nX\nB\nC\nD\n"},
    {"three lines, one follows", kThree, "A\nB\n", "X\n", "A", "A\nX\nB\n"},
    {"two lines, anchor second to last", kTwo, "A\nB\nC\n", "X\n", "B", "A\nB\nC\nX\nC\n"},
    {"two lines, anchor last", kTwo, "A\nB\n", "X\n", "B", "A\nB\nX\n"},
    // Matching: substring, first hit only, blanks and case count.
    {"first of several anchors", kLine, "a B\nB b\nB\n", "!", "B", "a B!B b\nB\n"},
    {"anchor inside a longer line", kTwo, "  <x> // note\n}\n", "Y\n", "<x>",
     "  <x> // note\n}\nY\n}\n"},
    {"trailing blank needs a blank", kLine, "<o>M</o>\n", "\nQ\n", "<o>M</o> ", nullptr},
    {"trailing blank before the end", kLine, "<o>M</o> \n", "\nQ\n", "<o>M</o> ", "<o>M</o> \nQ\n"},
    {"case counts", kLine, "Alpha\n", "!", "alpha", nullptr},
    {"empty anchor takes the first line", kLine, "A\nB\n", "!\n", "", "A!\nB\n"},
    {"terminator is searched too", kLine, "A\nB\n", "!", "A\nB", nullptr},
    {"terminator ends the anchor", kLine, "A\nB\n", "!", "A\n", "A!B\n"},
    {"empty file", kLine, "", "X", "", nullptr},
    // Last line without a terminator: nothing to strip, nothing to copy.
    {"line, last line unterminated", kLine, "A\nB", "\nX", "B", "A\nB\nX"},
    {"two lines, last line unterminated", kTwo, "A\nB", "X\n", "B", "A\nBX\n"},
    {"copied line unterminated", kTwo, "A\nB", "X\n", "A", "A\nBX\nB"},
    // Only "\n" is stripped, and every one at the end; other blanks stay.
    {"blanks before the end stay", kLine, "A \t\n", "X", "A", "A \tX"},
    {"block without a final line end joins the next line", kTwo, kABCDE, "X", "B",
     "A\nB\nC\nXC\nD\nE\n"},
};

TEST(Insertion, Cases)
{
    for (const InsertCase &c : kInsertCases) {
        const auto got = insert(c.file, c.block, c.target, c.how);
        if (c.written == nullptr) {
            EXPECT_FALSE(got) << c.name;
        }
        else {
            // Stops the whole test on a missing result, since reading an empty optional below
            // would be undefined. The EXPECT checks let the remaining rows run.
            ASSERT_TRUE(got) << c.name;
            EXPECT_EQ(*got, c.written) << c.name;
        }
    }
}

TEST(Insertion, AnchorLineLosesEveryTrailingLineFeed)
{
    // A caller's own list may hold a line with more than one line end.
    const Lines lines = {"A\n\n", "B\n"};
    // Built by hand because split cuts after every line feed and could not produce "A\n\n".
    const auto plan = ql::plan_insertion(lines, "A", kLine);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->stripped, 2u);
}

TEST(Insertion, RepeatedCallsPileUp)
{
    // Every call starts afresh: a second one inserts again at the first anchor.
    std::string file = kABCDE;
    for (int round = 0; round < 2; ++round) {
        // The dereference needs the anchor to be found in each round, which holds because
        // insertion keeps the B line.
        file = *insert(file, "X\n", "B", kTwo);
    }
    // The second round finds B again with C behind it, so another X and another copy of C land
    // before the first X.
    EXPECT_EQ(file, "A\nB\nC\nX\nC\nX\nC\nD\nE\n");
    file = kABCDE;
    for (const char *block : {"\n1\n", "\n2\n"}) {
        file = *insert(file, block, "B", kLine);
    }
    // The later block sits nearer the anchor: 1 goes in after B, then 2 goes between B and 1.
    EXPECT_EQ(file, "A\nB\n2\n1\nC\nD\nE\n");
}

struct RemoveCase {
    const char *name;
    ql::BlockTokens tokens;
    const char *file;
    // A line containing any one of these starts a block; an empty list removes nothing.
    std::vector<std::string> markers;
    const char *kept;
};

const ql::BlockTokens kHtml = ql::kHtmlBlocks, kJs = ql::kScriptBlocks;

// A marker line is always dropped, and its opening tokens less its closing ones give the depth.
// While that is above zero, following lines are dropped and counted too, up to and including the
// one that brings it to zero or below. In the nested case the depth runs 1, 2, 1, 1, 0, so "after"
// is the first line kept. A marker met inside a block sets the depth afresh from its own line: "m
// {", "{", "m" runs 1, 2, 0 and ends there.
const RemoveCase kRemoveCases[] = {
    {"div block to its closing line",
     kHtml,
     "text\n<div id=\"Tarv_container_before\" class=\"hidden\">\n  <select id=\"s\">\n"
     "  </select>\n</div>\nlast\n",
     {"Tarv_container_before"},
     "text\nlast\n"},
    {"marker line without opening token is one line",
     kHtml,
     "a\n<option value=\"Quillon\">Quillon</option>\nb\n",
     {"Quillon</option>"},
     "a\nb\n"},
    {"nested divs keep the block open",
     kHtml,
     "<div m>\n<div><div></div>\n</div>\nstill\n</div>\nafter\n",
     {"m>"},
     "after\n"},
    {"balanced on the marker line", kHtml, "<div m></div>\nkeep\n", {"m>"}, "keep\n"},
    {"closing tokens beyond zero end it too",
     kHtml,
     "<div m\n</div></div>\nkeep\n",
     {"m"},
     "keep\n"},
    {"marker line with only a closing token", kHtml, "x\n</div> m\nkeep\n", {"m"}, "x\nkeep\n"},
    {"longer tag names count as opening",
     kHtml,
     "<div m>\n<divider>\n</div>\nin\n</div>\nout\n",
     {"m>"},
     "out\n"},
    {"script function to its closing brace",
     kJs,
     "a();\nfunction toggleQuillonOptions() {\n    if (x) {\n        y();\n    }\n}\nb();\n",
     {"function toggleQuillonOptions()"},
     "a();\nb();\n"},
    {"braces in strings count",
     kJs,
     "f m {\n  s = \"}\";\n  t();\n}\nkeep\n",
     {"f m"},
     "  t();\n}\nkeep\n"},
    {"block open at the end takes the rest", kJs, "keep\nm {\n  x\n  y\n", {"m"}, "keep\n"},
    {"marker inside a block restarts the count", kJs, "m {\n{\nm\nafter\n", {"m"}, "after\n"},
    {"any marker starts a block", kJs, "p\nq {\n}\nr\ns\n", {"zz", "q", "s"}, "p\nr\n"},
    {"no markers keeps every line", kJs, "a {\nb\n", {}, "a {\nb\n"},
    {"empty marker takes every line", kJs, "a\n}\nb", {""}, ""},
    {"no match keeps every line", kHtml, "a\n<div>\n", {"none"}, "a\n<div>\n"},
    {"empty file", kHtml, "", {"m"}, ""},
    {"unterminated last line", kHtml, "a\n<div m></div>", {"m"}, "a\n"},
};

TEST(Removal, Cases)
{
    for (const RemoveCase &c : kRemoveCases) {
        EXPECT_EQ(remove(c.file, c.markers, c.tokens), c.kept) << c.name;
    }
}

// The block depth rests on these counts. The search resumes behind each hit, so "aaa" holds "aa"
// once, and "</div>" does not count as "<div" because of its slash.
TEST(Removal, CountsNonOverlappingOccurrences)
{
    struct Case {
        const char *text, *token;
        std::ptrdiff_t n;
    } cases[] = {
        {"", "{", 0},
        {"{{{", "{", 3},
        {"aaaa", "aa", 2},
        {"aaa", "aa", 1},
        {"</div></div>", "</div>", 2},
        {"<div</div>", "<div", 1},
        {"<di v", "<div", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ql::count_occurrences(c.text, c.token), c.n) << c.text << " / " << c.token;
    }
}

// holds_line compares a whole line with the blanks around it ignored, while holds_text accepts the
// text anywhere within a line.
TEST(Presence, TextAndLine)
{
    const Lines script = split("    toggleTessellOptions();\n  toggleQuillonOptions();  \n"
                               "function toggleQuillonOptions() {\n");
    // Matches the second line despite its indent, trailing blanks and line end.
    EXPECT_TRUE(ql::holds_line(script, "toggleQuillonOptions();"));
    EXPECT_TRUE(ql::holds_text(script, "function toggleQuillonOptions()"));
    EXPECT_FALSE(ql::holds_text(script, "Quillon</option>"));

    // A call inside a longer line is not the line itself.
    const Lines other = split("if (a) toggleQuillonOptions();\n");
    EXPECT_FALSE(ql::holds_line(other, "toggleQuillonOptions();"));
    EXPECT_TRUE(ql::holds_text(other, "toggleQuillonOptions();"));
    // With no lines there is nothing to compare, so even empty text is not found; below, a line of
    // blanks trims to nothing and matches it.
    EXPECT_FALSE(ql::holds_line(Lines{}, ""));
    EXPECT_TRUE(ql::holds_line(split("x\n   \n"), ""));
}

}  // namespace
