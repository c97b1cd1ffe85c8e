// Every error class carries its kind, and each kind reaches the exit status
// the subcommands' --help documents for it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "DataSet.h"
#include "Errors.h"
#include "ExitStatus.h"
#include "Panel.h"
#include "PenetranceText.h"
#include "Scenario.h"
#include "Truth.h"
#include "TruthFile.h"

using namespace tarvex;

namespace {

// Each row throws one error class through a callable, and the loop catches it as the common base
// Error to compare kind and text, so a class that loses either on its way through the base fails
// under its own name.
TEST(Errors, EachClassCarriesItsKindAndKeepsItsMessage) {
    struct Case {
        const char* name;
        // Called twice for each row, once for the catch of Error and once for the
        // std::runtime_error check, so it must throw afresh on every call.
        std::function<void()> raise;
        ErrorKind kind;
        std::string message;
    };
    // FileError is expected to report its second argument alone, without the path put in front.
    // OutOfMemoryError and InvalidArgumentError take no text, so their rows pin the built-in
    // messages.
    const Case cases[] = {
        {"ScenarioError", [] { throw scenario::ScenarioError("s.toml:3: unknown key 'snip'"); }, ErrorKind::Usage,
         "s.toml:3: unknown key 'snip'"},
        {"PanelError", [] { throw PanelError("p.vcf: line 9: no GT field"); }, ErrorKind::InputFile,
         "p.vcf: line 9: no GT field"},
        {"report::DataSetError", [] { throw report::DataSetError("d.txt: line 2, SNP 2: '4'"); }, ErrorKind::InputFile,
         "d.txt: line 2, SNP 2: '4'"},
        {"report::TruthError", [] { throw report::TruthError("t.json: not JSON"); }, ErrorKind::InputFile,
         "t.json: not JSON"},
        {"TruthError (a truth file's recipe)", [] { throw TruthError("t.json: \"recipe\" is missing"); },
         ErrorKind::InputFile, "t.json: \"recipe\" is missing"},
        {"ModelFileError", [] { throw ModelFileError("line 5: 2 values"); }, ErrorKind::CheckFailed,
         "line 5: 2 values"},
        {"FileError", [] { throw FileError("out.txt", "Disk full while accessing out.txt."); }, ErrorKind::Output,
         "Disk full while accessing out.txt."},
        {"OutOfMemoryError", [] { throw OutOfMemoryError(); }, ErrorKind::Memory, "Out of memory."},
        {"InvalidArgumentError", [] { throw InvalidArgumentError(); }, ErrorKind::Internal,
         "An invalid argument was encountered."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.raise();
            // Reached only if raise returns normally; the failure is not fatal, so the remaining
            // rows still run.
            ADD_FAILURE() << "nothing raised";
        } catch (const Error& e) {
            // Compared by name so that a mismatch prints readable kinds.
            EXPECT_EQ(KindName(e.kind()), KindName(c.kind));
            EXPECT_EQ(e.what(), c.message);
        }
        // catches of std::runtime_error, as in the runs, still take every one
        EXPECT_THROW(c.raise(), std::runtime_error);
    }
}

TEST(Errors, EachKindGivesTheExitStatusTheHelpDocuments) {
    // Written out by hand rather than computed, so a changed mapping fails here: Usage and
    // InputFile share 2, while Entry alone gives 3.
    const std::map<ErrorKind, int> documented = {
        {ErrorKind::Usage, 2},    {ErrorKind::InputFile, 2}, {ErrorKind::Entry, 3},  {ErrorKind::CheckFailed, 1},
        {ErrorKind::Output, 4},   {ErrorKind::Run, 4},       {ErrorKind::Memory, 4}, {ErrorKind::Internal, 4},
    };
    // Fatal, because a kind absent from the map would make at() below throw std::out_of_range
    // instead of reporting a clear mismatch.
    ASSERT_EQ(documented.size(), kErrorKinds.size()) << "a kind without its documented status";
    for (const ErrorKind kind : kErrorKinds) {
        SCOPED_TRACE(std::string(KindName(kind)));
        EXPECT_EQ(cli::ExitStatusOf(kind), documented.at(kind));
    }
}

}  // namespace
