// The family keys of a scenario: families, children, affected, and what they
// may be combined with.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "Scenario.h"

namespace tarvex::scenario {

namespace {

// Checked before cases is multiplied by the family size, so that product stays within 2^31 x 22,
// far inside 64 bits.
constexpr int kMostChildren = 20;

// The formats whose files hold a pedigree (FID, IID, PAT, MAT, sex) or name the samples by it.
bool HoldsPedigree(FormatKind kind) {
    return kind == FormatKind::Plink || kind == FormatKind::Ped || kind == FormatKind::Vcf || kind == FormatKind::VcfGz ||
           kind == FormatKind::Bcf || kind == FormatKind::BcfU;
}

// Trios have one child whatever the keys say; a sibship without the children key has two.
int ChildrenOf(const Scenario& s) {
    return s.families == FamilyKind::Trios ? 1 : s.children.value_or(2);
}

// Without the affected key the whole sibship is affected: children = 3 alone gives 3.
int AffectedOf(const Scenario& s) {
    return s.families == FamilyKind::Trios ? 1 : s.affected.value_or(ChildrenOf(s));
}

// What families cannot be combined with: a key, and why.
void RefuseWithFamilies(const Scenario& s, const std::string& at) {
    // Throws, so the first rule broken is the one reported. Problems tied to an entry or a
    // population throw on their own instead, to name that table's line rather than the families
    // key.
    const auto refuse = [&](const std::string& why) { throw ScenarioError(at + why); };
    // An absent generator counts as the exact one, so families pass only once the counter-based
    // generator is set in the scenario.
    if (s.generator.value_or(GeneratorKind::Exact) != GeneratorKind::Philox)
        refuse("families change the draws, and the exact generator stays the dialog's, byte for byte; they need "
               "--generator philox (generator = \"philox\")");
    // Comes before the check of the study's own controls, so that the message points at the
    // population that holds the key.
    for (const PopulationScenario& p : s.populations)
        if (p.controls)
            throw ScenarioError(fmt::format("{}:{}: population \"{}\": families take no controls: a population's "
                                            "cases = N are its N families (remove controls)",
                                            p.source, p.line, p.name));
    // A filled ancestry list marks an admixed population; unadmixed ones may be combined with a
    // panel.
    if (s.panel)
        for (const PopulationScenario& p : s.populations)
            if (!p.ancestry.empty())
                throw ScenarioError(fmt::format(
                    "{}:{}: population \"{}\": families of an admixed population on a reference panel are not made: "
                    "a child's ancestry tracts would come from its parents' through each meiosis; draw the admixed "
                    "families without [panel] (each allele's ancestry from the proportions), or families of the "
                    "panel's own populations",
                    p.source, p.ancestryLine, p.name));
    if (s.controls)
        refuse("families take no controls: cases = N makes N families, every member in them (remove controls)");
    if (s.quantitative.value_or(false)) refuse("families carry case-control status, not a quantitative trait");
    if (s.shuffle.value_or(false)) refuse("a family's rows stay together in file order; remove shuffle");
    if (s.unaffectedControls.value_or(false))
        refuse("controls_from belongs to cases and controls; families are ascertained through their children");
    // Counts the md entries alone. An LD entry throws first, which is why the std::get below can't
    // meet the wrong alternative.
    int models = 0;
    for (const Entry& entry : s.entries) {
        if (std::holds_alternative<LdEntry>(entry.model))
            throw ScenarioError(fmt::format("{}:{}: entry {}: families take no LD pairs: a founder's SNPs are drawn "
                                            "on their own, and the children inherit their phase",
                                            s.source, entry.line, entry.number));
        const auto& md = std::get<MdEntry>(entry.model);
        // Refused even on a single entry: a share divides the cases among several models, and here
        // there is one at most.
        if (md.share)
            throw ScenarioError(fmt::format("{}:{}: entry {}: families take one disease model, without a share",
                                            s.source, entry.line, entry.number));
        if (++models > 1)
            throw ScenarioError(fmt::format("{}:{}: entry {}: families take one disease model (this is the second)",
                                            s.source, entry.line, entry.number));
    }
    // An absent formats key stands for the text layout, which holds no pedigree, so families have
    // to name their formats.
    for (const FormatKind kind : s.formats.value_or(std::vector<FormatKind>{FormatKind::Text}))
        if (!HoldsPedigree(kind))
            refuse(fmt::format("the {} layout holds no pedigree; families go to plink (.fam: FID, IID, PAT, MAT, "
                               "sex), ped or the VCF formats (formats = [\"plink\"])",
                               FormatName(kind)));
}

}  // namespace

namespace {

// Hidden relatives: pairs of sibs made from founders drawn as the background
// is, in a case-control sample of the counter-based generator.
void RequireRelativesFit(const Scenario& s) {
    if (!s.relatives) return;
    // Messages start with the key's own place where it was kept, else with the source's name.
    const std::string at = s.relativesAt.empty() ? s.source + ": " : s.relativesAt;
    const auto refuse = [&](const std::string& why) { throw ScenarioError(at + why); };
    if (s.generator.value_or(GeneratorKind::Exact) != GeneratorKind::Philox)
        refuse("relatives change the draws, and the exact generator stays the dialog's, byte for byte; they need "
               "--generator philox (generator = \"philox\")");
    if (s.families) refuse("relatives belong to a case-control sample; families already are relatives");
    if (!s.populations.empty())
        refuse("relatives are drawn from one population; with [[population]] tables use families = \"sibships\"");
    if (s.quantitative.value_or(false)) refuse("relatives belong to cases and controls, not to a quantitative trait");
    if (s.shuffle.value_or(false)) refuse("a pair of relatives stays together in file order; remove shuffle");
    int models = 0;
    for (const Entry& entry : s.entries) {
        if (std::holds_alternative<LdEntry>(entry.model))
            throw ScenarioError(fmt::format("{}:{}: entry {}: relatives take no LD pairs", s.source, entry.line,
                                            entry.number));
        const auto& md = std::get<MdEntry>(entry.model);
        // Either condition gives the same message: a share on the first md entry, or a second md
        // entry with or without one.
        if (md.share || ++models > 1)
            throw ScenarioError(fmt::format("{}:{}: entry {}: relatives take one disease model, without a share",
                                            s.source, entry.line, entry.number));
    }
}

}  // namespace

// The match is exact, so "Trios" or an empty text is refused with both accepted words in the
// message.
FamilyKind FamiliesNamed(const std::string& text, const std::string& where) {
    if (text == "trios") return FamilyKind::Trios;
    if (text == "sibships") return FamilyKind::Sibships;
    throw ScenarioError(fmt::format("{}families '{}' must be \"trios\" (two parents and an affected child) or "
                                    "\"sibships\" (parents and children = n, affected = a of them)",
                                    where, text));
}

// The relatives are checked first because they are a key of their own and must be looked at even
// when the scenario has no families and this function returns early.
void RequireFamiliesFit(const Scenario& s) {
    RequireRelativesFit(s);
    const std::string at = s.familiesAt.empty() ? s.source + ": " : s.familiesAt;
    if (!s.families) {
        // Sibship keys without families are an error rather than ignored, since the run would
        // otherwise silently be a plain case-control one.
        if (s.children || s.affected)
            throw ScenarioError(s.source + ": children and affected belong to families = \"sibships\"");
        return;
    }
    // Holds even for children = 1, which agrees with a trio: the mere presence of the key is
    // refused.
    if (*s.families == FamilyKind::Trios && (s.children || s.affected))
        throw ScenarioError(at + "a trio has one child, affected: children and affected belong to families = "
                                 "\"sibships\"");
    // The checks below see the values after defaults: affected = 3 without a children key is
    // refused, as 3 exceeds the default 2.
    const int children = ChildrenOf(s), affected = AffectedOf(s);
    if (children < 1 || children > kMostChildren)
        throw ScenarioError(fmt::format("{}children = {} must lie within 1 .. {}", at, children, kMostChildren));
    // Zero is allowed, for sibships without an affected child.
    if (affected < 0 || affected > children)
        throw ScenarioError(fmt::format("{}affected = {} must lie within 0 .. children = {}", at, affected, children));
    // Each family adds two parents to its children: cases = 1000 with 2 children makes 4000
    // individuals. The first factor is widened to 64 bits before the multiplication, so a large
    // count reaches the limit check instead of overflowing.
    const std::int64_t individuals = std::int64_t{s.cases.value_or(0)} * (2 + children);
    if (individuals > Limits::kIndividuals.high)
        throw ScenarioError(fmt::format("{}cases = {} families of {} make {} individuals, above the {} a run holds",
                                        at, s.cases.value_or(0), 2 + children, individuals, Limits::kIndividuals.high));
    RefuseWithFamilies(s, at);
}

// Without the relatives key the design is empty, and a missing count of cases or controls gives
// zero pairs.
RelativesDesign RelativesDesignOf(const Scenario& s) {
    if (!s.relatives) return {};
    const double x = *s.relatives;
    // The product is taken in floating point and halved before it is rounded down: a share of 0.25
    // among 1001 cases is 125.125, so 125 pairs or 250 individuals. Rounding down keeps the pairs
    // from exceeding the share asked for.
    const auto pairs = [&](std::int32_t n) { return static_cast<std::int64_t>(std::floor(x * n / 2)); };
    return {x, pairs(s.cases.value_or(0)), pairs(s.controls.value_or(0))};
}

// Here cases counts families, not affected individuals; ApplyGeneral in the run code turns it into
// head counts. An empty design means no families, which callers test with any().
FamilyDesign FamilyDesignOf(const Scenario& s) {
    if (!s.families) return {};
    return {*s.families, s.cases.value_or(0), ChildrenOf(s), AffectedOf(s)};
}

}  // namespace tarvex::scenario
