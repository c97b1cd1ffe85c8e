/*
 * Turns the rows, SNP codes and recorded truth of a data set into figures of its population
 * structure. StructureSnps picks SNPs away from the models and pairs, and ComponentSnps thins them
 * again; both give 1-based positions, while the numerical functions take columns of codes, where 0
 * is a missing call and 1 to 3 stand for 0 to 2 minor alleles. PrincipalComponents wraps such
 * columns in a matrix-free operator, passes it to an eigen solver and then fixes shares and signs.
 * ReadAncestryTable checks a table against the truth row by row and throws at the first mismatch.
 * The Fst, trend and ancestry functions keep no state between calls.
 */
#include "Structure.h"

#include <Eigen/Dense>
#include <Spectra/SymEigsSolver.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "Analysis.h"
#include "InParallel.h"

namespace tarvex::report {

namespace {

// Marks a figure that cannot be formed and, as a slope in m_linear, a SNP with missing calls. NaN
// compares unequal even to itself, so tests for it need std::isnan.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// True when SNP j (0-based) lies on the chromosome of some model SNP and at most kNearModel from
// it, that distance included. Model positions are 1-based, hence the at - 1, and one outside the
// truth's SNPs is passed over.
bool InWindowOfModel(const Truth& truth, std::size_t j) {
    if (truth.snpPositions.size() != truth.snpMafs.size()) return false;
    for (const TruthModel& m : truth.models)
        for (const std::int32_t at : m.positions)
            if (at >= 1 && at <= std::ssize(truth.snpPositions) &&
                truth.snpChromosomes[j] == truth.snpChromosomes[static_cast<std::size_t>(at - 1)] &&
                std::llabs(truth.snpPositions[j] - truth.snpPositions[static_cast<std::size_t>(at - 1)]) <= kNearModel)
                return true;
    return false;
}

// The standardised value of each code of a SNP (Patterson et al. 2006): a missing call 0.
std::array<double, 4> StandardisedCodes(const std::vector<std::uint8_t>& codes) {
    // Codes 1, 2, 3 give typed 3 and sum 3, so mean 1, p = 4/8 = 0.5 and sd 0.5, and the values
    // are -2, 0 and 2.
    double typed = 0, sum = 0;
    for (const std::uint8_t c : codes)
        if (c >= 1) typed += 1, sum += c - 1;
    std::array<double, 4> value{};
    // With no call typed the mean would be 0/0; all four values stay 0 and the SNP adds nothing to
    // the products.
    if (typed == 0) return value;
    // sum is at most 2 * typed, so the added 1 and 2 keep p strictly between 0 and 1. A SNP with
    // one genotype throughout therefore still has a positive sd to divide by.
    const double mean = sum / typed, p = (1 + sum) / (2 + 2 * typed), sd = std::sqrt(p * (1 - p));
    for (int c = 1; c <= 3; ++c) value[static_cast<std::size_t>(c)] = (c - 1 - mean) / sd;
    return value;
}

// X X^T / M for Spectra, never held: X's codes and each SNP's four values. Each
// product sums every entry in one order whatever the threads. A SNP with no missing
// call has value(code) = slope code + shift: its sums run over the codes themselves,
// which vectorise (the report of 12000 individuals, 5000 thinned SNPs, on one thread:
// 12.6 s looking each value up, 7.9 s so).
class StandardisedRelationship {
public:
    using Scalar = double;

    // Works out each SNP's values once, so that a product only reads them. m_values and m_linear
    // are filled in the order of the columns and share their index j.
    StandardisedRelationship(const CodeColumns& columns, std::int64_t rows, unsigned threads)
        : m_columns(columns), m_rows(rows), m_threads(threads), m_snpSums(columns.size()) {
        for (const auto* column : columns) {
            m_values.push_back(StandardisedCodes(*column));
            const bool complete = std::find(column->begin(), column->end(), 0) == column->end();
            const auto& v = m_values.back();
            // The slope is the step between neighbouring codes and the shift is the value code 0
            // would have on that line. Values -2, 0, 2 give slope 2 and shift -4, and code 3 gives
            // 2 * 3 - 4 = 2. A missing call's value of 0 is off the line, so such a SNP gets NaN
            // and uses the lookup.
            m_linear.push_back(complete ? std::array<double, 2>{v[2] - v[1], v[1] - (v[2] - v[1])}
                                        : std::array<double, 2>{kNaN, kNaN});
        }
    }
    Eigen::Index rows() const { return m_rows; }
    Eigen::Index cols() const { return m_rows; }

