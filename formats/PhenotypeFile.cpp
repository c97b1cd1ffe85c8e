// The status of every individual beside the VCF formats, which carry none.
#include "FormatFiles.h"
#include "FormatOpeners.h"

namespace tarvex {

namespace {

// Cases 2, controls 1, under a header line that PLINK recognises.
class PhenotypeFile : public FormatWriter {
public:
    PhenotypeFile(const std::string& path, const RunDescription& run) : m_run(run), m_file(path) {}
    LayoutNeeds layoutNeeds() const override { return {.order = LayoutOrder::Aside}; }
    std::unique_ptr<TileWriter> tileWriter() override { return nullptr; }
    void finish() override {
        Appender out(m_file);
        out.add(m_run.design.quantitative ? "FID\tIID\ttrait\n" : "FID\tIID\tstatus\n");
        for (std::int64_t i = 1; i <= m_run.individuals(); ++i) {
            const IndividualName name = m_run.nameOf(i);
            if (m_run.design.quantitative) out.format("{0}\t{0}\t{1}\n", name, m_run.traitOf(i));
            else out.format("{0}\t{0}\t{1}\n", name, name.status());
        }
        out.flush();
    }
    std::vector<ResultFile*> files() override { return {&m_file}; }

private:
    const RunDescription& m_run;
    ResultFile m_file;
};

}  // namespace

std::unique_ptr<FormatWriter> OpenPhenotypes(const std::string& path, const RunDescription& run) {
    return std::make_unique<PhenotypeFile>(path, run);
}

}  // namespace tarvex
