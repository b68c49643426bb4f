#pragma once
// A bordered table whose columns are as wide as their widest cell.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/StyledText.hpp"

namespace ZentuTelemetry::Platform::Terminal {

enum class Justify { Left, Right };

class Table {
public:
    /// Adds a column with a header cell in markup; the header is aligned like the column's cells.
    /// Throws MarkupError for markup that is not valid, std::logic_error once rows were added.
    Table& AddColumn(std::string_view headerMarkup, Justify justify = Justify::Left);

    /// Adds a row of cells in markup, one for each column. Throws MarkupError for a cell that is not
    /// valid markup and std::invalid_argument for a count that differs from the columns'; the
    /// table is then as it was.
    Table& AddRow(std::initializer_list<std::string_view> cellsMarkup);

    std::size_t RowCount() const { return rows_.size(); }

    /// The table as lines, each ending in a line feed, with ANSI styles when ansi is set. When it
    /// would be wider than width columns the widest columns are narrowed and their cells cut.
    std::string Render(std::size_t width, bool ansi) const;

private:
    struct Column {
        StyledText Header;
        Justify Alignment;
    };

    std::vector<std::size_t> ColumnWidths(std::size_t width) const;

    std::vector<Column> columns_;
    std::vector<std::vector<StyledText>> rows_;
};

}  // namespace ZentuTelemetry::Platform::Terminal