    // Multiplies in two passes: first m_snpSums = X^T in / M, one entry a SNP, then out = X
    // m_snpSums, one entry a row. The second pass reads every entry of the first, so the first
    // must be complete before it starts.
    void perform_op(const double* in, double* out) const {
        const auto snps = std::ssize(m_columns);
        const double inSum = std::accumulate(in, in + m_rows, 0.0);
        InParallel(snps, m_threads, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t j = begin; j < end; ++j) m_snpSums[static_cast<std::size_t>(j)] = snpSum(j, in, inSum) / static_cast<double>(snps);
        }, 16);
        double shift = 0;   // the complete SNPs' shifts, the same for every row
        for (std::int64_t j = 0; j < snps; ++j)
            if (const auto& l = m_linear[static_cast<std::size_t>(j)]; !std::isnan(l[0])) shift += l[1] * m_snpSums[static_cast<std::size_t>(j)];
        // The split is by rows here, so no two ranges write the same entry of out. Within each row
        // the SNPs are added in the order of j, wherever the ranges are cut, which keeps the
        // rounding the same.
        InParallel(m_rows, m_threads, [&](std::int64_t begin, std::int64_t end) {
            std::fill(out + begin, out + end, shift);
            for (std::int64_t j = 0; j < snps; ++j) addSnp(j, begin, end, out);
        }, 256);
    }

    // The trace of X X^T / M: the sum of every eigenvalue.
    double trace() const {
        // A diagonal entry is the sum of one row's squared values over M, so the trace needs only
        // the codes and no product. The matrix has no negative eigenvalue, so the trace can serve
        // as the whole that each eigenvalue is a share of.
        double sum = 0;
        for (std::size_t j = 0; j < m_columns.size(); ++j)
            for (const std::uint8_t c : *m_columns[j]) sum += m_values[j][c] * m_values[j][c];
        return sum / static_cast<double>(m_columns.size());
    }

    // The product with the i-th unit vector is the matrix's column i. Each column costs a full
    // pass over the codes and the result holds rows squared doubles, so this suits small data sets
    // only.
    Eigen::MatrixXd dense() const {
        Eigen::MatrixXd grm(m_rows, m_rows);
        Eigen::VectorXd unit = Eigen::VectorXd::Zero(m_rows);
        for (Eigen::Index i = 0; i < m_rows; ++i) {
            // Only one entry is 1 at a time; it is set back to 0 after the product so that the
            // next column starts from a zero vector.
            unit[i] = 1;
            perform_op(unit.data(), grm.col(i).data());
            unit[i] = 0;
        }
        return grm;
    }

private:
    // Sum over rows of SNP j's value times in.
    double snpSum(std::int64_t j, const double* in, double inSum) const {
        const std::uint8_t* codes = m_columns[static_cast<std::size_t>(j)]->data();
        const auto& [slope, shift] = m_linear[static_cast<std::size_t>(j)];
        double sum = 0;
        if (!std::isnan(slope)) {   // four sums side by side, which the compiler may keep in one register
            std::array<double, 8> part{};
            std::int64_t i = 0;
            for (; i + 8 <= m_rows; i += 8)
                for (int k = 0; k < 8; ++k) part[static_cast<std::size_t>(k)] += codes[i + k] * in[i + k];
            // The rows left over when m_rows is no multiple of 8: of 20 rows, 16 go through the
            // eight partial sums and 4 through here.
            for (; i < m_rows; ++i) sum += codes[i] * in[i];
            sum += ((part[0] + part[1]) + (part[2] + part[3])) + ((part[4] + part[5]) + (part[6] + part[7]));
            // The sum of (slope * code + shift) * in splits into slope * sum(code * in) + shift *
            // sum(in). The last sum is the same for every SNP, so the caller passes it in.
            return slope * sum + shift * inSum;
        }
        const auto& value = m_values[static_cast<std::size_t>(j)];
        for (std::int64_t i = 0; i < m_rows; ++i) sum += value[codes[i]] * in[i];
        return sum;
    }

    // SNP j's part of rows [begin, end) of the product; a complete SNP's shift is added beforehand.
    void addSnp(std::int64_t j, std::int64_t begin, std::int64_t end, double* out) const {
        const std::uint8_t* codes = m_columns[static_cast<std::size_t>(j)]->data();
        const double w = m_snpSums[static_cast<std::size_t>(j)];
        if (const double slope = m_linear[static_cast<std::size_t>(j)][0]; !std::isnan(slope)) {
            // Only the slope's part is added. Adding the shift here as well would count it twice,
            // since out was filled with the shifts' total.
            const double scaled = slope * w;
            for (std::int64_t i = begin; i < end; ++i) out[i] += scaled * codes[i];
            return;
        }
        const auto& value = m_values[static_cast<std::size_t>(j)];
        for (std::int64_t i = begin; i < end; ++i) out[i] += value[codes[i]] * w;
    }

