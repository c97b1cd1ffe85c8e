#pragma once
// The characters of the layouts with a digit and a tab per code, as both their
// writers and their readers take them: the dialog's result text file and
// GAMETES' table.
#include <string_view>

namespace tarvex {

// The result text file: code c as the character kTextZero + c (1, 2, 3), each
// with a tab, then the status, CR LF.
inline constexpr char kTextZero = '0';
inline constexpr std::string_view kTextCaseEnd = "1\r\n";
inline constexpr std::string_view kTextControlEnd = "2\r\n";
inline constexpr char kTextCase = kTextCaseEnd[0];
inline constexpr char kTextControl = kTextControlEnd[0];

// GAMETES' table: a header of SNP names, each with its tab, and the last
// column's name; then code c as the minor-allele count kGametesZero + c (0, 1,
// 2), each with a tab, and the class (1 a case, 0 a control) or the trait's value.
inline constexpr char kGametesZero = '0' - 1;
inline constexpr std::string_view kGametesClass = "Class";
inline constexpr std::string_view kGametesTrait = "Trait";
inline constexpr std::string_view kGametesCaseEnd = "1\n";
inline constexpr std::string_view kGametesControlEnd = "0\n";
inline constexpr std::string_view kGametesCase = kGametesCaseEnd.substr(0, 1);
inline constexpr std::string_view kGametesControl = kGametesControlEnd.substr(0, 1);
// A trait's value takes as many characters (a sign, ten digits, a two-digit
// exponent) whatever it is.
inline constexpr std::string_view kGametesTraitWidth = "+0.000000000e+00\n";

}  // namespace tarvex
