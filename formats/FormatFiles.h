#pragma once
// Pieces the result formats share: the names of individuals and SNPs, and a
// buffered writer for the files that are written front to back.
#include <fmt/format.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "LayoutKernels.h"
#include "ResultFile.h"
#include "RunDescription.h"

namespace tarvex {

// The length of text that holds a number n in one or more places ("case<n>
// case<n> ...", "1\t<n>\tsnp<n>..."): fixed bytes, and per digit of n as many
// bytes as it has places. Measured on what the writer of the text writes for
// n = 1 and n = 10, so that the offsets follow any change to it.
struct NumberedLength {
    std::int64_t fixed = 0;
    std::int64_t perDigit = 0;

    // write(out, n) writes the text for n through the output iterator `out`.
    template <class Write>
    static NumberedLength Measure(Write write) {
        const auto length = [&](std::int64_t n) {
            std::string text;
            write(std::back_inserter(text), n);
            return std::ssize(text);
        };
        const std::int64_t one = length(1), ten = length(10);
        return {one - (ten - one), ten - one};
    }
    std::int64_t of(std::int64_t n) const { return fixed + perDigit * Digits(n); }
    // the texts of 1 .. n together
    std::int64_t upTo(std::int64_t n) const { return n * fixed + perDigit * DigitsUpTo(n); }
};

// SNP j (1-based) is snp<j>.
struct SnpName {
    std::int64_t number;
};

// With a reference panel, SNP j's name in every format: the panel's ID, or
// "chr:pos" where the panel gives none (unless its IDs stand as given).
inline std::string PanelSnpName(const Panel& panel, std::int64_t j) {
    const PanelSnp& snp = panel.snps[static_cast<std::size_t>(j - 1)];
    return !panel.idsAsGiven && (snp.id.empty() || snp.id == ".") ? panel.place(j - 1) : snp.id;
}
inline const std::string& PanelChromosome(const Panel& panel, std::int64_t j) {
    return panel.chromosomes[static_cast<std::size_t>(panel.snps[static_cast<std::size_t>(j - 1)].chromosome)];
}

// An individual's family and individual IDs in the files that give both (.fam,
// .ped, .psam, .sample): the name twice, or a cohort member's own FID and IID.
struct NameField {
    const IndividualName& name;
    std::string GivenName::*given;   // the field printed where the name is given
};
inline NameField FamilyId(const IndividualName& name) { return {name, &GivenName::fid}; }
inline NameField IndividualId(const IndividualName& name) { return {name, &GivenName::iid}; }

// The first six fields of a PLINK .fam line, and of a .ped line: family and
// individual (FamilyId, IndividualId), no father, no mother, no sex, the status.
inline constexpr char kFamilyFields[] = "{0} {1} 0 0 0 {2}";

// The first six fields of a family member's .fam (and .ped) line: its family,
// itself, its father and mother (0 for a founder), its sex and its status.
template <class Out>
Out PedigreeFields(Out out, const RunDescription& run, const IndividualName& name) {
    const FamilyMember& m = name.member;
    if (m.slot < 2)
        return fmt::format_to(out, "fam{} {} 0 0 {} {}", m.family, name, run.sexOf(m), name.status());
    const auto parent = [&](int slot) { return run.nameOf(RowOfMember(run.design.family, m.family, slot)); };
    return fmt::format_to(out, "fam{} {} {} {} {} {}", m.family, name, parent(0), parent(1), run.sexOf(m), name.status());
}

}  // namespace tarvex

// An individual's name: "case12", "control3"; a cohort member's sample name.
template <>
struct fmt::formatter<tarvex::IndividualName> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const tarvex::IndividualName& name, Context& context) const {
        if (name.given) return fmt::format_to(context.out(), "{}", name.given->sample);
        if (name.inFamily()) {
            const tarvex::FamilyMember& m = name.member;
            if (m.slot < 2) return fmt::format_to(context.out(), "fam{}.{}", m.family, tarvex::RoleName(m.role()));
            return fmt::format_to(context.out(), "fam{}.child{}", m.family, m.child());
        }
        return fmt::format_to(context.out(), "{}{}", name.anonymous ? "ind" : name.isCase ? "case" : "control",
                              name.number);
    }
};

template <>
struct fmt::formatter<tarvex::NameField> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const tarvex::NameField& field, Context& context) const {
        if (field.name.given) return fmt::format_to(context.out(), "{}", field.name.given->*field.given);
        return fmt::formatter<tarvex::IndividualName>().format(field.name, context);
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
// The buffer is touched page by page as it fills, so a writer of a few
// megabytes asks for a smaller one: every page is a fault on first use.
class Appender {
public:
    static constexpr std::size_t kLargeFlush = std::size_t{1} << 20;

    explicit Appender(ResultFile& file, std::size_t flushAt = kLargeFlush) : m_file(file), m_flushAt(flushAt) {
        m_buffer.reserve(m_flushAt + 4096);
    }
    ~Appender() = default;
    void add(std::string_view text) {
        if (text.size() >= m_flushAt) {   // a large piece (the truth's SNPs made ahead) goes to the file as it is
            flush();
            m_file.append(text.data(), text.size());
            return;
        }
        m_buffer.append(text);
        if (m_buffer.size() >= m_flushAt) flush();
    }
    // Formats straight into the buffer: a line per SNP of a large data set is
    // tens of thousands of lines, and a string apiece was most of their cost.
    template <typename... Args>
    void format(fmt::format_string<Args...> pattern, Args&&... args) {
        fmt::format_to(std::back_inserter(m_buffer), pattern, std::forward<Args>(args)...);
        if (m_buffer.size() >= m_flushAt) flush();
    }
    // The text so far, to be added to in place; `added()` after each piece.
    std::string& text() { return m_buffer; }
    void added() {
        if (m_buffer.size() >= m_flushAt) flush();
    }
    void flush() {
        m_file.append(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
    }

private:
    ResultFile& m_file;
    std::size_t m_flushAt;
    std::string m_buffer;
};

}  // namespace tarvex
