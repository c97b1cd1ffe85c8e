// GAMETES' table read back: a header of SNP names and Class (or Trait), each
// tab-separated; then a line per individual of minor-allele counts 0, 1, 2 (or
// the missing code), each with its tab, and Class 1 (case) or 0 (control), or
// the trait's value (TextLayouts.h).
#include <cmath>
#include <fstream>

#include "TallyReading.h"
#include "TextLayouts.h"

namespace tarvex {

namespace {

using namespace reading;

// The file's character for a minor-allele count. The code kept in memory is one more than the
// count, which leaves 0 for a missing call, hence the 1 added to kGametesZero.
constexpr char CountChar(int count) { return static_cast<char>(kGametesZero + 1 + count); }

// Line 1: the SNPs' names into tally.snpNames; whether the last column is a trait's.
bool ReadHeader(const std::string& path, std::string_view header, DataSetTally& tally) {
    // Without this a CR LF file would end in the last column's name plus a CR and be refused
    // below.
    if (header.ends_with('\r')) header.remove_suffix(1);
    // Every name is closed by a tab, so the word after the last tab is not taken as a SNP. A
    // header without a tab gives no SNPs, and the whole of it is then the last column's name.
    for (std::size_t from = 0;;) {
        const std::size_t tab = header.find('\t', from);
        if (tab == std::string_view::npos) break;
        tally.snpNames.emplace_back(header.substr(from, tab - from));
        from = tab + 1;
    }
    const std::size_t lastTab = header.rfind('\t');
    const std::string_view last = header.substr(lastTab == std::string_view::npos ? 0 : lastTab + 1);
    if (last != kGametesTrait && last != kGametesClass)
        throw DataSetError(fmt::format("{}: line 1 ends in \"{}\", not {} or {}: not a GAMETES file", path, last,
                                       kGametesClass, kGametesTrait));
    return last == kGametesTrait;
}

// The phenotype a line ends in: its class, or its trait's value.
Phenotype PhenotypeAt(const std::string& path, std::int64_t line, std::string_view word, bool trait) {
    Phenotype p;
    if (trait) {
        p = PhenotypeOf(word);
        // "-9" passes even when it has no numeric value; any other word that comes back as NaN
        // stops the reading.
        if (std::isnan(p.value) && word != "-9")
            throw DataSetError(fmt::format("{}: line {}: trait \"{}\" is no number", path, line, word));
        // A trait has no cases, so all the individuals of such a file are counted under controls.
        p.status = Status::Control;
        p.trait = true;
    } else if (word == kGametesCase || word == kGametesControl) {
        p.status = word == kGametesCase ? Status::Case : Status::Control;
    } else {
        throw DataSetError(fmt::format("{}: line {}: class \"{}\" is neither {} nor {}", path, line, word, kGametesCase,
                                       kGametesControl));
    }
    return p;
}

// Reads the lines after the header, counting each SNP's codes by status.
class LineCounter {
public:
    // The number of SNPs is fixed here, so the header must have been read into the tally before.
    // The path, the missing code and the tally are held by reference and must outlive this object.
    LineCounter(const std::string& path, bool trait, const MissingCode& missingCode, DataSetTally& tally)
        : m_path(path), m_trait(trait), m_missingCode(missingCode), m_tally(tally),
          m_snps(static_cast<std::int64_t>(tally.snpNames.size())) {}

    // Line `line`, without its end, which starts at `at` in the file.
    void add(std::string_view row, std::int64_t line, std::size_t at) {
        // Each code takes two bytes, itself and its tab, so the class or trait starts at twice the
        // number of SNPs. With 3 SNPs, "0 1 2 1" with tabs between has its last tab at 5 and its
        // class at 6.
        const auto codes = static_cast<std::size_t>(2 * m_snps);
        // At least one character must follow the codes, so an empty line is refused too. This also
        // keeps the indexing in the loop within the row; without SNPs there is no tab before the
        // class to look at.
        if (row.size() <= codes || (m_snps > 0 && row[codes - 1] != '\t'))
            throw DataSetError(fmt::format("{}: line {} does not hold {} codes, each with its tab, and a {}", m_path,
                                           line, m_snps, m_trait ? "trait" : "class"));
        const Phenotype p = PhenotypeAt(m_path, line, row.substr(codes), m_trait);
        const bool isCase = p.status == Status::Case;
        for (std::int64_t j = 0; j < m_snps; ++j) {
            const char c = row[static_cast<std::size_t>(2 * j)];
            const char tab = row[static_cast<std::size_t>(2 * j + 1)];
            if (c >= CountChar(0) && c <= CountChar(2) && tab == '\t') {
                SnpTally& t = m_tally.snps[static_cast<std::size_t>(j)];
                ++(isCase ? t.cases : t.controls)[static_cast<std::size_t>(c - CountChar(0))];
                continue;
            }
            // Only what is not a count followed by a tab gets here. The test for 0 matters: with
            // no missing code known, a NUL byte in the file would otherwise match it. A missing
            // call is accepted but adds to neither tally.
            const char gap = missing();
            if (tab != '\t' || gap == 0 || c != gap)
                throw DataSetError(fmt::format("{}: line {}, SNP {}: \"{}\" is no count 0, 1 or 2{}", m_path, line,
                                               j + 1, std::string(1, c),
                                               gap ? fmt::format(" nor the missing code {}", gap) : ""));
        }
        // Recorded only once the whole line has passed, so starts and phenotypes stay in step, one
        // entry each per individual.
        starts.push_back(at);
        phenotypes.push_back(p);
    }

