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
class TextFormat : public IndividualLines {
public:
    TextFormat(const std::string& path, const RunDescription& run) : IndividualLines(path, run) { layOut(); }
    double bytesPerCode() const override { return 2; }

private:
    std::int64_t linesBefore(std::int64_t i) const override { return (i - 1) * (2 * std::int64_t{m_run.snps} + 3); }
    bool takesPacked() const override { return true; }
    char* line(std::int64_t i, const CodeRow& codes, char* out) const override {
        Digits(codes, out, m_run.snps, '0');
        out += 2 * std::int64_t{m_run.snps};
        *out++ = i <= m_run.cases ? '1' : '2';
        *out++ = '\r';
        *out++ = '\n';
        return out;
    }
};

// GAMETES' layout: a header of SNP names and Class, then per individual the
// number of minor alleles at each SNP, tab-separated, and Class 1 (case) or 0.
class GametesFormat : public IndividualLines {
public:
    GametesFormat(const std::string& path, const RunDescription& run) : IndividualLines(path, run) { layOut(); }
    double bytesPerCode() const override { return 2; }

private:
    std::string header() const override {
        std::string text;
        for (std::int32_t j = 1; j <= m_run.snps; ++j) fmt::format_to(std::back_inserter(text), "{}\t", SnpName{j});
        return text + "Class\n";
    }
    std::int64_t linesBefore(std::int64_t i) const override { return (i - 1) * (2 * std::int64_t{m_run.snps} + 2); }
    bool takesPacked() const override { return true; }
    char* line(std::int64_t i, const CodeRow& codes, char* out) const override {
        Digits(codes, out, m_run.snps, '0' - 1);
        out += 2 * std::int64_t{m_run.snps};
        *out++ = i <= m_run.cases ? '1' : '0';
        *out++ = '\n';
        return out;
    }
};

}  // namespace

std::unique_ptr<FormatWriter> OpenText(const std::string& path, const RunDescription& run) {
    return std::make_unique<TextFormat>(path, run);
}

std::unique_ptr<FormatWriter> OpenGametes(const std::string& path, const RunDescription& run) {
    return std::make_unique<GametesFormat>(path, run);
}

}  // namespace tarvex
