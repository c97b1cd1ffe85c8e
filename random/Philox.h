#pragma once
// The counter-based generator: Philox4x32-10 keyed by the seed. A draw is a
// function of the seed and of where it is used (run, phase, SNP, individual),
// so any tile, thread or process computes its own draws directly, and nothing
// about one draw depends on how many came before it.
#include <array>
#include <cstdint>
#include <vector>

namespace tarvex {

enum class GeneratorKind {
    Exact,    // the dialog's generator: a seed names today's data sets byte for byte
    Philox,   // counter-based, 53-bit unit draws, sizes beyond the dialog's
};

const char* GeneratorName(GeneratorKind kind);

using PhiloxWords = std::array<std::uint32_t, 4>;

// Where a draw is used: the last word of its counter.
enum class DrawPhase : std::uint32_t {
    Mafs = 1,         // counter (SNP - 1, 0, run)
    Background = 2,   // (group of eight individuals, SNP - 1, run): see BackgroundSlot
    Models = 3,       // (case - 1, model - 1, run)
    Pairs = 4,        // (individual - 1, pair - 1, run)
    Positions = 5,    // (draw number, high word of it, 0)
    Calls = 6,        // (group of eight individuals, group of eight SNPs, run, this | n << 8): a cell's n-th missing or wrong call, see StudyCalls.h
    Shuffle = 7,      // (step k, attempt, run): the order of the individuals, see ShuffledOrder
    Controls = 8,     // (control - 1, model - 1, run): an unaffected control's cell of a model
    Causes = 9,       // (case - 1, 0, run): the model that caused a case, see DrawCauses
    Others = 10,      // (case - 1, model - 1, run): a case's cell of a model that did not cause it
    Noise = 11,       // (individual - 1, 0, run): the environmental part of a quantitative trait
    Populations = 12, // (SNP - 1, 2 population + gamma, run, this | n << 8): a population's allele frequency
    Ancestry = 13,    // (individual - 1, source, run, this | n << 8): an admixed individual's proportions
    Families = 14,    // (family - 1, 0, run): a family's founders at the models' SNPs; (family - 1, 1 + child, run): a child's transmissions there
    Phases = 15,      // (founder - 1, (SNP - 1) / 128, run): the phase of a founder's heterozygous SNPs, a bit each
    Crossovers = 16,  // (child - 1, parent, run, this | n << 8): the 2n-th and (2n + 1)-th draws of a meiosis
    Sexes = 17,       // (child - 1, 0, run): a child's sex
    CohortStatus = 18,    // (member - 1, model - 1, run): a cohort member's status under a model (tarvex phenotype)
    CohortSampling = 19,  // (member - 1, 0 cases / 1 controls / 2 cause, run): a member's place in a draw of the study
    Tracts = 20,      // (individual - 1, chromosome - 1, run, this | haplotype << 8 | k << 9): point k of a haplotype's ancestry tracts
};

// A background draw takes 16 bits of its group's call: individual 8 g + s
// (0-based) has the low half of word s for s < 4, the high half of word s - 4
// otherwise. Its other 37 bits come from a call of its own, at the same counter
// with kLowBitsCall and s << 12 in the phase word; they matter only when the
// 16 bits tie with a bound, about once in 30000 draws.
constexpr std::uint32_t kLowBitsCall = 0x100;
constexpr int kHeadBits = 16;
constexpr int kTailBits = 53 - kHeadBits;

// Philox4x32-10 of one counter under the key (seed, 0).
PhiloxWords Philox(std::uint32_t seed, const PhiloxWords& counter);

// u = (w0 2^21 + (w1 >> 11)) / 2^53, in [0, 1) on the full 53-bit grid.
inline double UnitOf(std::uint32_t w0, std::uint32_t w1) {
    return static_cast<double>((std::uint64_t{w0} << 21) | (w1 >> 11)) * 0x1p-53;
}

// The 37 low bits of a background draw whose head is not enough.
std::uint64_t BackgroundTail(std::uint32_t seed, std::uint32_t group, std::uint32_t snp, std::uint32_t run, int slot);

class CounterDraws {
public:
    explicit CounterDraws(std::uint32_t seed) : m_seed(seed) {}
    std::uint32_t seed() const { return m_seed; }

