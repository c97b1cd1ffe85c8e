// What a run does to the files it replaces and to the files it is given,
// with real modes, links, FIFOs, devices and signals.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "Command.h"
#include "Cores.h"

using namespace tarvex::testing;
namespace fs = std::filesystem;

namespace {

const std::string kTarvex = std::string("'") + TARVEX_CLI + "'";
const std::string kSmallRun = " simulate --seed 7 --cases 30 --controls 20 --snps 15";

// The names in a folder other than the test's own.
std::vector<std::string> Names(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t ModeOf(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

// The data set the small run makes, as a regular file.
std::string SmallRunBytes() {
    static const std::string bytes = [] {
        TempDir dir;
        const CommandResult r = RunIn(dir, kTarvex + kSmallRun + " --no-truth -o data.txt");
        EXPECT_EQ(r.status, 0) << r.err;
        return ReadFile(dir.file("data.txt"));
    }();
    return bytes;
}

// Root may read and write anything: what a plain user is refused is tried as
// one. The folder is opened to that user; returns what goes before the command.
std::string AsPlainUser(const TempDir& dir) {
    if (::geteuid() != 0) return "";
    ::chmod(dir.path().c_str(), 0777);
    return "setpriv --reuid=65534 --regid=65534 --clear-groups ";
}

}  // namespace

TEST(OutputSafety, AWriteProtectedResultIsRefusedBeforeAnyDraw) {
    TempDir dir;
    WriteFile(dir.file("data.txt"), "previous\n");
    ::chmod(dir.file("data.txt").c_str(), 0444);
    const CommandResult r = RunIn(dir, AsPlainUser(dir) + kTarvex + kSmallRun + " -o data.txt");
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("Cannot write the result file data.txt: Permission denied."), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Random SNP Simulation"), std::string::npos);   // refused before the first phase
    EXPECT_EQ(ReadFile(dir.file("data.txt")), "previous\n");
    EXPECT_EQ(ModeOf(dir.file("data.txt")) & 07777, 0444u);
    EXPECT_EQ(Names(dir), std::vector<std::string>{"data.txt"});
}

TEST(OutputSafety, AReplacedFileKeepsItsPermissionBits) {
    TempDir dir;
    for (const mode_t mode : {0600, 0640, 0755}) {
        WriteFile(dir.file("data.txt"), "previous\n");
        ::chmod(dir.file("data.txt").c_str(), mode);
        const CommandResult r = RunIn(dir, kTarvex + kSmallRun + " -o data.txt");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadFile(dir.file("data.txt")), SmallRunBytes());
        EXPECT_EQ(ModeOf(dir.file("data.txt")) & 07777, mode);
    }
}

TEST(OutputSafety, ASymbolicLinkIsWrittenThroughToItsTarget) {
    TempDir dir;
    fs::create_directory(dir.file("real"));
    WriteFile(dir.file("real/data.txt"), "previous\n");
    ::chmod(dir.file("real/data.txt").c_str(), 0600);
    fs::create_symlink("real/data.txt", dir.file("link.txt"));
    fs::create_symlink("real/new.txt", dir.file("dangling.txt"));   // a link to a file not made yet

    const CommandResult r = RunIn(dir, kTarvex + kSmallRun + " --no-truth -o link.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir.file("link.txt")));
    EXPECT_EQ(ReadFile(dir.file("real/data.txt")), SmallRunBytes());
    EXPECT_EQ(ModeOf(dir.file("real/data.txt")) & 07777, 0600u);

    const CommandResult dangling = RunIn(dir, kTarvex + kSmallRun + " --no-truth -o dangling.txt");
    ASSERT_EQ(dangling.status, 0) << dangling.err;
    EXPECT_TRUE(fs::is_symlink(dir.file("dangling.txt")));
    EXPECT_EQ(ReadFile(dir.file("real/new.txt")), SmallRunBytes());
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"dangling.txt", "link.txt", "real"}));
}