    // Held by reference: the columns, and the code vectors they point to, must outlive this
    // object.
    const CodeColumns& m_columns;
    std::int64_t m_rows;
    unsigned m_threads;
    // Indexed by SNP and then by code, so entry 0 is the missing call's value.
    std::vector<std::array<double, 4>> m_values;
    std::vector<std::array<double, 2>> m_linear;   // a complete SNP's slope and shift, else NaN
    // Scratch space that the const perform_op overwrites on each call, so two products on the same
    // object must not run at the same time.
    mutable std::vector<double> m_snpSums;
};

// A component's sign is arbitrary: its largest entry is made positive, so a data set's plot keeps its sides.
void FixSign(std::vector<double>& score) {
    const auto largest = std::max_element(score.begin(), score.end(),
                                          [](double a, double b) { return std::fabs(a) < std::fabs(b); });
    // Scores (0.1, -0.8, 0.3) become (-0.1, 0.8, -0.3). Of entries with the same magnitude the
    // first decides; an empty score is left alone.
    if (largest != score.end() && *largest < 0)
        for (double& v : score) v = -v;
}

// Where the data set is too small for Lanczos (Spectra wants nev < ncv <= n), the whole matrix.
constexpr std::int64_t kDenseRows = 200;

// Gives the count largest eigenvalues with their unit vectors, largest first on both paths. It
// relies on the caller to keep count between 1 and n - 1. For Lanczos the basis has at least 30
// vectors: 10 components would need 21 and get 30, while 20 get 41.
Components EigenpairsOf(StandardisedRelationship& grm, int count) {
    Components c;
    const std::int64_t n = grm.rows();
    if (n <= kDenseRows) {
        const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(grm.dense());
        for (int k = 0; k < count; ++k) {
            // Eigen sorts the eigenvalues upwards, so the largest is in the last column and k
            // counts back from there.
            const Eigen::Index at = n - 1 - k;
            c.eigenvalues.push_back(solver.eigenvalues()[at]);
            const Eigen::VectorXd v = solver.eigenvectors().col(at);
            c.scores.emplace_back(v.data(), v.data() + n);
        }
        return c;
    }
    // a wider Lanczos basis or a looser tolerance saved a fifth of the products at the most (250 at 12000
    // individuals and 10 components; the components past the populations' lie in the noise's bulk)
    Spectra::SymEigsSolver<StandardisedRelationship> solver(grm, count, std::min<std::int64_t>(n, std::max(2 * count + 1, 30)));
    solver.init();
    solver.compute(Spectra::SortRule::LargestAlge, 1000, 1e-8);
    // On failure the eigenvalues and scores stay empty and only the reason is set, so failure has
    // to be looked at before the scores are used.
    if (solver.info() != Spectra::CompInfo::Successful) {
        c.failure = fmt::format("the eigen solver did not converge within 1000 restarts ({} products)",
                                solver.num_operations());
        return c;
    }
    const Eigen::VectorXd values = solver.eigenvalues();
    const Eigen::MatrixXd vectors = solver.eigenvectors();
    for (int k = 0; k < count; ++k) {
        c.eigenvalues.push_back(values[k]);
        c.scores.emplace_back(vectors.col(k).data(), vectors.col(k).data() + n);
    }
    return c;
}

// A row's name as the data set's files give it: case<k> and control<k>, or ind<r>.
class RowNames {
public:
    // Cases and controls are numbered separately from 1 in row order: case, control, case become
    // case1, control1, case2. Only a pointer to status is kept, so the vector must outlive this
    // object.
    explicit RowNames(const std::vector<Status>& status) {
        std::int64_t cases = 0, controls = 0;
        for (const Status s : status) m_numbers.push_back(s == Status::Case ? ++cases : ++controls);
        m_status = &status;
    }
    // Either form is accepted, row by row. The third row of the example case, control, case has
    // index 2 and matches both case2 and ind3.
    bool matches(std::size_t row, std::string_view id) const {
        if (id == fmt::format("ind{}", row + 1)) return true;
        return id == fmt::format("{}{}", (*m_status)[row] == Status::Case ? "case" : "control", m_numbers[row]);
    }
    std::string expected(std::size_t row) const {
        return fmt::format("{}{} or ind{}", (*m_status)[row] == Status::Case ? "case" : "control", m_numbers[row], row + 1);
    }

private:
    std::vector<std::int64_t> m_numbers;
    const std::vector<Status>* m_status = nullptr;
};

