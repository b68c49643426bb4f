#pragma once
// A bordered table whose columns are as wide as their widest cell; on a narrow terminal only the
// columns that may be cut give up width.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/StyledText.hpp"

namespace ZentuTelemetry::Platform::Terminal {

enum class Justify { Left, Right };

/// Whether a column may give up width, cutting its cells with "…", when the table is too wide.
/// Numbers and dates are Whole: a figure cut short reads as a different figure.
enum class Fit { Cut, Whole };

class Table {
public:
    /// Adds a column with a header cell in markup; the header is aligned like the column's cells.
    /// Throws MarkupError for markup that is not valid, std::logic_error once rows were added.
    Table& AddColumn(std::string_view headerMarkup, Justify justify = Justify::Left, Fit fit = Fit::Cut);

    /// Adds a row of cells in markup, one for each column. Throws MarkupError for a cell that is not
    /// valid markup and std::invalid_argument for a count that differs from the columns'; the
    /// table is then as it was.
    Table& AddRow(std::initializer_list<std::string_view> cellsMarkup);

    std::size_t RowCount() const { return rows_.size(); }

    /// The table as lines, each ending in a line feed, with ANSI styles when ansi is set. When it
    /// would be wider than width columns, the widest Cut columns are narrowed (never below their
    /// header) and their cells cut; Whole columns keep every cell whole. When that cannot make it
    /// fit, the table keeps its natural width and nothing is cut: the terminal wraps its lines.
    std::string Render(std::size_t width, bool ansi) const;

private:
    struct Column {
        StyledText Header;
        Justify Alignment;
        Fit Fitting;
    };

    std::vector<std::size_t> ColumnWidths(std::size_t width) const;

    std::vector<Column> columns_;
    std::vector<std::vector<StyledText>> rows_;
};

}  // namespace ZentuTelemetry::Platform::Terminal
