#pragma once
// PLINK's output tables (.frq.counts, .assoc, .hwe, .acount): a header of
// column names, then rows of words.
#include <map>
#include <string>
#include <vector>

#include "FormatReaders.h"
#include "TempDir.h"

namespace tarvex::testing {

struct Table {
    std::map<std::string, std::size_t> column;
    std::vector<std::vector<std::string>> rows;
    const std::string& at(std::size_t row, const std::string& name) const { return rows[row][column.at(name)]; }
};

inline Table ReadTable(const std::string& path) {
    const std::string bytes = ReadFile(path);
    Table table;
    std::size_t n = 0;
    for (std::size_t start = 0, stop; (stop = bytes.find('\n', start)) != std::string::npos; start = stop + 1, ++n) {
        auto words = decoding::Words(bytes.substr(start, stop - start));
        if (n == 0)
            for (std::size_t c = 0; c < words.size(); ++c) table.column[words[c]] = c;
        else
            table.rows.push_back(std::move(words));
    }
    return table;
}

}  // namespace tarvex::testing