// Empty fields are kept: two tabs in a row give an empty field between them, and an empty line
// gives one empty field. The views point into the line's text and go stale once that changes.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) return fields;
        start = tab + 1;
    }
}

int PopulationIndex(const Truth& truth, std::string_view name) {
    for (std::size_t k = 0; k < truth.populations.size(); ++k)
        if (truth.populations[k].name == name) return static_cast<int>(k);
    return -1;
}

// The header: individual, population, then each population of the truth once; at [column] its population.
std::vector<int> AncestryColumns(const std::string& path, const Truth& truth, const std::string& header) {
    const std::vector<std::string_view> fields = Fields(header);
    if (fields.size() < 3 || fields[0] != "individual" || fields[1] != "population")
        throw TruthError(fmt::format("{}:1: the header must be \"individual\", \"population\" and a column per "
                                     "population, tab-separated",
                                     path));
    std::vector<int> columns;
    for (std::size_t f = 2; f < fields.size(); ++f) {
        const int k = PopulationIndex(truth, fields[f]);
        if (k < 0) throw TruthError(fmt::format("{}:1: column \"{}\" is no population of {}", path, fields[f], truth.path));
        if (std::find(columns.begin(), columns.end(), k) != columns.end())
            throw TruthError(fmt::format("{}:1: column \"{}\" is given twice", path, fields[f]));
        columns.push_back(k);
    }
    // The columns are known and distinct by now, so an equal count means that each population has
    // exactly one. Their order is free, which is why the indices are returned.
    if (columns.size() != truth.populations.size())
        throw TruthError(fmt::format("{}:1: {} population columns, where {} names {}", path, columns.size(), truth.path,
                                     truth.populations.size()));
    return columns;
}

// Each population's cases and controls in the file against the truth's.
void RequireSizes(const AncestryTable& table, const Truth& truth, const std::vector<Status>& status) {
    // Entry 0 counts cases and entry 1 controls. The table must already have a population for each
    // row of status, which the caller checks first.
    std::vector<std::array<std::int64_t, 2>> counted(truth.populations.size(), {0, 0});
    for (std::size_t r = 0; r < status.size(); ++r)
        counted[static_cast<std::size_t>(table.population[r])][status[r] == Status::Case ? 0 : 1] += 1;
    for (std::size_t k = 0; k < truth.populations.size(); ++k) {
        const TruthPopulation& p = truth.populations[k];
        const bool trait = truth.trait.has_value();
        // With a trait only the population's total is compared; without one the cases and the
        // controls must each agree.
        const bool fits = trait ? counted[k][0] + counted[k][1] == p.individuals()
                                : counted[k][0] == p.cases && counted[k][1] == p.controls;
        if (!fits)
            throw TruthError(fmt::format("{}: population {} has {} cases and {} controls, where {} gives {} and {}",
                                         table.path, p.name, counted[k][0], counted[k][1], truth.path, p.cases,
                                         p.controls));
    }
}

// Every k-th of `snps`, k the least that leaves at most `most`.
std::vector<std::int32_t> EveryKth(const std::vector<std::int32_t>& snps, std::int64_t most) {
    // Rounds the quotient up, so the cap holds: 12000 SNPs with most 5000 give a step of 3 and
    // keep 4000. An empty list still gets a step of 1, without which the loop would not advance;
    // most must be positive.
    const std::int64_t every = std::max<std::int64_t>(1, (std::ssize(snps) + most - 1) / most);
    std::vector<std::int32_t> kept;
    for (std::size_t i = 0; i < snps.size(); i += static_cast<std::size_t>(every)) kept.push_back(snps[i]);
    return kept;
}

}  // namespace

