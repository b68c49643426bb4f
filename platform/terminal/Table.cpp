/*
 * Lays out styled cells as a bordered table for a terminal of a given width. AddColumn and AddRow
 * parse markup into StyledText, columns first and then rows, so each row holds one cell per column
 * and both can be indexed alike. Render asks ColumnWidths for the widths, then cuts, pads and
 * writes each cell by them.
 */
#include "platform/terminal/Table.hpp"

#include <algorithm>
#include <stdexcept>

namespace ZentuTelemetry::Platform::Terminal {
namespace {

// A cell's blank on either side and the border line to its right.
constexpr std::size_t CellFrame = 3;

std::string Repeat(std::string_view piece, std::size_t count) {
    std::string repeated;
    repeated.reserve(piece.size() * count);
    for (std::size_t k = 0; k < count; ++k) repeated += piece;
    return repeated;
}

}  // namespace

Table& Table::AddColumn(std::string_view headerMarkup, Justify justify, Fit fit) {
    if (!rows_.empty()) throw std::logic_error("a column cannot be added to a table that has rows");
    columns_.push_back(Column{StyledText::Parse(headerMarkup), justify, fit});
    return *this;
}

Table& Table::AddRow(std::initializer_list<std::string_view> cellsMarkup) {
    if (cellsMarkup.size() != columns_.size()) {
        throw std::invalid_argument("a table row needs one cell for each column");
    }
    std::vector<StyledText> row;
    row.reserve(cellsMarkup.size());
    // Cells are parsed into a local row first, so a MarkupError leaves rows_ as it was.
    for (const std::string_view cell : cellsMarkup) row.push_back(StyledText::Parse(cell));
    rows_.push_back(std::move(row));
    return *this;
}

std::vector<std::size_t> Table::ColumnWidths(std::size_t width) const {
    std::vector<std::size_t> widths;
    for (const Column& column : columns_) widths.push_back(column.Header.Width());
    for (const auto& row : rows_) {
        for (std::size_t k = 0; k < row.size(); ++k) widths[k] = std::max(widths[k], row[k].Width());
    }
    std::vector<std::size_t> least(widths.size());
    // Starts at 1 for the left border; each column then adds its width and CellFrame, so widths 10
    // and 5 make 1 + 13 + 8 = 22 columns.
    std::size_t total = 1;
    std::size_t leastTotal = 1;
    for (std::size_t k = 0; k < widths.size(); ++k) {
        // A cut column keeps its header readable and at least one character before the "…".
        least[k] = columns_[k].Fitting == Fit::Whole ? widths[k]
                                                      : std::min(widths[k], std::max<std::size_t>(columns_[k].Header.Width(), 2));
        total += widths[k] + CellFrame;
        leastTotal += least[k] + CellFrame;
    }
    // Cutting names is pointless when the figures alone overflow: the terminal wraps the whole
    // table then, and every cell stays readable.
    if (leastTotal > width) return widths;
    // Takes one column at a time from the widest that may still shrink, the leftmost on a tie, so
    // wide columns even out first. Since leastTotal is at most width, some column is above its
    // least while the loop runs, and widest is a valid index.
    while (total > width) {
        std::size_t widest = widths.size();
        for (std::size_t k = 0; k < widths.size(); ++k) {
            if (widths[k] > least[k] && (widest == widths.size() || widths[k] > widths[widest])) widest = k;
        }
        --widths[widest];
        --total;
    }
    return widths;
}

std::string Table::Render(std::size_t width, bool ansi) const {
    if (columns_.empty()) return {};
    const std::vector<std::size_t> widths = ColumnWidths(width);
    std::string out;
    const auto border = [&](std::string_view left, std::string_view middle, std::string_view right) {
        out += left;
        for (std::size_t k = 0; k < widths.size(); ++k) {
            out += Repeat("─", widths[k] + 2);
            out += k + 1 < widths.size() ? middle : right;
        }
        out += '\n';
    };
    const auto line = [&](const auto& cellAt) {
        out += "│";
        for (std::size_t k = 0; k < widths.size(); ++k) {
            const StyledText cell = cellAt(k).Truncated(widths[k]);
            // Truncated returns at most widths[k] columns, so the difference cannot wrap below
            // zero. The blanks are written outside the cell's escape sequences and stay unstyled.
            const std::string padding(widths[k] - cell.Width(), ' ');
            out += ' ';
            if (columns_[k].Alignment == Justify::Right) out += padding;
            cell.AppendTo(out, ansi);
            if (columns_[k].Alignment == Justify::Left) out += padding;
            out += " │";
        }
        out += '\n';
    };
    border("┌", "┬", "┐");
    // The return type is spelled out because a deduced one would copy the cell.
    line([&](std::size_t k) -> const StyledText& { return columns_[k].Header; });
    border("├", "┼", "┤");
    for (const auto& row : rows_) line([&](std::size_t k) -> const StyledText& { return row[k]; });
    border("└", "┴", "┘");
    return out;
}

}  // namespace ZentuTelemetry::Platform::Terminal
