/*
 * Maps a data file read-only into memory and supplies steps shared by tallying: how many threads
 * to use, which chosen SNPs exist, and how phenotype words become statuses or trait values. A
 * mapping and its descriptor last as long as their MappedFile. TurnAround and SettlePhenotypes
 * change a tally in place, so its counts or phenotype words must be read first.
 */
#include "TallyReading.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>

#include "Cores.h"

namespace tarvex::reading {

MappedFile::MappedFile(const std::string& path, bool populate) {
    m_fd = ::open(path.c_str(), O_RDONLY);
    if (m_fd < 0) throw DataSetError(fmt::format("{}: {}", path, std::strerror(errno)));
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(m_fd);
        throw DataSetError(fmt::format("{}: not a regular file", path));
    }
    m_size = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of zero, so an empty file keeps its descriptor but gets no mapping;
    // the destructor tests m_data for this case.
    if (m_size == 0) return;
    // mapped in whole at once: one pass touches every page, and faulting them in one by one costs more
    void* at = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE | (populate ? MAP_POPULATE : 0), m_fd, 0);
    if (at == MAP_FAILED) {
        ::close(m_fd);
        throw DataSetError(fmt::format("{}: {}", path, std::strerror(errno)));
    }
    ::madvise(at, m_size, MADV_SEQUENTIAL);
    m_data = static_cast<const char*>(at);
}

MappedFile::~MappedFile() {
    if (m_data) ::munmap(const_cast<char*>(m_data), m_size);
    ::close(m_fd);
}

unsigned ThreadCount(unsigned threads, std::int64_t work) {
    // Zero asks for the usable cores. Work 3 with 8 threads gives 3, and work 0 still gives 1.
    if (threads == 0) threads = UsableCores();
    return static_cast<unsigned>(std::clamp<std::int64_t>(work, 1, threads));
}

std::vector<std::int32_t> ChosenWithin(const std::vector<std::int32_t>& chosen, std::int64_t snps) {
    std::vector<std::int32_t> kept;
    for (const std::int32_t p : chosen)
        if (p >= 1 && p <= snps) kept.push_back(p);
    // unique drops equal neighbours, so the sort must come first; NearbyGroups in the text reader
    // also subtracts positions and relies on ascending order.
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    return kept;
}

void TurnAround(DataSetTally& tally) {
    for (const std::int32_t j : tally.turnedAround) {
        SnpTally& t = tally.snps[static_cast<std::size_t>(j - 1)];
        std::swap(t.cases[0], t.cases[2]);
        std::swap(t.controls[0], t.controls[2]);
        // 4 - code exchanges 1 and 3, while 2 and the missing 0 stay. A SNP without a kept column
        // has just its counts turned.
        if (const auto column = tally.columns.find(j); column != tally.columns.end())
            for (std::uint8_t& code : column->second)
                if (code == 1 || code == 3) code = static_cast<std::uint8_t>(4 - code);
    }
}

Phenotype PhenotypeOf(std::string_view word) {
    Phenotype p;
    p.status = word == "2" ? Status::Case : word == "1" ? Status::Control : Status::Unknown;
    std::string_view digits = word;
    // from_chars takes a minus sign but no plus. The status was compared with the whole word, so
    // "+2" has the value 2 and an unknown status.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) return p;
    if (value != -9) p.value = value;
    p.trait = value != 0 && value != 1 && value != 2 && value != -9;
    return p;
}

void SettlePhenotypes(DataSetTally& tally, const std::vector<Phenotype>& phenotypes) {
    // One trait value makes the whole set quantitative: the words 1, 2 and 3.7 give three
    // controls, no cases and the traits 1, 2 and 3.7.
    tally.quantitative = std::any_of(phenotypes.begin(), phenotypes.end(), [](const Phenotype& p) { return p.trait; });
    tally.status.clear();
    for (const Phenotype& p : phenotypes) {
        tally.status.push_back(tally.quantitative ? Status::Control : p.status);
        if (tally.quantitative) tally.traits.push_back(p.value);
    }
    for (const Status s : tally.status)
        (s == Status::Case ? tally.cases : s == Status::Control ? tally.controls : tally.unknown) += 1;
}

}  // namespace tarvex::reading