std::vector<std::int32_t> StructureSnps(const Truth& truth) {
    std::vector<bool> taken(static_cast<std::size_t>(std::max<std::int64_t>(truth.snps, 0)), false);
    const auto mark = [&](std::int32_t at) {
        // Positions outside the SNPs are ignored, and marking a SNP twice does no harm, so models
        // and pairs may share SNPs.
        if (at >= 1 && at <= std::ssize(taken)) taken[static_cast<std::size_t>(at - 1)] = true;
    };
    for (const TruthModel& m : truth.models)
        for (const std::int32_t at : m.positions) mark(at);
    for (const TruthPair& p : truth.pairs) mark(p.anchor), mark(p.partner);
    std::vector<std::int32_t> background;
    for (std::size_t j = 0; j < taken.size(); ++j)
        if (!taken[j] && !(truth.panel && InWindowOfModel(truth, j))) background.push_back(static_cast<std::int32_t>(j + 1));
    // One byte a code: 12000 individuals allow 100000000 / 12000 = 8333 SNPs. At 50000 individuals
    // the quotient is 2000 and the cap is kComponentSnps instead. The lower bound of 1 avoids a
    // division by zero.
    const std::int64_t individuals = std::max<std::int64_t>(1, truth.cases + truth.controls);
    return EveryKth(background, std::max(kComponentSnps, kStructureBytes / individuals));
}

std::vector<std::int32_t> ComponentSnps(const std::vector<std::int32_t>& thinned) {
    return EveryKth(thinned, kComponentSnps);
}

// The first listed file with the ending wins and is taken relative to the truth file's folder.
// Failing that, a/b.truth.json leads to a/b.ancestry.tsv, and a truth file of another name falls
// back on truth.output in the same folder. Nothing here checks that the file exists.
std::string AncestryPath(const Truth& truth) {
    const std::filesystem::path folder = std::filesystem::path(truth.path).parent_path();
    for (const std::string& file : truth.files)
        if (file.ends_with(".ancestry.tsv")) return (folder / file).string();
    const std::string suffix = ".truth.json";
    const std::string prefix = truth.path.ends_with(suffix) ? truth.path.substr(0, truth.path.size() - suffix.size())
                                                            : (folder / truth.output).string();
    return prefix + ".ancestry.tsv";
}

AncestryTable ReadAncestryTable(const std::string& path, const Truth& truth, const std::vector<Status>& status) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw TruthError(fmt::format("{}: cannot be read (the truth's populations give each row's there)", path));
    AncestryTable table;
    table.path = path;
    std::string line;
    // An empty file leaves line empty, which AncestryColumns then rejects as a bad header.
    std::getline(in, line);
    const std::vector<int> columns = AncestryColumns(path, truth, line);
    const RowNames names(status);
    for (int number = 2; std::getline(in, line); ++number) {
        // The rows accepted so far give the 0-based row of the next line. number is the line in
        // the file, two ahead of it because of the header and counting from 1.
        const std::size_t row = table.population.size();
        if (row == status.size())
            throw TruthError(fmt::format("{}:{}: more rows than the data set's {} individuals", path, number, status.size()));
        const std::vector<std::string_view> fields = Fields(line);
        if (fields.size() != columns.size() + 2)
            throw TruthError(fmt::format("{}:{}: {} fields, where the header has {}", path, number, fields.size(),
                                         columns.size() + 2));
        if (!names.matches(row, fields[0]))
            throw TruthError(fmt::format("{}:{}: individual \"{}\" where row {} of the data set is {}", path, number,
                                         fields[0], row + 1, names.expected(row)));
        const int population = PopulationIndex(truth, fields[1]);
        if (population < 0)
            throw TruthError(fmt::format("{}:{}: population \"{}\" is none of {}", path, number, fields[1], truth.path));
        std::vector<double> shares(truth.populations.size(), 0);
        double sum = 0;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const std::string_view text = fields[c + 2];
            double share = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), share);
            // The number must fill the whole field, so trailing text fails. Writing the range as a
            // negated test also turns away NaN, for which both comparisons are false.
            if (error != std::errc() || end != text.data() + text.size() || !(share >= 0 && share <= 1))
                throw TruthError(fmt::format("{}:{}: column {}: \"{}\" is not a share in 0 .. 1", path, number,
                                             truth.populations[static_cast<std::size_t>(columns[c])].name, text));
            // Stored under the truth's index and not the file's column, so later readers need not
            // know the header's order.
            shares[static_cast<std::size_t>(columns[c])] = share;
            sum += share;
        }
        // The tolerance leaves room for shares rounded to a few decimals in the file.
        if (std::fabs(sum - 1) > 1e-4)
            throw TruthError(fmt::format("{}:{}: the shares of ancestry sum to {}, not 1", path, number, sum));
        table.population.push_back(population);
        table.shares.push_back(std::move(shares));
    }
    // Too many rows were caught in the loop, so this catches a file that ends early. It has to
    // precede RequireSizes, which reads a population for each row of status.
    if (table.population.size() != status.size())
        throw TruthError(fmt::format("{}: {} rows, where the data set has {} individuals", path, table.population.size(),
                                     status.size()));
    RequireSizes(table, truth, status);
    return table;
}

