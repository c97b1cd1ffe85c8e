#pragma once
// What one run of a study is made of: the study's values, every SNP's MAF as
// the run draws them, each disease model with its cumulative bounds, each LD
// pair with its conditional tables, and what the run draws beyond the codes
// (the rows' order, each case's cause, the trait). The summary, the genotype
// phases, the result formats and the truth file all read this.
#include <array>
#include <memory>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Outside.h"
#include "Study.h"

namespace tarvex {

// The six lines that list an LD pair, alike when it is added and in a run's summary.
void ListLdPair(MessageSink& out, const LdPairSpec& pair);

// A row's own names, where the rows are people of a cohort: the family and
// individual IDs of its .fam (or .psam, or a VCF's sample twice), and the one
// name of the formats that hold one (a VCF's or a BGEN's sample).
struct GivenName {
    std::string fid, iid, sample;
};

// Row i (1-based) of every format is case<k> for the k-th case and control<k>
// for the k-th control; ind<i>, whatever its status, where names tell none (the
// rows in an order of their own, or a trait in place of status).
// A member of a family is named by it: fam<f>.father, fam<f>.mother, fam<f>.child<k>;
// a member of a cohort by its own names (GivenName).
struct IndividualName {
    bool isCase;
    std::int64_t number;
    bool anonymous = false;
    FamilyMember member{};   // family 0: no family
    int familyStatus = 0;    // a member's PLINK phenotype (MemberStatus)
    const GivenName* given = nullptr;   // where set, the name the formats print

    bool inFamily() const { return member.family > 0; }
    // PLINK's phenotype: 2 case, 1 control (a family's member: its own)
    int status() const { return inFamily() ? familyStatus : isCase ? 2 : 1; }
};

// One run of a study: the study's values, with its models' MAFs and bounds and
// its pairs' tables as this run's MAFs give them, and what the run draws
// beyond the codes.
struct RunDescription : Study {
    // SNP j at [j-1], j = 1 .. S: a view of the position's MAFs, not a copy (at
    // 10^7 SNPs a copy would be 80 MB), valid while the run lasts.
    std::span<const double> snpMafs;
    // Where the rows have an order of their own: at [r] the individual (0-based,
    // cases first, as the engine makes them) that row r + 1 of the files holds,
    // named ind<r + 1>; empty: the engine's order.
    std::vector<std::uint32_t> rowOrder{};
    // Where the rows are a cohort's members: row r's names at [r - 1], in place of ind<r>.
    std::shared_ptr<const std::vector<GivenName>> givenNames{};
    // Heterogeneity: the model (1-based) that caused each case.
    std::vector<std::uint8_t> causes{};
    // A quantitative trait (every individual a "control" of the codes' layout):
    // each individual's value, and what the data set realised.
    std::vector<double> traits{};
    double geneticVariance = 0, realisedHeritability = 0;
    // With populations: their frequencies, models and proportions as this run drew them.
    std::shared_ptr<const PopulationDraws> populationDraws{};
    // Families: each child's sex (1 male, 2 female), children in family order.
    std::vector<std::uint8_t> childSexes{};

    bool reordered() const { return !rowOrder.empty(); }
    // Every individual named ind<i> (rows of their own order, or a trait's: no status in the name).
    bool anonymous() const { return reordered() || design.quantitative; }
    // The individual (0-based, in the engine's order) in row `row` (1-based) of the files.
    std::int64_t individualOf(std::int64_t row) const {
        return reordered() ? rowOrder[static_cast<std::size_t>(row - 1)] : row - 1;
    }
    IndividualName nameOf(std::int64_t row) const {
        IndividualName name = numberedName(row);
        if (givenNames) name.given = &(*givenNames)[static_cast<std::size_t>(row - 1)];
        return name;
    }
    IndividualName numberedName(std::int64_t row) const {
        if (reordered()) return {individualOf(row) < cases, row, true};
        if (design.quantitative) return {false, row, true};
        if (design.family.any()) return familyName(row);
        return row <= cases ? IndividualName{true, row} : IndividualName{false, row - cases};
    }
    // The quantitative trait of the individual in row `row` (1-based) of the files.
    IndividualName familyName(std::int64_t row) const {
        const FamilyMember member = MemberOfRow(design.family, row);
        const int status = MemberStatus(design.family, member);
        return {status == 2, row, false, member, status};
    }
    // PLINK's sex of a family's member: fathers 1, mothers 2, children as drawn.
    int sexOf(const FamilyMember& member) const {
        if (member.slot < 2) return member.slot + 1;
        const auto child = static_cast<std::size_t>(ChildIndex(design.family, member));
        return child < childSexes.size() ? childSexes[child] : 0;   // 0: not drawn (a run not begun by DrawRows)
    }
    // The population (its index) of individual i (0-based, the engine's order).
    // With families a population's cases count its families, and every member
    // belongs to its family's population.
    int populationOf(std::int64_t i) const {
        if (!design.family.any()) return PopulationOfIndividual(design.populations, cases, i);
        return PopulationOfIndividual(design.populations, design.family.count, i / design.family.size());
    }
    double traitOf(std::int64_t row) const { return traits[static_cast<std::size_t>(individualOf(row))]; }
    double snpMaf(std::int32_t position) const { return snpMafs[static_cast<std::size_t>(position - 1)]; }

    // Takes the MAFs as they stand now (after the run has filled in the missing
    // ones) and computes the models' bounds and the pairs' tables from them.
    void useMafs(const Registry<double>& mafs);
};

// The cumulative bounds of a model's cells at its MAFs: of P(g) f(g), or of
// P(g) (1 - f(g)) for unaffected controls.
std::vector<double> CumulativeBounds(const DiseaseModelSpec& model, bool unaffected = false);

// The start of every run: clears the MAF of SNP S + 1, so that each run draws
// it anew, and describes the run.
RunDescription BeginRun(const Study& study, GeneratorPosition& at);

// The run of `study` with the MAFs as they stand (SNP j's at [j]).
RunDescription DescribeRun(const Study& study, const Registry<double>& snpMafs);

}  // namespace tarvex