TEST(OutputSafety, AFifoAndADeviceAreWrittenStraight) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // several threads and a format written at offsets: the FIFO still gets its bytes in order
    const CommandResult r = RunIn(dir, "{ cat fifo > copy & } ; " + kTarvex + kSmallRun +
                                           " --threads 2 -o fifo ; status=$? ; wait ; exit $status");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir.file("copy")), SmallRunBytes());
    EXPECT_TRUE(S_ISFIFO(ModeOf(dir.file("fifo"))));
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"copy", "fifo"}));   // no truth file beside a FIFO

    // standard output carries the data set; the navigation lines go to standard error
    const CommandResult piped = RunIn(dir, "{ " + kTarvex + kSmallRun + " -o /dev/stdout | cat ; }");
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, SmallRunBytes());
    EXPECT_NE(piped.err.find("file saved!"), std::string::npos);

    const CommandResult null = RunIn(dir, kTarvex + kSmallRun + " -o /dev/null --log /dev/null");
    ASSERT_EQ(null.status, 0) << null.err;
    EXPECT_TRUE(S_ISCHR(ModeOf("/dev/null")));
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"copy", "fifo"}));
}

// A write that fails halfway, by one thread or another (with one thread asked
// for, the file is written by a second): the run ends with the message.
TEST(OutputSafety, AWriteThatFailsEndsTheRunWithItsMessage) {
    TempDir dir;
    for (const char* threads : {"1", "2"}) {
        const CommandResult r = RunIn(dir, kTarvex + " simulate --seed 7 --cases 200 --controls 200 --snps 6000 --threads " +
                                               threads + " -o /dev/full");
        EXPECT_EQ(r.status, 4) << threads << " threads";
        EXPECT_NE(r.err.find("Disk full while accessing /dev/full."), std::string::npos) << r.err;
        EXPECT_EQ(Names(dir), std::vector<std::string>{}) << threads << " threads";
    }
}

// An index that htslib cannot write (its name leads to a full device) ends the
// run with a message naming the file, the call and the reason; no file of the
// data set takes its place.
TEST(OutputSafety, AnIndexThatCannotBeWrittenNamesTheCallAndTheReason) {
    TempDir dir;
    fs::create_symlink("/dev/full", dir.file("run.vcf.gz.tbi"));
    // htslib's bgzf_close returns without freeing its handle when its last flush
    // fails: that leak is the library's, so LeakSanitizer is told to pass over it
    const std::string suppressions = fs::temp_directory_path() / ("tarvex-hts-leak-" + std::to_string(::getpid()));
    WriteFile(suppressions, "leak:libhts.so\n");
    const CommandResult r = RunIn(dir, "LSAN_OPTIONS=suppressions=" + suppressions + " " + kTarvex + kSmallRun +
                                           " --format text,vcf.gz -o run.txt");
    fs::remove(suppressions);
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("Cannot write the result file run.vcf.gz.tbi: hts_idx_save_as failed: No space left on device."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Names(dir), std::vector<std::string>{"run.vcf.gz.tbi"});
}

TEST(OutputSafety, AFolderIsRefusedBeforeTheRun) {
    TempDir dir;
    fs::create_directory(dir.file("adir"));
    for (const std::string output : {"adir", "adir/"}) {
        const CommandResult r = RunIn(dir, kTarvex + kSmallRun + " -o " + output);
        EXPECT_EQ(r.status, 4) << r.err;
        EXPECT_NE(r.err.find("Cannot write the result file " + output + ": it is a folder; name a file."),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out.find("Random SNP Simulation"), std::string::npos);
        EXPECT_TRUE(fs::is_empty(dir.file("adir")));
        EXPECT_EQ(Names(dir), std::vector<std::string>{"adir"});
    }
}

TEST(OutputSafety, TheLongestLegalNameIsWritten) {
    TempDir dir;
    for (const std::size_t length : {240u, 250u, 255u}) {
        const std::string name = std::string(length - 4, 'n') + ".txt";
        const CommandResult r = RunIn(dir, kTarvex + kSmallRun + " --no-truth -o " + name);
        ASSERT_EQ(r.status, 0) << length << r.err;
        EXPECT_EQ(ReadFile(dir.file(name)), SmallRunBytes());
        // and once more over the file now there, which is kept aside under a longer name meanwhile
        const CommandResult again = RunIn(dir, kTarvex + kSmallRun + " --no-truth -o " + name);
        ASSERT_EQ(again.status, 0) << length << again.err;
        EXPECT_EQ(Names(dir), std::vector<std::string>{name});
        fs::remove(dir.file(name));
    }
}

