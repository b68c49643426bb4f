/*
 * Compares whole rendered tables, borders included, with the expected text. Each test adds its
 * columns first, then rows of markup, and passes Render a width limit and a flag for escapes. The
 * last test covers rejected calls instead of output.
 */
#include "platform/terminal/Table.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

namespace ZentuTelemetry::Platform::Terminal {
namespace {

TEST(TableTest, SizesColumnsToTheirWidestCellAndAlignsThem) {
    Table table;
    table.AddColumn("Date").AddColumn("Input", Justify::Right).AddColumn("Total", Justify::Right);
    table.AddRow({"2024-05-01", "12", "[bold]1,234,567[/]"});
    table.AddRow({"2024-04-30", "1,000,000", "[bold]0[/]"});
    EXPECT_EQ(table.RowCount(), 2u);
    EXPECT_EQ(table.Render(80, false),
              "┌────────────┬───────────┬───────────┐\n"
              "│ Date       │     Input │     Total │\n"
              "├────────────┼───────────┼───────────┤\n"
              "│ 2024-05-01 │        12 │ 1,234,567 │\n"
              "│ 2024-04-30 │ 1,000,000 │         0 │\n"
              "└────────────┴───────────┴───────────┘\n");
}

// The CJK cell takes 9 bytes but 6 columns and sets the width of Repo. The accented word takes 6
// bytes but 4 columns, so two spaces pad it, and the escaped brackets count as the three
// characters they show.
TEST(TableTest, MeasuresWideAndCombiningCharactersByColumns) {
    Table table;
    table.AddColumn("Rank", Justify::Right).AddColumn("Repo");
    table.AddRow({"1", "日本語"});
    table.AddRow({"22", "cafe\u0301"});
    table.AddRow({"333", "[[x]]"});
    EXPECT_EQ(table.Render(80, false),
              "┌──────┬────────┐\n"
              "│ Rank │ Repo   │\n"
              "├──────┼────────┤\n"
              "│    1 │ 日本語 │\n"
              "│   22 │ cafe\u0301   │\n"
              "│  333 │ [x]    │\n"
              "└──────┴────────┘\n");
}

// Borders and padding take 7 of the 20 columns, which leaves 13. Rank keeps its 4, so Repo drops
// from 27 to 9: eight characters and the ellipsis.
TEST(TableTest, NarrowsTheWidestColumnToFitTheWidth) {
    Table table;
    table.AddColumn("Rank", Justify::Right).AddColumn("Repo");
    table.AddRow({"1", "a-very-long-repository-name"});
    EXPECT_EQ(table.Render(20, false),
              "┌──────┬───────────┐\n"
              "│ Rank │ Repo      │\n"
              "├──────┼───────────┤\n"
              "│    1 │ a-very-l… │\n"
              "└──────┴───────────┘\n");
}

// Escapes add nothing to a cell's width, and the padding comes after the reset, so it stays
// unstyled.
TEST(TableTest, RendersStyledCellsWithTheirEscapes) {
    Table table;
    table.AddColumn("User").AddColumn("Repo");
    table.AddRow({"[bold green]abc...[/]", "[dim]-[/]"});
    EXPECT_EQ(table.Render(80, true),
              "┌────────┬──────┐\n"
              "│ User   │ Repo │\n"
              "├────────┼──────┤\n"
              "│ \x1b[1;32mabc...\x1b[0m │ \x1b[2m-\x1b[0m    │\n"
              "└────────┴──────┘\n");
}

TEST(TableTest, ARowThatCannotBeMadeLeavesTheTableAsItWas) {
    Table table;
    table.AddColumn("User").AddColumn("Repo");
    EXPECT_THROW(table.AddRow({"ab[c...", "x"}), MarkupError);
    EXPECT_THROW(table.AddRow({"only one"}), std::invalid_argument);
    EXPECT_EQ(table.RowCount(), 0u);
    // Once a row is accepted the columns are fixed, so the late AddColumn must throw.
    table.AddRow({"a", "b"});
    EXPECT_THROW(table.AddColumn("Late"), std::logic_error);
}

}  // namespace
}  // namespace ZentuTelemetry::Platform::Terminal
