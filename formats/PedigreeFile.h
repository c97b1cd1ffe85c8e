#pragma once
// PREFIX.pedigree.tsv beside a data set of families: each member's family,
// name, father, mother, sex, role and status, a line each in file order.
#include <string>

#include "ResultFile.h"
#include "RunDescription.h"

namespace tarvex {

std::string PedigreePath(const std::string& output);

// "family\tindividual\tfather\tmother\tsex\trole\tstatus", then a line per
// member: a founder's father and mother "0", sex 1 (male) or 2 (female), role
// father, mother or child, status affected, unaffected or unknown (a parent's).
void WritePedigree(ResultFile& file, const RunDescription& run);

}  // namespace tarvex