// A FIFO or a device is written front to back: a second file of the formats,
// a second run, would go beside it under a made-up name (in /dev, as root).
TEST(OutputSafety, AStreamTakesOneFileOfOneRunAndAnythingElseIsRefusedBeforeAnyDraw) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const struct {
        std::string output, arguments, reason;
    } cases[] = {
        {"fifo", "--format plink", "but these formats make 3 files named after it"},
        {"fifo", "--format text,vcf", "but these formats make 3 files named after it"},
        {"fifo", "--runs 2", "but the 2 runs would each need one"},
        {"/dev/null", "--format text,plink", "but these formats make 4 files named after it"},
    };
    for (const auto& c : cases) {
        // a FIFO no one reads would hold a run that was not refused: the timeout ends it
        const CommandResult r = RunIn(dir, "timeout 20 " + kTarvex + kSmallRun + " " + c.arguments + " -o " + c.output);
        EXPECT_EQ(r.status, 2) << c.arguments << "\n" << r.err;
        EXPECT_NE(r.err.find(c.output + " is a FIFO or a device, written front to back: it takes the one file (text) "
                             "of one run made by one process, " + c.reason + ". Nothing was drawn."),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out.find("Random SNP Simulation"), std::string::npos);
        EXPECT_EQ(Names(dir), std::vector<std::string>{"fifo"});
    }
    EXPECT_FALSE(fs::exists("/dev/null.bed"));
}

// Links, and the log, can make two names of one run the same file: one would be
// written over the other, with exit status 0.
TEST(OutputSafety, TwoTargetsThatAreOneFileAreRefusedBeforeAnyDraw) {
    const struct {
        std::string name, link, to, arguments, message;
    } cases[] = {
        {"a format's file", "s.bed", "s.txt", "--format text,plink -o s.txt", "s.txt and s.bed are the same file"},
        {"another run's file", "s_2.txt", "s_1.txt", "--runs 2 -o s.txt", "s_1.txt and s_2.txt are the same file"},
        {"the truth file", "real/s.truth.json", "s.txt", "-o real/s.txt",
         "real/s.txt and real/s.truth.json are the same file"},
        {"the log", "run.log", "s.txt", "-o s.txt --log run.log", "s.txt and run.log are the same file"},
        {"one folder by two names", "again", ".", "--format text,plink -o s.txt --log again/s.fam",
         "s.fam and again/s.fam are the same file"},
        {"a shuffled run's samples", "s.samples.tsv", "s.txt", "--shuffle -o s.txt",
         "s.txt and s.samples.tsv are the same file"},
        // the models share the cases: each case's cause goes to the samples file
        {"a heterogeneous run's samples", "run.log", "s.samples.tsv", "shares.toml -o s.txt --log run.log",
         "s.samples.tsv and run.log are the same file"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        WriteFile(dir.file("shares.toml"), "generator = \"philox\"\n"
                                           "[[entry]]\ntype = \"md\"\nmaf = [0.3]\npenetrance = [0.1, 0.4, 0.8]\nshare = 0.5\n"
                                           "[[entry]]\ntype = \"md\"\nmaf = [0.2]\npenetrance = [0.1, 0.5, 0.9]\nshare = 0.5\n");
        fs::create_directory(dir.file("real"));
        fs::create_symlink(c.to, dir.file(c.link));
        WriteFile(dir.file("s.txt"), "previous\n");
        WriteFile(dir.file("real/s.txt"), "previous\n");
        const auto before = Names(dir);
        const CommandResult r = RunIn(dir, kTarvex + kSmallRun + " " + c.arguments);
        EXPECT_EQ(r.status, 4) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message + ", so that one would be written over the other"), std::string::npos)
            << c.name << "\n" << r.err;
        EXPECT_EQ(r.out.find("Random SNP Simulation"), std::string::npos) << c.name;
        EXPECT_EQ(ReadFile(dir.file("s.txt")), "previous\n") << c.name;
        EXPECT_EQ(ReadFile(dir.file("real/s.txt")), "previous\n") << c.name;
        EXPECT_EQ(Names(dir), before) << c.name;
    }
}

