// Runs spread over processes: shards of a series, ranks of MPI, and what a
// thousand replicates in a job log need (--quiet, --log).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "Command.h"

using namespace tarvex::testing;
namespace fs = std::filesystem;

namespace {

const std::string kTarvex = std::string("'") + TARVEX_CLI + "'";

// Models, pairs, and MAFs that can be drawn as 0 (and so drawn again by the
// next run): every way in which a run's start depends on the runs before it.
const char* const kScenario = R"(
cases = 37
controls = 29
snps = 23
maf_low = 0.0
maf_high = 0.002
seed = 77
output = "out.txt"

[[entry]]
type = "md"
maf = [0.25, 0.35]
positions = [5, 9]
penetrance = [0, 0, 0.1, 0, 0.2, 0.4, 0.1, 0.4, 0.9]

[[entry]]
type = "ld"
mode = "jointly"
maf2 = 0.2
r2 = 0.3
positions = [5, 12]
)";

// Every file in a folder but the scenario, by name.
std::map<std::string, std::string> Files(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename() != "scenario.toml")
            files[entry.path().filename().string()] = ReadFile(entry.path().string());
    return files;
}

// The navigation lines of each run, the elapsed time left out.
std::vector<std::vector<std::string>> LinesByRun(const std::vector<std::string>& lines) {
    std::vector<std::vector<std::string>> runs;
    for (const std::string& line : lines) {
        if (line == "================================") runs.emplace_back();
        if (line.rfind("Time : ", 0) != 0 && !runs.empty()) runs.back().push_back(line);
    }
    return runs;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; ++at) ++count;
    return count;
}

ino_t InodeOf(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct Folder {
    TempDir dir;
    explicit Folder(const std::string& scenario = kScenario) { WriteFile(dir.file("scenario.toml"), scenario); }
    CommandResult run(const std::string& arguments) const {
        return RunIn(dir, kTarvex + " simulate scenario.toml " + arguments);
    }
};

}  // namespace

// With either generator: the counter-based one fills in MAFs by run number too.
TEST(Shards, TogetherMakeTheFilesOfTheWholeSeriesEachListingItsOwnRuns) {
    std::map<std::string, std::string> expected;
    for (const std::string generator : {"exact", "philox"}) {
        SCOPED_TRACE(generator);
        const std::string formats = "--format text,plink,vcf --generator " + generator;
        Folder whole;
        const CommandResult all = whole.run("--runs 7 " + formats);
        ASSERT_EQ(all.status, 0) << all.err;
        expected = Files(whole.dir.path());
        const auto runLines = LinesByRun(all.outLines());
        ASSERT_EQ(runLines.size(), 7u);

        std::map<std::string, std::string> together;
        for (int i = 1; i <= 3; ++i) {
            Folder shard;
            const CommandResult r = shard.run("--runs 7 " + formats + " --shard " + std::to_string(i) + "/3");
            ASSERT_EQ(r.status, 0) << r.err;
            std::vector<std::vector<std::string>> own;
            for (int run = i; run <= 7; run += 3) own.push_back(runLines[static_cast<std::size_t>(run - 1)]);
            EXPECT_EQ(LinesByRun(r.outLines()), own) << "shard " << i;
            for (auto& [name, bytes] : Files(shard.dir.path())) {
                EXPECT_EQ(together.count(name), 0u) << name << " made by two shards";
                together[name] = bytes;
            }
        }
        EXPECT_EQ(together.size(), expected.size());
        EXPECT_TRUE(together == expected);
    }
    const std::string formats = "--format text,plink,vcf";
    Folder whole;
    ASSERT_EQ(whole.run("--runs 7 " + formats).status, 0);
    expected = Files(whole.dir.path());

    // a scenario key does the same; a shard with no run of its own makes nothing
    const Folder key("shard = \"3/3\"\nruns = 7\n" + std::string(kScenario));
    ASSERT_EQ(key.run(formats).status, 0);
    EXPECT_EQ(Files(key.dir.path()).at("out_6.txt"), expected.at("out_6.txt"));
    Folder idle;
    const CommandResult none = idle.run("--runs 2 --shard 3/3");
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_TRUE(Files(idle.dir.path()).empty());
    EXPECT_TRUE(LinesByRun(none.outLines()).empty()) << none.out;   // the entries' lines, and no run's
}

