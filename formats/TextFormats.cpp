// The dialog's text file and GAMETES' table: a digit and a tab per code.
#include <cmath>

#include "FormatFiles.h"
#include "FormatOpeners.h"
#include "IndividualLines.h"
#include "LayoutKernels.h"
#include "TextLayouts.h"

namespace tarvex {

namespace {

// A missing call (code 0) comes out as the zero character, then as the run's missing code.
void Digits(const CodeRow& row, char* out, std::int64_t count, char zero, char missing) {
    if (row.packed) DigitsAndTabsPacked(row.codes, out, static_cast<std::size_t>(count), zero);
    else DigitsAndTabs(row.codes, out, static_cast<std::size_t>(count), zero);
    if (missing != 0) MarkMissing(out, static_cast<std::size_t>(count), zero, missing);
}

// The dialog's result file: each code and a tab, then the status, CR LF.
constexpr LineShape kTextLines{.codeBytes = kDigitBytes, .caseEnd = kTextCaseEnd, .controlEnd = kTextControlEnd};

class TextFormat : public IndividualLines {
public:
    TextFormat(const std::string& path, const RunDescription& run) : IndividualLines(path, run, kTextLines, true) {}

private:
    void codes(const CodeRow& row, char* out, std::int64_t, std::int64_t count) const override {
        Digits(row, out, count, kTextZero, m_run.design.missingCode);
    }
};

// GAMETES' layout (TextLayouts.h): a header of SNP names and Class (or Trait,
// as long), then per individual the number of minor alleles at each SNP,
// tab-separated, and Class 1 (case) or 0, or the trait's value.
static_assert(kGametesClass.size() == kGametesTrait.size());

// "snp1\tsnp2\t...snpS\t": each name and its tab.
std::int64_t GametesHeaderBytes(const RunDescription& run) {
    if (const Panel* panel = run.panel.get()) {
        std::int64_t bytes = std::ssize(kGametesClass) + 1;
        for (std::int64_t j = 1; j <= run.snps; ++j) bytes += std::ssize(PanelSnpName(*panel, j)) + 1;
        return bytes;
    }
    const NumberedLength name = NumberedLength::Measure([](auto out, std::int64_t j) { fmt::format_to(out, "{}\t", SnpName{j}); });
    return name.upTo(run.snps) + std::ssize(kGametesClass) + 1;
}

class GametesFormat : public IndividualLines {
public:
    GametesFormat(const std::string& path, const RunDescription& run)
        : IndividualLines(path, run,
                          {.codeBytes = kDigitBytes,
                           .caseEnd = run.design.quantitative ? kGametesTraitWidth : kGametesCaseEnd,
                           .controlEnd = run.design.quantitative ? kGametesTraitWidth : kGametesControlEnd},
                          true, GametesHeaderBytes(run)) {}

private:
    // a megabyte at a time: ten million SNPs make a header of a hundred
    void writeHeader() override {
        std::string text;
        std::int64_t at = 0;
        const auto flush = [&] {
            m_file.writeAt(at, text.data(), text.size());
            at += std::ssize(text);
            text.clear();
        };
        for (std::int32_t j = 1; j <= m_run.snps; ++j) {
            if (m_run.panel) text += PanelSnpName(*m_run.panel, j) + "\t";
            else fmt::format_to(std::back_inserter(text), "{}\t", SnpName{j});
            if (text.size() >= (std::size_t{1} << 20)) flush();
        }
        text += m_run.design.quantitative ? kGametesTrait : kGametesClass;
        text += '\n';
        flush();
    }
    void codes(const CodeRow& row, char* out, std::int64_t, std::int64_t count) const override {
        Digits(row, out, count, kGametesZero, m_run.design.missingCode);
    }
    char* lineEnd(const IndividualName& name, std::int64_t i, char* out) const override {
        if (!m_run.design.quantitative) return IndividualLines::lineEnd(name, i, out);
        double value = m_run.traitOf(i);
        if (std::fabs(value) < 1e-99) value = 0;   // a three-digit exponent would not fit
        return fmt::format_to(out, "{:+.9e}\n", value);
    }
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