// A name the file system or the truth file cannot take fails before the run,
// not at its end, after hours of drawing.
TEST(OutputSafety, ANameTheFilesCannotTakeIsRefusedBeforeAnyDraw) {
    const std::string longest = std::string(251, 'n') + ".txt";   // 255 bytes, as long as a name may be
    const struct {
        std::string output, arguments;
        int status;
        std::string message;
    } cases[] = {
        {longest, "", 4, "The file name " + std::string(251, 'n') + ".truth.json is 262 bytes long, but its file "
                         "system takes at most 255; choose a shorter output name."},
        {"n" + longest, "--no-truth", 4, "is 256 bytes long, but its file system takes at most 255"},
        {"\"$(printf 'bad\\377.txt')\"", "", 2, "-o: the name is not UTF-8"},
        {"\"$(printf 'bad\\300\\257.txt')\"", "--no-truth", 2, "-o: the name is not UTF-8"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const CommandResult r = RunIn(dir, kTarvex + kSmallRun + " " + c.arguments + " -o " + c.output);
        EXPECT_EQ(r.status, c.status) << c.output << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Random SNP Simulation"), std::string::npos);
        EXPECT_EQ(Names(dir), std::vector<std::string>{});
    }
}

// A run held while its files are open: the truth file is a FIFO no one reads,
// so the run waits there with the PLINK and text files under way.
int HiddenFiles(const TempDir& dir) {
    int count = 0;
    for (const std::string& name : Names(dir)) count += name.find(".tarvex-") != std::string::npos;
    return count;
}

pid_t StartHeldRun(const TempDir& dir) {
    if (::mkfifo(dir.file("data.truth.json").c_str(), 0600) != 0) return -1;
    const std::string out = dir.file("out"), err = dir.file("err");
    const pid_t child = ::fork();
    if (child == 0) {
        ::chdir(dir.path().c_str());
        std::freopen(out.c_str(), "w", stdout);   // a file: the lines wait in its buffer
        std::freopen(err.c_str(), "w", stderr);
        ::execl(TARVEX_CLI, "tarvex", "simulate", "--cases", "30", "--controls", "20", "--snps", "15", "--format",
                "plink,text", "-o", "data.txt", static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    // the run is under way once its three PLINK files and its text file are there, hidden
    for (int waited = 0; child > 0 && HiddenFiles(dir) < 4 && waited < 1000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return child;
}

// A run stopped by a signal while its files are open.
class SignalTest : public ::testing::TestWithParam<int> {};

TEST_P(SignalTest, RemovesItsTemporaryFilesAndKeepsThePreviousResult) {
    const int signal = GetParam();
    TempDir dir;
    WriteFile(dir.file("data.bed"), "previous bed\n");
    const std::string out = dir.file("out");
    const pid_t child = StartHeldRun(dir);
    ASSERT_GT(child, 0);
    const auto hidden = [&] { return HiddenFiles(dir); };
    ASSERT_EQ(hidden(), 4);
    ::kill(child, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    EXPECT_EQ(hidden(), 0);
    EXPECT_EQ(ReadFile(dir.file("data.bed")), "previous bed\n");
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"data.bed", "data.truth.json", "err", "out"}));
    const std::string lines = ReadFile(out);
    EXPECT_NE(lines.find("File Name of the result is: data.txt\n"), std::string::npos) << lines;
}

INSTANTIATE_TEST_SUITE_P(EachSignal, SignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// SIGKILL (a node's time limit) leaves the hidden files of a run: the next run on
// the same targets removes those whose process is gone, and says so; another
// host's, and a living process's, stay.
TEST(OutputSafety, AKilledRunsFilesAreRemovedByTheNextRun) {
    TempDir dir;
    const pid_t child = StartHeldRun(dir);
    ASSERT_GT(child, 0);
    ASSERT_EQ(HiddenFiles(dir), 4);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_EQ(HiddenFiles(dir), 4);

    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const std::string living = ".data.txt.tarvex-" + std::string(host) + "-" + std::to_string(::getpid()) + "-0";
    const std::string elsewhere = ".data.bed.tarvex-another-host-" + std::to_string(child) + "-0";
    WriteFile(dir.file(living), "");
    WriteFile(dir.file(elsewhere), "");
    const CommandResult r = RunIn(dir, kTarvex + " simulate --cases 30 --controls 20 --snps 15 --format plink,text "
                                                 "-o data.txt --no-truth");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"data.txt", "data.bed", "data.bim", "data.fam"})
        EXPECT_NE(r.err.find(std::string("removed .") + name + ".tarvex-"), std::string::npos) << name << "\n" << r.err;
    EXPECT_NE(r.err.find("left by a run whose process is gone"), std::string::npos) << r.err;
    EXPECT_EQ(HiddenFiles(dir), 2);
    EXPECT_TRUE(fs::exists(dir.file(living)));
    EXPECT_TRUE(fs::exists(dir.file(elsewhere)));
}

// Two runs on one name at once: the second commit waits for the first to
// end, so the files are one run's set, never a mix of both.
TEST(OutputSafety, TwoRunsOnOneNameLeaveOneRunsWholeSet) {
    const std::string run = " simulate --cases 30 --controls 20 --snps 15 --format text,plink -o c.txt --seed ";
    const std::vector<std::string> files = {"c.txt", "c.bed", "c.bim", "c.fam", "c.truth.json"};
    const auto bytesOf = [&](const TempDir& dir) {
        std::vector<std::string> bytes;
        for (const std::string& name : files) bytes.push_back(ReadFile(dir.file(name)));
        return bytes;
    };
    TempDir alone1, alone2, dir;
    ASSERT_EQ(RunIn(alone1, kTarvex + run + "1").status, 0);
    ASSERT_EQ(RunIn(alone2, kTarvex + run + "2").status, 0);
    ASSERT_NE(bytesOf(alone1)[0], bytesOf(alone2)[0]);

    // the first run pauses after each of its five renames
    const pid_t first = ::fork();
    if (first == 0) {
        ::chdir(dir.path().c_str());
        std::freopen("/dev/null", "w", stdout);
        ::execl(TARVEX_CLI, "tarvex", "simulate", "--cases", "30", "--controls", "20", "--snps", "15", "--format",
                "text,plink", "-o", "c.txt", "--seed", "1", "--test-commit-pause", "600", static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    ASSERT_GT(first, 0);
    for (int waited = 0; !fs::exists(dir.file("c.txt")) && waited < 2000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists(dir.file("c.txt")));
    const CommandResult second = RunIn(dir, kTarvex + run + "2");
    int status = 0;
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(bytesOf(dir) == bytesOf(alone2)) << "the files are not the second run's set";
    EXPECT_EQ(HiddenFiles(dir), 0);
    EXPECT_FALSE(fs::exists(dir.file(".tarvex.lock")));
}

TEST(HostileInput, AScenarioIsReadFromAPipeAndAnUnreadableOneNamesTheReason) {
    TempDir dir;
    WriteFile(dir.file("scenario.toml"), "cases = 30\ncontrols = 20\nsnps = 15\nseed = 7\ntruth = false\n");
    for (const std::string& command : {"cat scenario.toml | " + kTarvex + " simulate /dev/stdin -o data.txt",
                                      kTarvex + " simulate <(cat scenario.toml) -o data.txt"}) {
        const CommandResult r = RunIn(dir, "bash -c \"" + command + "\"");
        ASSERT_EQ(r.status, 0) << command << r.err;
        EXPECT_EQ(ReadFile(dir.file("data.txt")), SmallRunBytes()) << command;
    }

    // a "scenario" that never ends is refused, not read until memory runs out
    const CommandResult endless = RunIn(dir, kTarvex + " simulate /dev/zero");
    EXPECT_EQ(endless.status, 2);
    EXPECT_NE(endless.err.find("/dev/zero: longer than 64 MiB; no scenario is that long"), std::string::npos)
        << endless.err;

    ::chmod(dir.file("scenario.toml").c_str(), 0);
    const CommandResult r = RunIn(dir, AsPlainUser(dir) + kTarvex + " simulate scenario.toml");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("scenario.toml: cannot be read: Permission denied"), std::string::npos) << r.err;
}

// The cores a process may run on are its affinity's (taskset, a cpuset), not the machine's.
TEST(HostileInput, ThreadsBeyondTheCoresAreNotMade) {
    const struct {
        std::string launch;
        unsigned cores;
    } cases[] = {{"", tarvex::UsableCores()}, {"taskset -c 0 ", 1}};
    for (const auto& c : cases) {
        TempDir dir;
        const CommandResult r = RunIn(dir, c.launch + kTarvex + kSmallRun + " --no-truth --threads 1024 -o data.txt");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string cores = std::to_string(c.cores);
        EXPECT_NE(r.err.find("1024 threads asked for, but this process may run on " + cores + " cores: using " + cores +
                             " threads"),
                  std::string::npos)
            << c.launch << r.err;
        EXPECT_EQ(ReadFile(dir.file("data.txt")), SmallRunBytes());
    }
}

TEST(HostileInput, APenetranceFileWithoutLineBreaksIsRefusedByItsLine) {
    TempDir dir;
    const CommandResult r = RunIn(dir, kTarvex + " check-penetrance /dev/zero --k 1");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "parameter error,line: 1, longer than 4096 characters\n");
}

// A result that cannot be made through a link is told where the link leads,
// which is where the fault is: the file itself, or a folder on the way.
TEST(OutputSafety, AFileThatCannotBeMadeThroughALinkNamesWhereItLeads) {
    TempDir dir;
    fs::create_symlink("/proc/version.d/s.txt", dir.file("file.txt"));
    fs::create_symlink("/proc/sys", dir.file("folder"));
    const std::pair<std::string, std::string> cases[] = {
        {"file.txt", "file.txt (a link to /proc/version.d/s.txt)"},
        {"folder/s.txt", "folder/s.txt (in /proc/sys)"},
    };
    for (const auto& [output, named] : cases) {
        const CommandResult r = RunIn(dir, kTarvex + kSmallRun + " --no-truth -o " + output);
        EXPECT_EQ(r.status, 4) << output;
        EXPECT_NE(r.err.find("Cannot create the result file " + named + ": "), std::string::npos) << r.err;
    }
}

// A run whose files the machine cannot lay out in its memory is refused before
// any draw, with the memory it needs, the disk it needs and the memory there
// is; one that needs little runs in the same memory. On one thread, so that
// the need is the same on a machine of any number of cores (more threads than
// cores are not made).
TEST(OutputSafety, ARunTheMemoryCannotHoldIsRefusedBeforeAnyDraw) {
    TempDir dir;
    const std::string run = kTarvex + " simulate --cases 500000 --controls 500000 --snps 40 --generator philox "
                                      "--threads 1 --test-available-memory 4000000 -o m.txt";
    const CommandResult vcf = RunIn(dir, run + " --format vcf,plink");
    EXPECT_EQ(vcf.status, 4) << vcf.err;
    EXPECT_NE(vcf.err.find("The run needs at least 5000000 bytes of memory to lay its files out on 1 thread (and "),
              std::string::npos)
        << vcf.err;
    EXPECT_NE(vcf.err.find("bytes of disk), but this machine has 4000000 available. The run is stopped."),
              std::string::npos)
        << vcf.err;
    EXPECT_EQ(vcf.out.find("Random SNP Simulation"), std::string::npos);
    EXPECT_EQ(Names(dir), std::vector<std::string>{});
    EXPECT_EQ(RunIn(dir, run + " --format plink --quiet").status, 0);
}
