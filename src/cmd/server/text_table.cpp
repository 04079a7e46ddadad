/*
 * Lays out rows in two passes: the first finds the widest entry of each column, the second pads to
 * it. Both measure with characters(), so multi-byte text is not over-counted.
 */
#include "cmd/server/text_table.h"

#include "codec/utf8.h"

#include <algorithm>

namespace tarnwick::cmd {

namespace {

std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); pos += codec::decodeRune(text, pos).length) ++count;
    return count;
}

}  // namespace

std::string textTable(const std::vector<TableRow>& rows) {
    const std::size_t columns = rows.empty() ? 0 : rows.front().size();
    std::vector<std::size_t> widths(columns, 0);
    for (const TableRow& row : rows) {
        for (std::size_t c = 0; c < columns; ++c) widths[c] = std::max(widths[c], characters(row[c]));
    }
    std::string text;
    for (const TableRow& row : rows) {
        for (std::size_t c = 0; c < columns; ++c) {
            text += row[c];
            // With a width of 5, an entry of 3 characters gets 4 blanks; the last column gets
            // none.
            if (c + 1 < columns) text.append(widths[c] - characters(row[c]) + 2, ' ');
        }
        text += '\n';
    }
    return text;
}

}  // namespace tarnwick::cmd