Components PrincipalComponents(const CodeColumns& columns, std::int64_t rows, int count, unsigned threads) {
    Components c;
    c.snps = std::ssize(columns);
    // Each SNP's values sum to 0 over the rows, so the matrix has rank at most rows - 1, and at
    // most the number of SNPs. Components past either limit would only have eigenvalue 0.
    count = static_cast<int>(std::min<std::int64_t>({count, rows - 1, std::ssize(columns)}));
    if (count < 1) {
        c.failure = fmt::format("{} individuals and {} SNPs give no component", rows, columns.size());
        return c;
    }
    StandardisedRelationship grm(columns, rows, threads);
    Components made = EigenpairsOf(grm, count);
    made.snps = c.snps;
    if (!made.failure.empty()) return made;
    const double trace = grm.trace();
    // The trace is 0 when no SNP varies; the shares are then NaN instead of the result of a
    // division by zero.
    for (const double value : made.eigenvalues) made.varianceShares.push_back(trace > 0 ? value / trace : kNaN);
    for (std::vector<double>& score : made.scores) FixSign(score);
    return made;
}

PairFst HudsonFst(const CodeColumns& columns, const std::vector<std::int64_t>& first,
                  const std::vector<std::int64_t>& second, int blocks) {
    // per SNP the numerator and denominator, for the SNPs both groups have two alleles typed at
    std::vector<std::array<double, 2>> terms;
    // Two allele copies for each typed individual, with the frequency taken over those copies.
    // Missing calls enter neither count.
    const auto frequency = [](const std::vector<std::uint8_t>& codes, const std::vector<std::int64_t>& rows) {
        double copies = 0, minor = 0;
        for (const std::int64_t r : rows)
            if (const std::uint8_t c = codes[static_cast<std::size_t>(r)]; c >= 1) copies += 2, minor += c - 1;
        return std::pair{copies, copies > 0 ? minor / copies : 0.0};
    };
    for (const auto* column : columns) {
        const auto [n1, p1] = frequency(*column, first);
        const auto [n2, p2] = frequency(*column, second);
        // One typed individual gives two copies, so this drops a SNP only when a whole group is
        // missing there. It also keeps the n - 1 below from being 0 or less.
        if (n1 < 2 || n2 < 2) continue;
        // The last two terms take off the sampling noise in the squared difference, so a SNP's
        // numerator can be negative. With p1 = 0.2, p2 = 0.6 and 10 copies in each group it is
        // 0.16 - 0.0178 - 0.0267 = 0.1156, over a denominator of 0.56.
        const double numerator = (p1 - p2) * (p1 - p2) - p1 * (1 - p1) / (n1 - 1) - p2 * (1 - p2) / (n2 - 1);
        terms.push_back({numerator, p1 * (1 - p2) + p2 * (1 - p1)});
    }
    PairFst r;
    r.snps = std::ssize(terms);
    double numerator = 0, denominator = 0;
    for (const auto& [n, d] : terms) numerator += n, denominator += d;
    r.fst = denominator > 0 ? numerator / denominator : kNaN;
    // No more blocks than SNPs, so none is empty. Fewer than two give no spread to measure, and
    // the standard error is then NaN while fst stands.
    r.blocks = static_cast<int>(std::min<std::int64_t>(blocks, r.snps));
    if (r.blocks < 2) {
        r.standardError = kNaN;
        return r;
    }
    std::vector<double> left;
    for (int b = 0; b < r.blocks; ++b) {
        double n = numerator, d = denominator;
        // The block's terms are taken off the totals, which saves summing all the others again.
        // The integer bounds meet without gap or overlap: 10 SNPs in 3 blocks give 0 to 3, 3 to 6
        // and 6 to 10, each end excluded.
        for (std::int64_t j = r.snps * b / r.blocks; j < r.snps * (b + 1) / r.blocks; ++j)
            n -= terms[static_cast<std::size_t>(j)][0], d -= terms[static_cast<std::size_t>(j)][1];
        // A single NaN here carries through the mean into the standard error.
        left.push_back(d > 0 ? n / d : kNaN);
    }
    const double mean = std::accumulate(left.begin(), left.end(), 0.0) / r.blocks;
    double squares = 0;
    for (const double v : left) squares += (v - mean) * (v - mean);
    // The estimates that leave out one block share most of their data and so lie close together;
    // the factor (B - 1) / B on the plain sum of squares, not on their variance, makes up for
    // that.
    r.standardError = std::sqrt((r.blocks - 1.0) / r.blocks * squares);
    return r;
}