// A job-array task started again makes only what its first try left unmade
// or damaged, and the series is the one a single try makes, with either generator.
// A shuffled run's side file, which gives each row's status, is part of the run:
// without it the run is made again.
TEST(Resume, MakesAShuffledRunAgainWithoutItsSamplesFile) {
    const std::string arguments = "--runs 2 --format plink --shuffle";
    Folder folder;
    ASSERT_EQ(folder.run(arguments).status, 0);
    const auto expected = Files(folder.dir.path());
    fs::remove(folder.dir.file("out_1.samples.tsv"));
    const CommandResult again = folder.run(arguments + " --resume");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("Run 1 is made again: out_1.samples.tsv is not there."), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("Run 2 is complete"), std::string::npos) << again.out;
    EXPECT_TRUE(Files(folder.dir.path()) == expected);
}

TEST(Resume, SkipsCompleteRunsAndMakesTheOthersAgain) {
    for (const std::string generator : {"exact", "philox"}) {
        SCOPED_TRACE(generator);
        const std::string arguments = "--runs 5 --format text,plink,vcf.gz --generator " + generator;
        Folder folder;
        ASSERT_EQ(folder.run(arguments).status, 0);
        const auto expected = Files(folder.dir.path());
        fs::resize_file(folder.dir.file("out_2.bed"), 10);   // cut short
        const std::string gz = folder.dir.file("out_3.vcf.gz");
        fs::resize_file(gz, fs::file_size(gz) - 28);          // its last block lost
        fs::remove(folder.dir.file("out_4.fam"));             // lost
        fs::remove(folder.dir.file("out_5.truth.json"));      // a try killed before its commit leaves no truth
        const auto untouched = fs::last_write_time(folder.dir.file("out_1.txt"));
        const ino_t inode = InodeOf(folder.dir.file("out_1.txt"));

        const CommandResult again = folder.run(arguments + " --resume");
        ASSERT_EQ(again.status, 0) << again.err;
        const std::string& lines = again.out;
        EXPECT_NE(lines.find("Run 1 is complete (out_1.txt and its truth file): not made again."), std::string::npos)
            << lines;
        EXPECT_NE(lines.find("Run 2 is made again: out_2.bed has 10 bytes where its truth file says "), std::string::npos)
            << lines;
        EXPECT_NE(lines.find("Run 3 is made again: out_3.vcf.gz has "), std::string::npos) << lines;
        EXPECT_NE(lines.find("Run 4 is made again: out_4.fam is not there."), std::string::npos) << lines;
        EXPECT_EQ(Count(lines, "file saved!"), 4u) << lines;
        EXPECT_TRUE(Files(folder.dir.path()) == expected);
        EXPECT_EQ(InodeOf(folder.dir.file("out_1.txt")), inode);   // not written again, not even renamed over
        EXPECT_EQ(fs::last_write_time(folder.dir.file("out_1.txt")), untouched);

        // another seed is another data set: every run is made again
        const CommandResult other = folder.run(arguments + " --resume --seed 5");
        ASSERT_EQ(other.status, 0) << other.err;
        EXPECT_EQ(Count(other.out, ".truth.json describes another scenario or run."), 5u) << other.out;
        EXPECT_EQ(Count(other.out, "file saved!"), 5u);
    }

    Folder folder;
    const CommandResult blind = folder.run("--resume --no-truth");
    EXPECT_EQ(blind.status, 2);
    EXPECT_NE(blind.err.find("--resume: a run is known complete by its truth file"), std::string::npos) << blind.err;
    EXPECT_TRUE(Files(folder.dir.path()).empty());
}

