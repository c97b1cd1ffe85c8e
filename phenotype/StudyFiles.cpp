#include <fmt/format.h>

#include <algorithm>

#include "Replicate.h"
#include "ResultFile.h"

namespace tarvex::phenotype {

namespace {

// A .bed's two bits for a count of the counted allele (.bim's allele 1).
constexpr std::uint8_t kBedBits[4] = {0b11, 0b10, 0b00, 0b01};   // 0, 1, 2 copies; missing

std::string PhenoValue(const Replicate& r, std::size_t i, bool quantitative) {
    const Role role = r.roles[i];
    if (role == Role::Excluded || role == Role::Unsampled) return "-9";
    if (quantitative) return fmt::format("{:.9g}", r.traits[i]);
    return role == Role::Case ? "2" : "1";
}

}  // namespace

void WritePheno(const cohort::Cohort& cohort, const std::vector<Replicate>& replicates, bool quantitative,
                const std::string& path) {
    ResultFile file(path);
    std::string text = "FID IID";
    for (const Replicate& r : replicates) text += fmt::format(" P{}", r.run);
    text += "\n";
    for (std::size_t i = 0; i < cohort.samples().size(); ++i) {
        text.append(cohort.samples()[i].fid).append(" ").append(cohort.samples()[i].iid);
        for (const Replicate& r : replicates) text.append(" ").append(PhenoValue(r, i, quantitative));
        text += "\n";
        if (text.size() > (1 << 20)) file.append(text.data(), text.size()), text.clear();
    }
    file.append(text.data(), text.size());
    file.commit();
}

void WritePlinkStudy(cohort::Cohort& cohort, const Replicate& replicate, bool quantitative, const std::string& prefix) {
    std::vector<std::size_t> rows;   // the members in the study, in the cohort's order
    for (std::size_t i = 0; i < replicate.roles.size(); ++i)
        if (replicate.roles[i] == Role::Case || replicate.roles[i] == Role::Control) rows.push_back(i);
    ResultFile bed(prefix + ".bed"), bim(prefix + ".bim"), fam(prefix + ".fam");
    std::string text;
    for (const std::size_t i : rows)
        text += fmt::format("{} {} 0 0 0 {}\n", cohort.samples()[i].fid, cohort.samples()[i].iid,
                            PhenoValue(replicate, i, quantitative));
    fam.append(text.data(), text.size());
    text.clear();
    for (const cohort::CohortSnp& s : cohort.snps())
        text += fmt::format("{}\t{}\t0\t{}\t{}\t{}\n", s.chromosome, s.id, s.position, s.counted, s.other);
    bim.append(text.data(), text.size());
    const char magic[3] = {0x6c, 0x1b, 0x01};
    bed.append(magic, 3);
    // SNPs a chunk at a time, some 64 MB of calls each
    const auto m = static_cast<std::int64_t>(cohort.snps().size());
    const std::int64_t chunk = std::max<std::int64_t>(1, (std::int64_t{64} << 20) / std::max<std::int64_t>(1, cohort.size()));
    std::vector<char> record((rows.size() + 3) / 4);
    for (std::int64_t first = 0; first < m; first += chunk) {
        std::vector<std::int64_t> snps;
        for (std::int64_t j = first; j < std::min(first + chunk, m); ++j) snps.push_back(j);
        for (const std::vector<std::uint8_t>& calls : cohort.read(snps)) {
            std::fill(record.begin(), record.end(), 0);
            for (std::size_t r = 0; r < rows.size(); ++r)
                record[r / 4] = static_cast<char>(record[r / 4] | kBedBits[calls[rows[r]]] << (2 * (r % 4)));
            bed.append(record.data(), record.size());
        }
    }
    bed.commit();
    bim.commit();
    fam.commit();
}

}  // namespace tarvex::phenotype