    std::vector<std::size_t> starts;   // each individual's first code
    std::vector<Phenotype> phenotypes;

private:
    // asked for once, at the first code that is no count
    char missing() {
        // An empty function leaves m_missing at 0, which add() takes as no missing code.
        if (!m_askedMissing && m_missingCode) m_missing = m_missingCode();
        m_askedMissing = true;
        return m_missing;
    }

    const std::string& m_path;
    bool m_trait;
    const MissingCode& m_missingCode;
    DataSetTally& m_tally;
    std::int64_t m_snps;
    char m_missing = 0;
    bool m_askedMissing = false;
};

// The codes of the chosen SNPs, from each individual's line.
void ReadChosenColumns(std::string_view text, const std::vector<std::size_t>& starts,
                       const std::vector<std::int32_t>& kept, DataSetTally& tally) {
    // SNPs are numbered from 1 here, so SNP p's code lies 2 * (p - 1) bytes into the line: SNP 3
    // at offset 4.
    for (const std::int32_t p : kept) {
        auto& codes = tally.columns[p];
        codes.resize(starts.size());
        for (std::size_t i = 0; i < starts.size(); ++i) {
            const char c = text[starts[i] + 2 * static_cast<std::size_t>(p - 1)];
            // Counts 0, 1, 2 become codes 1, 2, 3. LineCounter has already refused anything else
            // but the missing code, so what is left becomes 0.
            codes[i] = c >= CountChar(0) && c <= CountChar(2) ? static_cast<std::uint8_t>(c - kGametesZero) : 0;
        }
    }
}

}  // namespace

// Goes over the text twice: first every line is checked and counted, then the chosen columns are
// picked out by the line starts kept from the first pass.
DataSetTally TallyGametesFile(const std::string& path, const ChooseSnps& chosen, const MissingCode& missingCode) {
    const MappedFile file(path);
    DataSetTally tally;
    tally.kind = "GAMETES file";
    const std::string_view text(file.data(), file.size());
    std::size_t at = text.find('\n');
    if (at == std::string_view::npos) throw DataSetError(fmt::format("{}: line 1 has no end: not a GAMETES file", path));
    const bool trait = ReadHeader(path, text.substr(0, at), tally);
    // Must precede the first add(), which indexes the tallies by SNP without a check.
    tally.snps.resize(tally.snpNames.size());
    LineCounter lines(path, trait, missingCode, tally);
    // At each test `at` is on a line's newline, and the increment takes it to the next line's
    // start. A newline that ends the file therefore ends the loop without an empty last line.
    for (std::int64_t line = 2; ++at < text.size(); ++line) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            throw DataSetError(fmt::format("{}: line {} has no end: the file is cut short", path, line));
        std::string_view row = text.substr(at, end - at);
        if (row.ends_with('\r')) row.remove_suffix(1);
        lines.add(row, line, at);
        at = end;
    }
    SettlePhenotypes(tally, lines.phenotypes);
    // The choice is asked for only now, when the counts and phenotypes are in the tally.
    ReadChosenColumns(text, lines.starts, ChosenWithin(chosen(), std::ssize(tally.snpNames)), tally);
    return tally;
}

bool IsGametes(const std::string& path) {
    // The suffix alone decides, without opening the file, so a file that does not exist can pass
    // here.
    if (path.ends_with(".gametes.tsv")) return true;
    std::ifstream in(path, std::ios::binary);
    std::string header;
    if (!in || !std::getline(in, header)) return false;
    if (header.ends_with('\r')) header.pop_back();
    // The last column's name must be the whole header or follow a tab, so that a column merely
    // ending in that word, such as "SubClass", does not count.
    for (const std::string_view last : {kGametesClass, kGametesTrait})
        if (header == last || (header.ends_with(last) && header.size() > last.size() &&
                               header[header.size() - last.size() - 1] == '\t'))
            return true;
    return false;
}

}  // namespace tarvex