TEST(Quiet, LeavesOnlyErrorsAndTheLogKeepsTheLines) {
    Folder plain, quiet, logged;
    const CommandResult p = plain.run("--runs 2");
    const CommandResult q = quiet.run("--runs 2 --quiet");
    const CommandResult l = logged.run("--runs 2 --log runs.log");
    ASSERT_EQ(p.status, 0);
    ASSERT_EQ(q.status, 0);
    ASSERT_EQ(l.status, 0);
    EXPECT_EQ(q.out, "");
    EXPECT_EQ(q.err, "");   // not even the seed
    EXPECT_EQ(l.out, "");
    EXPECT_EQ(LinesByRun(CommandResult{0, ReadFile(logged.dir.file("runs.log")), ""}.outLines()),
              LinesByRun(p.outLines()));
    EXPECT_EQ(ReadFile(quiet.dir.file("out_2.txt")), ReadFile(plain.dir.file("out_2.txt")));

    // errors still reach standard error; the lines before them stay in the log
    Folder failing;
    WriteFile(failing.dir.file("scenario.toml"), "quiet = true\nlog = \"runs.log\"\nmaf_low = 0.4\nmaf_high = 0.2\n");
    const CommandResult f = failing.run("");
    EXPECT_EQ(f.status, 4);
    EXPECT_EQ(f.out, "");
    EXPECT_NE(f.err.find("run 1 was not made"), std::string::npos) << f.err;
    EXPECT_NE(ReadFile(failing.dir.file("runs.log")).find("The minimal MAF 0.400000 is above the maximal MAF"),
              std::string::npos);

    // a job array cannot agree on a clock
    const CommandResult clock = Folder().run("--runs 4 --shard 1/2 --random-seed");
    EXPECT_EQ(clock.status, 2);
    EXPECT_NE(clock.err.find("--random-seed: the tasks of a job array cannot agree on a clock"), std::string::npos)
        << clock.err;
}

// A job array's tasks run with --quiet: the reason for every refusal must reach standard error.
TEST(Quiet, StillGivesEveryRefusalItsReason) {
    struct Case {
        std::string name, scenario, arguments;
        int status;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"MAF bounds reversed", "maf_low = 0.4\nmaf_high = 0.2\n", "", 4,
         "run 1 was not made: The minimal MAF 0.400000 is above the maximal MAF 0.200000; the run is stopped."},
        {"a disk too small", "", "--cases 10000000 --controls 10000000 --snps 60000 -o big.txt", 4,
         "needs 2400060000000 bytes but its disk has only"},
        {"an entry rejected", "[[entry]]\ntype = \"ld\"\nr2 = 0.7\n", "", 3,
         "entry 1 was rejected; nothing was written: LD setting error!  LD should <= 0.642857"},
        {"a penetrance out of range", "[[entry]]\ntype = \"md\"\nmaf = [0.3]\npenetrance = [0.5, 1.5, 0]\n", "", 3,
         "entry 1 was rejected; nothing was written: parameter error,line: 2, error: 1.500000"},
    };
    for (const Case& c : cases)
        for (const std::string mode : {"--quiet", "--quiet --log runs.log", "--runs 2 --shard 1/2 --quiet"}) {
            const Folder folder(c.scenario);
            const CommandResult r = folder.run(c.arguments + " " + mode);
            EXPECT_EQ(r.status, c.status) << c.name << ", " << mode;
            EXPECT_EQ(r.out, "") << c.name << ", " << mode;
            EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.name << ", " << mode << "\n" << r.err;
        }
}

