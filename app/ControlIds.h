#pragma once
// The control ids of the main dialog (template 102), as res/templates.json
// gives them to its controls.
namespace tarvex::app {

inline constexpr int IDC_BANNER = 1000;
inline constexpr int IDC_NAV_LIST = 1001;
inline constexpr int IDC_HELP = 1003;
inline constexpr int IDC_SIMULATE = 1004;
inline constexpr int IDC_SNPS = 1005;
inline constexpr int IDC_CASES = 1006;
inline constexpr int IDC_CONTROLS = 1007;
inline constexpr int IDC_MAF_LOW = 1008;
inline constexpr int IDC_MAF_HIGH = 1009;
inline constexpr int IDC_FILE_NAME = 1010;
inline constexpr int IDC_LD_MAF1 = 1013;
inline constexpr int IDC_LD_MAF2 = 1014;
inline constexpr int IDC_LD_POS1 = 1015;
inline constexpr int IDC_LD_POS2 = 1016;
inline constexpr int IDC_LD_R2 = 1017;
inline constexpr int IDC_LD_RANDOM = 1018;
inline constexpr int IDC_LD_SPECIFY = 1019;
inline constexpr int IDC_LD_ADD = 1020;
inline constexpr int IDC_K_WAY = 1021;
inline constexpr int IDC_MD_MAF1 = 1022;
inline constexpr int IDC_MD_MAF2 = 1023;
inline constexpr int IDC_MD_MAF3 = 1024;
inline constexpr int IDC_MD_MAF4 = 1025;
inline constexpr int IDC_MD_POS1 = 1026;
inline constexpr int IDC_MD_POS2 = 1027;
inline constexpr int IDC_MD_RANDOM = 1028;
inline constexpr int IDC_MD_SPECIFY = 1029;
inline constexpr int IDC_MD_POS3 = 1030;
inline constexpr int IDC_MD_POS4 = 1031;
inline constexpr int IDC_DIRECT = 1032;
inline constexpr int IDC_CALCULATE = 1033;
inline constexpr int IDC_OPEN = 1034;
inline constexpr int IDC_MES = 1035;
inline constexpr int IDC_PREVALENCE = 1036;
inline constexpr int IDC_PENETRANCE_FILE = 1037;
inline constexpr int IDC_CHECK = 1038;
inline constexpr int IDC_MD_ADD = 1039;
inline constexpr int IDC_MODEL = 1040;
inline constexpr int IDC_LONELY = 1041;
inline constexpr int IDC_JOINTLY = 1042;

}  // namespace tarvex::app