    // The unit draw at (a, b, run) of a phase other than the background: words 0 and 1.
    double unit(std::uint32_t a, std::uint32_t b, std::uint32_t run, DrawPhase phase) const;
    // The unit draw of individual i (1-based) at SNP j (1-based) in the background.
    double background(std::int64_t individual, std::int64_t snp, std::uint32_t run) const;
    // A whole number uniform in 0 .. n - 1 (n >= 1), by rejection: no modulo bias.
    // `draws` counts the counters used so far; it moves on by those this one takes.
    std::uint64_t below(std::uint64_t n, std::uint64_t& draws) const;

private:
    std::uint32_t m_seed;
};

// A bound c of a three-way choice (code 1 if u <= c1, 2 if u <= c2, else 3) as
// the largest 53-bit grid value at or below it, split into the 16 bits of a
// draw's head and the 37 of its tail: u > c exactly when head > high, or
// head == high and tail > low.
struct SplitBound {
    std::uint16_t high = 0;
    std::uint64_t low = 0;
    explicit SplitBound(double c);
    bool below(std::uint32_t head, std::uint64_t tail) const {   // c < u
        return head > high || (head == high && tail > low);
    }
};

// The background codes of eight consecutive individuals (group g: individuals
// 8g .. 8g+7, 0-based) at `count` consecutive SNPs from `firstSnp` (0-based),
// as bytes into rows[0..7] (a null row is skipped). high1/high2 hold the SNPs'
// SplitBound highs from firstSnp on; mafs settle a tie.
struct BackgroundBounds {
    const std::uint16_t* high1;
    const std::uint16_t* high2;
    const double* mafs;
};
void PhiloxRowCodes(std::uint32_t seed, std::uint32_t run, std::uint32_t group, std::uint32_t firstSnp,
                    std::size_t count, const BackgroundBounds& bounds, std::uint8_t* const rows[8]);

// The background codes of one SNP (0-based `snp`) for the individuals of groups
// firstGroup .. firstGroup + groups - 1, eight bytes a group, into `out`.
void PhiloxColumnCodes(std::uint32_t seed, std::uint32_t run, std::uint32_t snp, std::uint32_t firstGroup,
                       std::size_t groups, std::uint16_t high1, std::uint16_t high2, double maf, std::uint8_t* out);

// Philox4x32-10 under the key (seed, 0) of `count` counters at once, in place:
// counter l is (x0[l], x1[l], x2[l], x3[l]), and its four words take its place.
void PhiloxMany(std::uint32_t seed, std::size_t count, std::uint32_t* x0, std::uint32_t* x1, std::uint32_t* x2,
                std::uint32_t* x3);

// The individuals of run `run` in a random order: at [r] the individual (0-based,
// cases first) that row r of the files holds. Fisher-Yates from the last row
// down, step k drawing uniformly among 0 .. k by rejection from counters
// (k, attempt, run, DrawPhase::Shuffle) under the seed: a stream of its own,
// for either generator, that moves no other draw.
std::vector<std::uint32_t> ShuffledOrder(std::uint32_t seed, std::uint32_t run, std::int64_t individuals);

// The model (1-based) that caused each of `cases` cases of run `run`: model m
// with probability shares[m - 1] (they sum to 1), from the unit draw at
// (case - 1, 0, run, DrawPhase::Causes).
std::vector<std::uint8_t> DrawCauses(std::uint32_t seed, std::uint32_t run, std::int64_t cases,
                                     const std::vector<double>& shares);

}  // namespace tarvex
