// PLINK's text fileset: a .ped line per individual, a .map line per SNP.
#include <fmt/format.h>

#include <algorithm>

#include "FormatFiles.h"
#include "FormatOpeners.h"
#include "IndividualLines.h"
#include "LayoutKernels.h"

namespace tarvex {

namespace {

// The PLINK text fileset: PREFIX.ped, a line per individual ("case1 case1 0 0 0 2"
// and two alleles per SNP), and PREFIX.map, a line per SNP.
class PedFormat : public IndividualLines {
public:
    PedFormat(const std::string& ped, const std::string& map, const RunDescription& run)
        : IndividualLines(ped, run), m_map(map) {
        layOut();
    }
    double bytesPerCode() const override { return 4; }

    void finish() override {
        Appender out(m_map);
        for (std::int32_t j = 1; j <= m_run.snps; ++j) out.format("1 {} 0 {}\n", SnpName{j}, j);
        out.flush();
    }
    std::vector<ResultFile*> files() override { return {&m_file, &m_map}; }

private:
    // "name name 0 0 0 s": twice the name, its blank, and " 0 0 0 s"; then 4 bytes a SNP and "\n".
    static constexpr std::int64_t kCaseWord = 4;      // "case"
    static constexpr std::int64_t kControlWord = 7;   // "control"
    std::int64_t fixedBytes(std::int64_t word) const { return 2 * word + 1 + 8 + 4 * std::int64_t{m_run.snps} + 1; }

    std::int64_t linesBefore(std::int64_t i) const override {
        const std::int64_t cases = std::min<std::int64_t>(i - 1, m_run.cases);
        const std::int64_t controls = std::max<std::int64_t>(0, i - 1 - m_run.cases);
        return cases * fixedBytes(kCaseWord) + 2 * DigitsUpTo(cases) + controls * fixedBytes(kControlWord) +
               2 * DigitsUpTo(controls);
    }
    char* line(std::int64_t i, const CodeRow& codes, char* out) const override {   // codes a byte each
        const IndividualName name = NameOf(m_run, i);
        out = fmt::format_to(out, kFamilyFields, name, name.status());
        PedAlleles(codes.codes, out, static_cast<std::size_t>(m_run.snps));
        out += 4 * std::int64_t{m_run.snps};
        *out++ = '\n';
        return out;
    }

    ResultFile m_map;
};

}  // namespace

std::unique_ptr<FormatWriter> OpenPed(const std::string& ped, const std::string& map, const RunDescription& run) {
    return std::make_unique<PedFormat>(ped, map, run);
}

}  // namespace tarvex
