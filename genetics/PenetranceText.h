#pragma once
// Penetrance tables as text: our penetrance file with a note after each value,
// and the model files of GAMETES-style pure-epistasis simulators.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Errors.h"

namespace tarvex {

// The genotypes of cell c (1-based) of a k-way model: SNP 1 is A, SNP 2 B and
// so on; upper case is the major allele ("AA Bb" is codes 1 and 2).
std::string CellGenotypes(int cell, int k);

// Why a made table cannot be used, or "": the penetrance file's check reads a
// value below 5e-7 as 0, and a table of such values only as "Error! all=0.".
std::string UnusableTable(const std::vector<double>& table);

// A penetrance file that "Check" reads: one value per line in cell order, each
// with the fewest digits that read back as the same double, then two blanks
// and the cell's genotypes ("0.0123  AA Bb").
std::string PenetranceFileText(const std::vector<double>& table, int k);

// A GAMETES-style model file:
//   Attribute names:<TAB>P0<TAB>P1
//   Minor allele frequencies:<TAB>0.200<TAB>0.200
//   Prevalence: 0.1
//   Heritability: 0.02
//   Table:
//   (a blank line)
//   rows of three comma-separated values
// The last SNP varies along a row, the next-to-last down the rows; for three
// SNPs the rows come in blocks of three, one block per code of SNP 1, with a
// blank line between blocks; for four SNPs the blocks are grouped by SNP 1
// with two blank lines between groups. Read in order, the values are in our
// cell order.
struct ModelFile {
    std::vector<std::string> names;
    std::vector<double> mafs;
    std::optional<double> prevalence;     // as the file states it
    std::optional<double> heritability;   // as the file states it
    std::vector<double> table;
};

// A model file that cannot be read; what() names the line.
class ModelFileError : public ErrorOf<ErrorKind::CheckFailed> {
public:
    using ErrorOf::ErrorOf;
};

// Reads a model file: as many MAFs as names, 1 to 4 of them, then 3^k values in
// [0, 1], three to a row. Blank lines in the table are skipped; lines before
// "Table:" other than the four above are ignored.
ModelFile ReadModelFile(std::string_view text);

// A model file of this table; names P0, P1, ... when none are given. A
// heritability that is undefined (K = 0 or 1) is written as "undefined".
std::string ModelFileText(const ModelFile& model);

}  // namespace tarvex
