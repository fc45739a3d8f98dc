// Fuzzes the installer's line editing with arbitrary files, anchors, blocks
// and markers. Each result must agree with a plain one-pass rendering of the
// rules and keep their invariants: insertion keeps every original line, in
// order, and adds only the block and the copies; removal only removes.
//
// Input: anchor NUL block NUL markers (separated by SOH) NUL file text.
#include "installer/core/lines.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace ql = quillon::lines;
using Lines = std::vector<std::string>;

// Aborts by hand instead of using assert, so the check also holds in builds that define NDEBUG.
// libFuzzer treats the abort as a crash and keeps the input.
void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Cuts at most max_parts - 1 times, so the last part keeps any further separators. With a limit of
// 4, a NUL inside the file text stays in the text. Even an empty input yields one (empty) part.
// The parts are views into s and must not outlive its buffer.
std::vector<std::string_view> split_on(std::string_view s, char sep, std::size_t max_parts)
{
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < max_parts) {
        const std::size_t at = s.find(sep);
        if (at == std::string_view::npos) {
            break;
        }
        parts.push_back(s.substr(0, at));
        s.remove_prefix(at + 1);
    }
    parts.push_back(s);
    return parts;
}

// Each line keeps its '\n', and only the last may lack one: "a\nb" gives "a\n" and "b". Empty text
// gives no lines.
Lines file_lines(std::string_view text)
{
    Lines out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::size_t len = end == std::string_view::npos ? text.size() : end + 1;
        out.emplace_back(text.substr(0, len));
        text.remove_prefix(len);
    }
    return out;
}

// The rules told as one pass, the way a script would do it.
bool reference_insert(const Lines &lines, const std::string &block, std::string_view target,
                      ql::Insertion how, Lines &out)
{
    bool found = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out.push_back(lines[i]);
        if (found || lines[i].find(target) == std::string::npos) {
            continue;
        }
        if (how.join_anchor) {
            while (!out.back().empty() && out.back().back() == '\n') {
                out.back().pop_back();
            }
        }
        else if (i + how.copied_lines < lines.size()) {
            // The lines after the anchor are repeated before the block, and the outer loop still
            // emits the originals after it. Lines A, B, C with anchor A and one copied line give
            // A, B, block, B, C. If too few lines follow the anchor, nothing is copied.
            for (std::size_t k = 1; k <= how.copied_lines; ++k) {
                out.push_back(lines[i + k]);
            }
        }
        out.push_back(block);
        found = true;
    }
    return found;
}

std::ptrdiff_t reference_count(const std::string &line, std::string_view token)
{
    std::ptrdiff_t n = 0;
    // Counts matches that don't overlap. The token must not be empty, or the search would never
    // advance.
    for (std::size_t at = 0; (at = line.find(token, at)) != std::string::npos; at += token.size()) {
        ++n;
    }
    return n;
}

Lines reference_remove(const Lines &lines, const std::vector<std::string> &markers,
                       ql::BlockTokens tokens)
{
    Lines out;
    bool inside = false;
    std::ptrdiff_t depth = 0;
    for (const std::string &line : lines) {
        for (const std::string &m : markers) {
            // A marker restarts the depth even inside an open block, so counts from the earlier
            // block are dropped.
            if (line.find(m) != std::string::npos) {
                inside = true;
                depth = 0;
                break;
            }
        }
        if (inside) {
            depth += reference_count(line, tokens.open) - reference_count(line, tokens.close);
            // The line that brings the depth to zero is already removed with the block. A marker
            // line without tokens leaves depth 0, so only that line goes; a block that never
            // closes runs to the end of the file.
            inside = depth > 0;
        }
        else {
            out.push_back(line);
        }
    }
    return out;
}

void fuzz_insertion(const Lines &lines, const std::string &block, std::string_view target,
                    ql::Insertion how)
{
    const auto plan = ql::plan_insertion(lines, target, how);
    Lines expected;
    const bool found = reference_insert(lines, block, target, how, expected);
    check(plan.has_value() == found, "anchor found by both or neither");
    if (!plan) {
        return;
    }
    for (std::size_t i = 0; i < plan->anchor; ++i) {
        check(lines[i].find(target) == std::string::npos, "anchor is the first match");
    }
    check(plan->copies == 0 || plan->copies == how.copied_lines, "copies as the variant says");
    const Lines out =
        ql::apply_insertion(lines, block, *plan, [](const std::string &l, std::size_t n) {
            return l.substr(0, l.size() - n);
        });
    check(out == expected, "same lines as the one-pass rendering");
    // Ties plan->copies to the real output, which the comparison above doesn't look at.
    check(out.size() == lines.size() + plan->copies + 1, "grows by the block and the copies");

    // Every original line survives in order; the anchor line may only lose
    // its line ends, and only when the block joins it.
    std::size_t at = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == plan->anchor && how.join_anchor) {
            // Lines before the anchor are unchanged in the output, so at equals i here.
            const std::string &kept = out[at];
            check(lines[i].compare(0, kept.size(), kept) == 0 &&
                      lines[i].find_first_not_of('\n', kept.size()) == std::string::npos,
                  "anchor line loses only line ends");
            ++at;
            continue;
        }
        // Skips the block and repeated lines. A copy may stand in for its original, since the two
        // are equal.
        while (at < out.size() && out[at] != lines[i]) {
            ++at;
        }
        check(at < out.size(), "original line survives in order");
        ++at;
    }
}

void fuzz_removal(const Lines &lines, const std::vector<std::string> &markers,
                  ql::BlockTokens tokens)
{
    const auto kept = ql::kept_lines(lines, markers, tokens);
    for (std::size_t k = 1; k < kept.size(); ++k) {
        check(kept[k - 1] < kept[k], "removal keeps lines in order, once each");
    }
    // The indices are strictly increasing, so checking the last one bounds them all.
    check(kept.empty() || kept.back() < lines.size(), "removal only removes");
    for (std::size_t i : kept) {
        for (const std::string &m : markers) {
            check(lines[i].find(m) == std::string::npos, "no marker line survives");
        }
    }
    check(ql::remove_blocks(lines, markers, tokens) == reference_remove(lines, markers, tokens),
          "same lines as the one-pass rendering");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const auto parts = split_on(input, '\0', 4);
    if (parts.size() < 4) {
        return 0;
    }
    const std::string target(parts[0]);
    const std::string block(parts[1]);
    std::vector<std::string> markers;
    // Splitting an empty field would give one empty marker, which is found in every line and would
    // remove the whole file.
    if (!parts[2].empty()) {
        for (std::string_view m : split_on(parts[2], '\x01', 8)) {
            markers.emplace_back(m);
        }
    }
    const Lines lines = file_lines(parts[3]);

    for (const ql::Insertion how : {ql::kAfterLine, ql::kAfterTwoLines, ql::kAfterThreeLines}) {
        fuzz_insertion(lines, block, target, how);
    }
    for (const ql::BlockTokens tokens : {ql::kHtmlBlocks, ql::kScriptBlocks}) {
        fuzz_removal(lines, markers, tokens);
    }
    return 0;
}