// The numerator equals the sum of drift * (x - y)^2, so equal mixtures give 0. With drifts 0.1 and
// 0.2, x = (1, 0) and y = (0.5, 0.5) give xx 0.1, yy 0.075 and xy 0.05, hence 0.075 / 1.9 = 0.039.
double BaldingNicholsFst(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& drift) {
    double xx = 0, yy = 0, xy = 0;
    for (std::size_t k = 0; k < drift.size(); ++k) {
        xx += x[k] * x[k] * drift[k];
        yy += y[k] * y[k] * drift[k];
        xy += x[k] * y[k] * drift[k];
    }
    return (xx + yy - 2 * xy) / (2 * (1 - xy));
}

// status is indexed by place in rows, so entry i belongs to individual rows[i], whereas codes and
// component scores are indexed by the data set's row. A SNP without a usable statistic keeps NaN,
// so the result stays aligned with columns.
std::vector<double> TrendChiSquares(const CodeColumns& columns, const std::vector<std::int64_t>& rows,
                                    const std::vector<double>& status,
                                    const std::vector<std::vector<double>>& components, unsigned threads) {
    const auto n = static_cast<Eigen::Index>(rows.size());
    const auto k = static_cast<Eigen::Index>(components.size());
    Eigen::MatrixXd covariates(n, k + 1);
    for (Eigen::Index i = 0; i < n; ++i) {
        covariates(i, 0) = 1;
        for (Eigen::Index c = 0; c < k; ++c)
            covariates(i, c + 1) = components[static_cast<std::size_t>(c)][static_cast<std::size_t>(rows[static_cast<std::size_t>(i)])];
    }
    const Eigen::HouseholderQR<Eigen::MatrixXd> qr(covariates);
    // Only the first k + 1 columns of Q are formed. They are orthonormal and span the covariates,
    // so q * (q^T v) is the fitted part of a vector v and no system has to be solved for each SNP.
    const Eigen::MatrixXd q = qr.householderQ() * Eigen::MatrixXd::Identity(n, k + 1);
    const Eigen::VectorXd y = Eigen::Map<const Eigen::VectorXd>(status.data(), n);
    const Eigen::VectorXd yResidual = y - q * (q.transpose() * y);
    const double yy = yResidual.squaredNorm();
    std::vector<double> chiSquares(columns.size(), kNaN);
    const double df = static_cast<double>(n - k - 1);
    InParallel(std::ssize(columns), threads, [&](std::int64_t begin, std::int64_t end) {
        Eigen::VectorXd g(n);
        for (std::int64_t j = begin; j < end; ++j) {
            const auto& codes = *columns[static_cast<std::size_t>(j)];
            double typed = 0, sum = 0;
            for (Eigen::Index i = 0; i < n; ++i)
                if (const std::uint8_t c = codes[static_cast<std::size_t>(rows[static_cast<std::size_t>(i)])]; c >= 1)
                    typed += 1, sum += c - 1;
            if (typed == 0) continue;
            for (Eigen::Index i = 0; i < n; ++i) {   // a missing call at the SNP's mean
                const std::uint8_t c = codes[static_cast<std::size_t>(rows[static_cast<std::size_t>(i)])];
                g[i] = c >= 1 ? c - 1.0 : sum / typed;
            }
            // The squared length of the genotypes' residual by Pythagoras: the whole less the
            // fitted part, without forming the residual itself.
            const double gg = g.squaredNorm() - (q.transpose() * g).squaredNorm();
            // What is left can be pure rounding error when a SNP does not vary or the covariates
            // explain it fully. The bound is relative to the genotypes' own length, and the
            // negated test also skips a NaN.
            if (!(gg > 1e-9 * g.squaredNorm()) || !(yy > 0)) continue;
            // The status residual is orthogonal to the covariates, so the raw genotypes give the
            // same product as their residuals would.
            const double gy = g.dot(yResidual);
            chiSquares[static_cast<std::size_t>(j)] = df * gy * gy / (gg * yy);
        }
    }, 64);
    return chiSquares;
}

