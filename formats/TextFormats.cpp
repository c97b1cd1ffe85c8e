// The dialog's text file and GAMETES' table: a digit and a tab per code.
#include "FormatFiles.h"
#include "FormatOpeners.h"
#include "IndividualLines.h"
#include "LayoutKernels.h"

namespace tarvex {

namespace {

void Digits(const CodeRow& row, char* out, std::int64_t count, char zero) {
    if (row.packed) DigitsAndTabsPacked(row.codes, out, static_cast<std::size_t>(count), zero);
    else DigitsAndTabs(row.codes, out, static_cast<std::size_t>(count), zero);
}

// The dialog's result file: each code and a tab, then the status, CR LF.
constexpr LineShape kTextLines{.codeBytes = kDigitBytes, .caseEnd = "1\r\n", .controlEnd = "2\r\n"};

class TextFormat : public IndividualLines {
public:
    TextFormat(const std::string& path, const RunDescription& run) : IndividualLines(path, run, kTextLines, true) {}

private:
    void codes(const CodeRow& row, char* out) const override { Digits(row, out, m_run.snps, '0'); }
};

// GAMETES' layout: a header of SNP names and Class, then per individual the
// number of minor alleles at each SNP, tab-separated, and Class 1 (case) or 0.
std::string GametesHeader(const RunDescription& run) {
    std::string text;
    for (std::int32_t j = 1; j <= run.snps; ++j) fmt::format_to(std::back_inserter(text), "{}\t", SnpName{j});
    return text + "Class\n";
}

class GametesFormat : public IndividualLines {
public:
    GametesFormat(const std::string& path, const RunDescription& run)
        : IndividualLines(path, run, {.codeBytes = kDigitBytes, .caseEnd = "1\n", .controlEnd = "0\n"}, true,
                          GametesHeader(run)) {}

private:
    void codes(const CodeRow& row, char* out) const override { Digits(row, out, m_run.snps, '0' - 1); }
};

}  // namespace

std::int64_t TextFileBytes(std::int64_t cases, std::int64_t controls, std::int64_t snps) {
    return LinesBytes(kTextLines, cases, controls, snps);
}

std::unique_ptr<FormatWriter> OpenText(const std::string& path, const RunDescription& run) {
    return std::make_unique<TextFormat>(path, run);
}

std::unique_ptr<FormatWriter> OpenGametes(const std::string& path, const RunDescription& run) {
    return std::make_unique<GametesFormat>(path, run);
}

}  // namespace tarvex
