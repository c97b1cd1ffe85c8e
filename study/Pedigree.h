#pragma once
// Families of a known pedigree: each family two founders (father, mother) and
// their children, the family's rows adjacent in every file (father, mother,
// child 1 .. n). A study of families has `count` of them; its affected
// children are the study's cases, everyone else its controls of the layout.
#include <cstdint>
#include <string_view>

namespace tarvex {

enum class FamilyKind : std::uint8_t {
    None,       // unrelated individuals
    Trios,      // two parents and an affected child
    Sibships,   // two parents and `children` children, the first `affected` of them affected
};

// A member's place in its family: 0 father, 1 mother, 2 + k child k + 1.
enum class FamilyRole : std::uint8_t { Father, Mother, Child };

struct FamilyDesign {
    FamilyKind kind = FamilyKind::None;
    std::int64_t count = 0;   // families
    int children = 0;         // per family
    int affected = 0;         // of them, the first ones

    bool any() const { return kind != FamilyKind::None; }
    int size() const { return 2 + children; }
    std::int64_t individuals() const { return count * size(); }
    std::int64_t childCount() const { return count * children; }
};

// Hidden relatives in a case-control sample: a share of the cases (and of the
// controls) in pairs of full sibs, the first rows of each, the rest unrelated.
// Their parents are in no row; the sibs keep their names (case<k>, control<k>).
struct RelativesDesign {
    double share = 0;
    std::int64_t casePairs = 0, controlPairs = 0;

    bool any() const { return casePairs + controlPairs > 0 || share > 0; }
    // The pair (1-based, cases' pairs first) that row `row` (1-based) belongs to, or 0.
    std::int64_t pairOfRow(std::int64_t row, std::int64_t cases) const {
        if (row <= 2 * casePairs) return (row + 1) / 2;
        if (row > cases && row - cases <= 2 * controlPairs) return casePairs + (row - cases + 1) / 2;
        return 0;
    }
};

// A row of the files (1-based) as its family's member.
struct FamilyMember {
    std::int64_t family = 0;   // 1-based
    int slot = 0;              // 0 father, 1 mother, 2 + k child k + 1

    FamilyRole role() const { return slot == 0 ? FamilyRole::Father : slot == 1 ? FamilyRole::Mother : FamilyRole::Child; }
    int child() const { return slot - 1; }   // 1-based, a child's
};

inline FamilyMember MemberOfRow(const FamilyDesign& design, std::int64_t row) {
    return {(row - 1) / design.size() + 1, static_cast<int>((row - 1) % design.size())};
}

// The row (1-based) of a family's member.
inline std::int64_t RowOfMember(const FamilyDesign& design, std::int64_t family, int slot) {
    return (family - 1) * design.size() + slot + 1;
}

// A child's number among all the study's children (0-based): the key of its draws.
inline std::int64_t ChildIndex(const FamilyDesign& design, const FamilyMember& member) {
    return (member.family - 1) * design.children + member.slot - 2;
}

// PLINK's phenotype of a member: an affected child 2, an unaffected one 1, a
// parent -9 (unknown: families are found through their affected children,
// and a parent's status is not drawn).
inline int MemberStatus(const FamilyDesign& design, const FamilyMember& member) {
    if (member.slot < 2) return -9;
    return member.child() <= design.affected ? 2 : 1;
}

inline std::string_view RoleName(FamilyRole role) {
    return role == FamilyRole::Father ? "father" : role == FamilyRole::Mother ? "mother" : "child";
}

inline std::string_view FamilyKindName(FamilyKind kind) {
    return kind == FamilyKind::Trios ? "trios" : kind == FamilyKind::Sibships ? "sibships" : "none";
}

// The kinship coefficient of two members of one family: a parent and a child,
// or two full sibs, 1/4; the two founders 0; a member with itself 1/2.
inline double ExpectedKinship(const FamilyMember& a, const FamilyMember& b) {
    if (a.slot == b.slot) return 0.5;
    if (a.slot < 2 && b.slot < 2) return 0;
    return 0.25;
}

}  // namespace tarvex