namespace {

// The log-likelihood of minor-allele counts g at frequencies f = P q.
double AncestryLogLikelihood(const std::vector<int>& g, const std::vector<std::vector<double>>& p,
                             const Eigen::VectorXd& q) {
    // The binomial coefficients are left out: they do not depend on q, so comparisons between two
    // values of q are unaffected.
    double ll = 0;
    for (std::size_t j = 0; j < g.size(); ++j) {
        if (g[j] < 0) continue;
        double f = 0;
        for (Eigen::Index k = 0; k < q.size(); ++k) f += q[k] * p[static_cast<std::size_t>(k)][j];
        // Keeps both logarithms finite when a mixture's frequency is exactly 0 or 1.
        f = std::clamp(f, 1e-9, 1 - 1e-9);
        ll += g[j] * std::log(f) + (2 - g[j]) * std::log(1 - f);
    }
    return ll;
}

// The point of the simplex nearest q (Euclidean).
Eigen::VectorXd OntoSimplex(const Eigen::VectorXd& q) {
    // Subtracts one shift from all the shares and cuts at 0, the shift chosen so that the rest
    // sums to 1. For (0.9, 0.4, -0.3) the trial shifts are -0.1, 0.15 and 0; the last is refused
    // as -0.3 is not above it, so 0.15 holds and the result is (0.75, 0.25, 0).
    std::vector<double> sorted(q.data(), q.data() + q.size());
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    double sum = 0, shift = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        sum += sorted[i];
        const double t = (sum - 1) / static_cast<double>(i + 1);
        if (sorted[i] - t > 0) shift = t;
    }
    return (q.array() - shift).max(0.0).matrix();
}

}  // namespace

// Each p[k] needs a frequency for every entry of g. The likelihood is concave in q, so climbing
// from equal shares cannot end at a lesser peak. If all the counts are missing no step raises it,
// and the equal shares come back.
std::vector<double> EstimateAncestry(const std::vector<int>& g, const std::vector<std::vector<double>>& p) {
    const auto sources = static_cast<Eigen::Index>(p.size());
    Eigen::VectorXd q = Eigen::VectorXd::Constant(sources, 1.0 / static_cast<double>(sources));
    double ll = AncestryLogLikelihood(g, p, q);
    for (int step = 0; step < 50; ++step) {
        Eigen::VectorXd gradient = Eigen::VectorXd::Zero(sources);
        Eigen::MatrixXd information = Eigen::MatrixXd::Zero(sources, sources);
        for (std::size_t j = 0; j < g.size(); ++j) {
            if (g[j] < 0) continue;
            Eigen::VectorXd pj(sources);
            for (Eigen::Index k = 0; k < sources; ++k) pj[k] = p[static_cast<std::size_t>(k)][j];
            const double f = std::clamp(q.dot(pj), 1e-9, 1 - 1e-9);
            gradient += (g[j] / f - (2 - g[j]) / (1 - f)) * pj;
            // The negated second derivative of the log-likelihood: a sum of outer products with
            // weights that are not negative, so Newton's direction points uphill.
            information += (g[j] / (f * f) + (2 - g[j]) / ((1 - f) * (1 - f))) * pj * pj.transpose();
        }
        // Newton's step within the simplex's plane: the direction's shares sum to 0
        Eigen::MatrixXd kkt = Eigen::MatrixXd::Zero(sources + 1, sources + 1);
        // The border of ones adds the constraint that the direction sums to 0, with its multiplier
        // as the extra unknown; head(sources) drops that multiplier from the solution.
        kkt.topLeftCorner(sources, sources) = information;
        kkt.block(0, sources, sources, 1).setOnes();
        kkt.block(sources, 0, 1, sources).setOnes();
        Eigen::VectorXd right = Eigen::VectorXd::Zero(sources + 1);
        right.head(sources) = gradient;
        const Eigen::VectorXd direction = kkt.colPivHouseholderQr().solve(right).head(sources);
        bool moved = false;
        // Halves the step until the likelihood rises, trying 20 lengths at most, from 1 down to
        // about 0.0000019. The projection comes before the comparison, so the point judged is the
        // one that would be kept.
        for (double length = 1; length > 1e-6 && !moved; length /= 2) {
            const Eigen::VectorXd next = OntoSimplex(q + length * direction);
            const double nextLl = AncestryLogLikelihood(g, p, next);
            if (nextLl > ll) {
                // A gain that moves no share by more than 1e-8 is still kept, but moved stays
                // false and ends the outer loop too. Finding no gain at any length ends it in the
                // same way.
                moved = (next - q).cwiseAbs().maxCoeff() > 1e-8;
                q = next;
                ll = nextLl;
                if (!moved) break;
            }
        }
        if (!moved) break;
    }
    return {q.data(), q.data() + q.size()};
}

}  // namespace tarvex::report