#ifdef TARVEX_MPIEXEC
namespace {

// `lateRank`, if given, is one more rank that starts 100 ms after the others.
std::string OnRanksCommand(int ranks, const std::string& arguments, bool lateRank = false) {
    const std::string simulate = kTarvex + " simulate scenario.toml " + arguments;
    return OnRanksLine(ranks, simulate) + (lateRank ? " : -np 1 sh -c \"sleep 0.1; exec " + simulate + "\"" : "");
}

CommandResult OnRanks(const Folder& folder, int ranks, const std::string& arguments) {
    return RunIn(folder.dir, OnRanksCommand(ranks, arguments));
}

// mpirun itself (no shell, no `timeout` between) started in the folder, for a
// test to signal it or its ranks; its lines go to the files out and err.
pid_t StartOnRanks(const Folder& folder, int ranks, const std::string& arguments) {
    const std::string command = "cd '" + folder.dir.path().string() +
                                "' && ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" exec '" +
                                TARVEX_MPIEXEC + "' --allow-run-as-root --oversubscribe -np " + std::to_string(ranks) +
                                " " + kTarvex + " simulate scenario.toml " + arguments + " > out 2> err < /dev/null";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    return pid;
}

// The temporary files and backups of runs in the folder.
std::vector<std::string> Hidden(const Folder& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.dir.path()))
        if (entry.path().filename().string().find(".tarvex-") != std::string::npos)
            names.push_back(entry.path().filename().string());
    return names;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The processes whose parent is `parent` (mpirun's ranks).
std::vector<pid_t> Children(pid_t parent) {
    std::vector<pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = ReadFile(entry.path().string() + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
            children.push_back(std::stoi(name));
    }
    return children;
}

bool Gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// mpirun's exit status once it has ended within `limit`, or -1 if it still runs (it is then killed).
int StatusWithin(pid_t pid, std::chrono::seconds limit) {
    int status = 0;
    const bool ended = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (ended) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

}  // namespace

// What scancel and a time limit send: mpirun passes SIGTERM on to the ranks,
// and each removes its files before it exits. Each rank waits at its run's
// truth file (a FIFO no one reads) with its other files under way.
TEST(Ranks, ASigtermToMpirunReachesEveryRanksCleanup) {
    Folder folder;
    for (const char* truth : {"out_1.truth.json", "out_2.truth.json"})
        ASSERT_EQ(::mkfifo(folder.dir.file(truth).c_str(), 0600), 0);
    const pid_t mpirun = StartOnRanks(folder, 2, "--runs 2 --format text,plink");
    ASSERT_TRUE(WaitUntil([&] { return Hidden(folder).size() == 8; })) << ReadFile(folder.dir.file("err"));
    const std::vector<pid_t> ranks = Children(mpirun);
    ASSERT_EQ(ranks.size(), 2u);
    ::kill(mpirun, SIGTERM);
    const int status = StatusWithin(mpirun, std::chrono::seconds(10));
    EXPECT_GT(status, 0);
    EXPECT_EQ(Hidden(folder), std::vector<std::string>{});
    for (const pid_t rank : ranks) EXPECT_TRUE(WaitUntil([&] { return Gone(rank); }, std::chrono::seconds(5))) << rank;
}

// A rank killed outright (the kernel's OOM killer, a node lost) cannot clean up:
// mpirun notices, every other rank stops within seconds, and the next run on
// those names removes what the killed one left.
TEST(Ranks, ARankKilledOutrightStopsEveryRankAndTheNextRunClearsItsFiles) {
    for (const bool first : {true, false}) {
        SCOPED_TRACE(first ? "rank 0 killed" : "rank 1 killed");
        Folder folder;
        ASSERT_EQ(::mkfifo(folder.dir.file("out.truth.json").c_str(), 0600), 0);
        // one run shared: rank 0 made the files and waits at the truth file, rank 1 waits for rank 0
        const pid_t mpirun = StartOnRanks(folder, 2, "--format text,plink");
        ASSERT_TRUE(WaitUntil([&] { return Hidden(folder).size() == 4 && Children(mpirun).size() == 2; }))
            << ReadFile(folder.dir.file("err"));
        const std::vector<pid_t> ranks = Children(mpirun);
        const std::string holder = Hidden(folder).front();   // .NAME.tarvex-HOST-PID-N: rank 0's PID
        const pid_t rank0 = std::stoi(holder.substr(holder.rfind('-', holder.rfind('-') - 1) + 1));
        ASSERT_NE(std::find(ranks.begin(), ranks.end(), rank0), ranks.end());
        const pid_t victim = first ? rank0 : (ranks[0] == rank0 ? ranks[1] : ranks[0]);
        ::kill(victim, SIGKILL);
        const int status = StatusWithin(mpirun, std::chrono::seconds(10));
        EXPECT_GT(status, 0);
        for (const pid_t rank : ranks)
            EXPECT_TRUE(WaitUntil([&] { return Gone(rank); }, std::chrono::seconds(5))) << rank;

        fs::remove(folder.dir.file("out.truth.json"));
        const CommandResult next = folder.run("--format text,plink");
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(Hidden(folder), std::vector<std::string>{});
        if (first) {
            EXPECT_NE(next.err.find("left by a run whose process is gone"), std::string::npos) << next.err;
        }
    }
}

TEST(Ranks, MakeTheBytesOfOneProcessForSeveralRunsAndForOne) {
    struct Case {
        std::string name, arguments;
    };
    const std::vector<Case> cases = {
        {"several runs", "--runs 5 --format text,plink,gametes"},
        {"several runs of one shard", "--runs 7 --shard 2/2"},   // runs 2, 4, 6 shared out among the ranks
        // one run: rows (and SNPs) split among the ranks, uneven blocks and small tiles included
        {"one run", "--cases 1001 --controls 998 --snps 57 --threads 2 --format text,plink,ped,vcf,gametes"},
        {"one run of fewer individuals than ranks", "--cases 1 --controls 1 --snps 13 --format text,ped,plink,vcf"},
        // the counter-based generator: its draws depend on where they are used, not on who makes them
        {"several runs, counter-based", "--runs 4 --generator philox --format text,plink"},
        {"one run, counter-based", "--cases 1001 --controls 998 --snps 57 --generator philox --format text,plink,vcf"},
    };
    for (const Case& c : cases) {
        Folder alone;
        const CommandResult one = alone.run(c.arguments);
        ASSERT_EQ(one.status, 0) << c.name << "\n" << one.err;
        const auto expected = Files(alone.dir.path());
        for (const int ranks : {2, 3}) {
            Folder shared;
            const CommandResult r = OnRanks(shared, ranks, c.arguments);
            ASSERT_EQ(r.status, 0) << c.name << ", " << ranks << " ranks\n" << r.err;
            EXPECT_TRUE(Files(shared.dir.path()) == expected) << c.name << ", " << ranks << " ranks";
            // each run listed once: a shared run by the first rank, shared runs by their own ranks
            const auto lines = r.outLines();
            const auto oneLines = one.outLines();
            EXPECT_EQ(std::count(lines.begin(), lines.end(), "file saved!"),
                      std::count(oneLines.begin(), oneLines.end(), "file saved!"));
            if (c.arguments.find("--runs") == std::string::npos) {
                EXPECT_EQ(LinesByRun(lines), LinesByRun(oneLines)) << c.name << ", " << ranks << " ranks";
            }
        }
    }
}

// At a size where BGZF blocks once started at tile boundaries, and where blocks
// now lie across the ranks' stretches of the text: the .vcf.gz and its .tbi,
// the .bcf and its .csi, the .u.bcf of one process on one thread, on two, and
// of three ranks are the same bytes.
TEST(Ranks, ShareACompressedVcfAndBcfWithTheBytesOfOneProcess) {
    const std::string arguments = "--cases 3000 --controls 3000 --snps 50 --format vcf.gz,bcf,bcf-u";
    Folder one, two, ranks;
    ASSERT_EQ(one.run(arguments + " --threads 1").status, 0);
    ASSERT_EQ(two.run(arguments + " --threads 2").status, 0);
    const CommandResult r = OnRanks(ranks, 3, arguments + " --threads 1");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto expected = Files(one.dir.path());
    for (const char* name : {"out.vcf.gz", "out.vcf.gz.tbi", "out.bcf", "out.bcf.csi", "out.u.bcf"})
        ASSERT_EQ(expected.count(name), 1u) << name;
    EXPECT_TRUE(Files(two.dir.path()) == expected);
    EXPECT_TRUE(Files(ranks.dir.path()) == expected);
}

// PLINK 2's fileset and BGEN (its blocks of sizes known only once compressed, zlib and zstd) with its
// index and .sample: of three ranks the bytes of one process on one thread and on four, missing calls too.
TEST(Ranks, ShareThePgenAndTheBgenWithTheBytesOfOneProcess) {
    for (const std::string compressor : {"libdeflate", "zstd"}) {
        SCOPED_TRACE(compressor);
        const std::string arguments = "--cases 1500 --controls 1500 --snps 90 --format pgen,bgen --generator philox "
                                      "--missing-rate 0.02 --compressor " + compressor;
        Folder one, four, ranks;
        ASSERT_EQ(one.run(arguments + " --threads 1").status, 0);
        ASSERT_EQ(four.run(arguments + " --threads 4").status, 0);
        const CommandResult r = OnRanks(ranks, 3, arguments + " --threads 2");
        ASSERT_EQ(r.status, 0) << r.err;
        const auto expected = Files(one.dir.path());
        for (const char* name : {"out.pgen", "out.pvar", "out.psam", "out.bgen", "out.bgen.bgi", "out.sample"})
            ASSERT_EQ(expected.count(name), 1u) << name;
        EXPECT_TRUE(Files(four.dir.path()) == expected);
        EXPECT_TRUE(Files(ranks.dir.path()) == expected);
    }
}

TEST(Ranks, AFailureOnOneRankLeavesNoFileAndEveryRankSaysSo) {
    for (const int failing : {1, 2}) {
        Folder folder;
        const CommandResult r = OnRanks(folder, 3, "--format text,plink --test-fail-rank " + std::to_string(failing));
        EXPECT_NE(r.status, 0);
        EXPECT_TRUE(Files(folder.dir.path()).empty()) << "rank " << failing;   // no temporary file either
        // rank 0 made the files; the failing rank could not open them
        EXPECT_EQ(Count(r.err, "Cannot open the result file out.txt"), 3u) << r.err;
    }
}
// A failure that is no runtime_error, on the first rank or another: every
// rank stops with the first failing rank's message, and none waits for ever
// in an exchange the failing one left.
TEST(Ranks, AFailureOfAnyKindStopsEveryRankWithTheFirstMessage) {
    struct Case {
        std::string name, arguments;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        // once a JSON error at the truth file, as the other ranks waited to commit; now refused first
        {"a name that is not UTF-8", "-o \"$(printf 'bad\\377.txt')\"", 2, "-o: the name is not UTF-8"},
        {"no std::exception on rank 0", "--test-throw-rank 0", 4, "stopped by an unknown error"},
        {"no std::exception on rank 1", "--test-throw-rank 1", 4, "stopped by an unknown error"},
    };
    for (const Case& c : cases)
        for (const int ranks : {2, 3}) {
            Folder folder;
            const CommandResult r = OnRanks(folder, ranks, c.arguments);
            EXPECT_EQ(r.status, c.status) << c.name << ", " << ranks << " ranks\n" << r.err;
            EXPECT_EQ(Count(r.err, c.message), static_cast<std::size_t>(ranks)) << c.name << "\n" << r.err;
            EXPECT_TRUE(Files(folder.dir.path()).empty()) << c.name;
        }
}

// The seed told on standard error is the one every rank drew with: a data set
// made with --random-seed can be made again from it by one process. The second
// rank starts later, so that its clock reads another seed.
TEST(Ranks, DrawWithTheFirstRanksClockSeed) {
    for (const std::string arguments : {"--cases 301 --controls 299 --format text,plink", "--runs 3"}) {
        Folder ranks;
        const CommandResult r = RunIn(ranks.dir, OnRanksCommand(1, arguments + " --random-seed", true));
        ASSERT_EQ(r.status, 0) << arguments << "\n" << r.err;
        const std::size_t at = r.err.find("tarvex: seed ");
        ASSERT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("tarvex: seed ", at + 1), std::string::npos) << r.err;   // told once
        const std::string seed = r.err.substr(at + 13, r.err.find('\n', at) - at - 13);
        Folder alone;
        ASSERT_EQ(alone.run(arguments + " --seed " + seed).status, 0);
        EXPECT_TRUE(Files(ranks.dir.path()) == Files(alone.dir.path())) << arguments;
    }
}

// mpirun's ranks would each write their share down one pipe, or beside it in /dev.
TEST(Ranks, AStreamIsRefusedBeforeAnyDraw) {
    Folder folder;
    const CommandResult r =
        RunIn(folder.dir, "{ { " + OnRanksCommand(2, "-o /dev/stdout") + " ; echo $? > status ; } | cat ; }");
    EXPECT_EQ(ReadFile(folder.dir.file("status")), "2\n") << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Count(r.err, "/dev/stdout is a FIFO or a device, written front to back: it takes the one file (text) "
                           "of one run made by one process, but 2 processes would write it at once."),
              2u)
        << r.err;
}
#endif
