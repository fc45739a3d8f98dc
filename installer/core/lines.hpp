// Line editing behind the installer's operations, on lists of lines that keep
// their terminators (only the last may lack one). No Python here: the module
// hands in UTF-8 views of the runtime's lines and maps the answers back onto
// the runtime's own line objects, so nothing is re-encoded on the way out.
//
// UTF-8 keeps substring tests exact: a text occurs in a line's code points
// exactly when its bytes occur in the line's bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace quillon::lines {

// How a block joins its anchor line.
struct Insertion {
    // Drop the anchor line's trailing "\n" so that the block continues it.
    bool join_anchor;
    // Lines after the anchor written once more before the block, when at least
    // that many follow (otherwise none), so the block can reuse closing lines.
    std::size_t copied_lines;
};

inline constexpr Insertion kAfterLine{true, 0};
inline constexpr Insertion kAfterTwoLines{false, 1};
inline constexpr Insertion kAfterThreeLines{false, 3};

// Where a block goes. The written file is: lines [0, anchor), the anchor line
// less its last `stripped` characters, lines (anchor, anchor + copies], the
// block, then lines (anchor, end).
struct InsertionPlan {
    std::size_t anchor;
    std::size_t stripped;
    std::size_t copies;
};

inline std::size_t trailing_newlines(std::string_view line)
{
    std::size_t n = 0;
    while (n < line.size() && line[line.size() - 1 - n] == '\n') {
        ++n;
    }
    return n;
}

// The first line holding `target` decides; no line holding it, no plan.
template <class Lines>
std::optional<InsertionPlan> plan_insertion(const Lines &lines, std::string_view target,
                                            Insertion how)
{
    const std::size_t count = lines.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view line(lines[i]);
        if (line.find(target) == std::string_view::npos) {
            continue;
        }
        InsertionPlan plan{i, 0, 0};
        if (how.join_anchor) {
            plan.stripped = trailing_newlines(line);
        }
        if (how.copied_lines > 0 && i + how.copied_lines < count) {
            plan.copies = how.copied_lines;
        }
        return plan;
    }
    return std::nullopt;
}

// The written lines for a plan. `trim(line, n)` gives `line` less its last n
// characters; it is called only when n > 0.
template <class Line, class Trim>
std::vector<Line> apply_insertion(const std::vector<Line> &lines, const Line &block,
                                  const InsertionPlan &plan, Trim &&trim)
{
    std::vector<Line> out;
    out.reserve(lines.size() + plan.copies + 1);
    for (std::size_t i = 0; i < plan.anchor; ++i) {
        out.push_back(lines[i]);
    }
    out.push_back(plan.stripped > 0 ? trim(lines[plan.anchor], plan.stripped) : lines[plan.anchor]);
    for (std::size_t k = 1; k <= plan.copies; ++k) {
        out.push_back(lines[plan.anchor + k]);
    }
    out.push_back(block);
    for (std::size_t i = plan.anchor + 1; i < lines.size(); ++i) {
        out.push_back(lines[i]);
    }
    return out;
}

// The nesting a removed block runs to the end of.
struct BlockTokens {
    std::string_view open;
    std::string_view close;
};

inline constexpr BlockTokens kHtmlBlocks{"<div", "</div>"};
inline constexpr BlockTokens kScriptBlocks{"{", "}"};

// Non-overlapping occurrences, scanning left to right. `token` is never empty.
inline std::ptrdiff_t count_occurrences(std::string_view text, std::string_view token)
{
    std::ptrdiff_t n = 0;
    for (std::size_t at = text.find(token); at != std::string_view::npos;
         at = text.find(token, at + token.size())) {
        ++n;
    }
    return n;
}

// Indexes of the lines that survive the removal of every block. A block starts
// at a line holding any marker (the count starts again there, even inside a
// block) and takes every line up to the one where its count of opening less
// closing tokens drops to 0 or below; a block still open at the end takes the
// rest of the file.
template <class Lines, class Markers>
std::vector<std::size_t> kept_lines(const Lines &lines, const Markers &markers, BlockTokens tokens)
{
    std::vector<std::size_t> kept;
    kept.reserve(lines.size());
    bool in_block = false;
    std::ptrdiff_t depth = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line(lines[i]);
        for (const auto &marker : markers) {
            if (line.find(std::string_view(marker)) != std::string_view::npos) {
                in_block = true;
                depth = 0;
                break;
            }
        }
        if (in_block) {
            depth += count_occurrences(line, tokens.open) - count_occurrences(line, tokens.close);
            if (depth <= 0) {
                in_block = false;
            }
            continue;
        }
        kept.push_back(i);
    }
    return kept;
}

template <class Line, class Markers>
std::vector<Line> remove_blocks(const std::vector<Line> &lines, const Markers &markers,
                                const BlockTokens &tokens)
{
    std::vector<Line> out;
    for (std::size_t i : kept_lines(lines, markers, tokens)) {
        out.push_back(lines[i]);
    }
    return out;
}

// Whether some line holds `text`.
template <class Lines>
bool holds_text(const Lines &lines, std::string_view text)
{
    for (const auto &line : lines) {
        if (std::string_view(line).find(text) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

inline std::string_view trim_blanks(std::string_view s)
{
    constexpr std::string_view kBlanks = " \t\r\n\f\v";
    const std::size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// Whether some line is `text`, give or take surrounding blanks and its end.
template <class Lines>
bool holds_line(const Lines &lines, std::string_view text)
{
    for (const auto &line : lines) {
        if (trim_blanks(std::string_view(line)) == text) {
            return true;
        }
    }
    return false;
}

}  // namespace quillon::lines
