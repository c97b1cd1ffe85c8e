#pragma once
// Every result format, for the tests that write a run in all of them.
#include <vector>

#include "ResultFormat.h"

namespace tarvex::testing {

inline const std::vector<FormatKind> kEveryFormat = {FormatKind::Text,    FormatKind::Plink, FormatKind::Ped,
                                                     FormatKind::Vcf,     FormatKind::VcfGz, FormatKind::Gametes,
                                                     FormatKind::Bcf,     FormatKind::BcfU,  FormatKind::Pgen,
                                                     FormatKind::Bgen};

}  // namespace tarvex::testing
