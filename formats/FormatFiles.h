#pragma once
// Pieces the result formats share: the names of individuals and SNPs, and a
// buffered writer for the files that are written front to back.
#include <fmt/format.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "ResultFile.h"
#include "RunDescription.h"

namespace tarvex {

// Individual i (1-based, cases first) is case<k> for the k-th case and
// control<k> for the k-th control.
struct IndividualName {
    bool isCase;
    std::int64_t number;

    int status() const { return isCase ? 2 : 1; }   // PLINK's phenotype: 2 case, 1 control
};
inline IndividualName NameOf(const RunDescription& run, std::int64_t i) {
    return i <= run.cases ? IndividualName{true, i} : IndividualName{false, i - run.cases};
}

// SNP j (1-based) is snp<j>.
struct SnpName {
    std::int64_t number;
};

// The first six fields of a PLINK .fam line, and of a .ped line: family and
// individual (both the name), no father, no mother, no sex, the status.
inline constexpr char kFamilyFields[] = "{0} {0} 0 0 0 {1}";

}  // namespace tarvex

// An individual's name: "case12", "control3".
template <>
struct fmt::formatter<tarvex::IndividualName> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const tarvex::IndividualName& name, Context& context) const {
        return fmt::format_to(context.out(), "{}{}", name.isCase ? "case" : "control", name.number);
    }
};

// A SNP's name: "snp7".
template <>
struct fmt::formatter<tarvex::SnpName> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const tarvex::SnpName& name, Context& context) const {
        return fmt::format_to(context.out(), "snp{}", name.number);
    }
};

namespace tarvex {

// Collects small pieces and writes them to the end of a file in large ones.
class Appender {
public:
    explicit Appender(ResultFile& file) : m_file(file) { m_buffer.reserve(kFlushAt + 4096); }
    ~Appender() = default;
    void add(std::string_view text) {
        m_buffer.append(text);
        if (m_buffer.size() >= kFlushAt) flush();
    }
    // Formats straight into the buffer: a line per SNP of a large data set is
    // tens of thousands of lines, and a string apiece was most of their cost.
    template <typename... Args>
    void format(fmt::format_string<Args...> pattern, Args&&... args) {
        fmt::format_to(std::back_inserter(m_buffer), pattern, std::forward<Args>(args)...);
        if (m_buffer.size() >= kFlushAt) flush();
    }
    void flush() {
        m_file.append(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
    }

private:
    static constexpr std::size_t kFlushAt = std::size_t{1} << 20;
    ResultFile& m_file;
    std::string m_buffer;
};

}  // namespace tarvex
