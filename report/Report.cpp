#include "Report.h"

#include <fmt/format.h>

#include <filesystem>
#include <vector>

#include "Errors.h"
#include "FamilyChecks.h"
#include "Render.h"
#include "CohortReport.h"
#include "ResultFile.h"
#include "ThreadPool.h"

namespace tarvex::report {

namespace {

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ignored;
    namespace fs = std::filesystem;
    if (fs::exists(a, ignored) && fs::exists(b, ignored)) return fs::equivalent(a, b, ignored);
    return fs::weakly_canonical(a, ignored) == fs::weakly_canonical(b, ignored);
}

// The files of a data set: the text file, the fileset's three, or the VCF and its phenotypes.
std::vector<std::string> DataSetFiles(const std::string& dataSet) {
    if (IsVcf(dataSet)) return {dataSet, VcfPrefix(dataSet) + ".pheno"};
    if (IsBgen(dataSet)) return {dataSet, dataSet.substr(0, dataSet.size() - 5) + ".sample"};
    if (!IsPlinkFileset(dataSet) && IsPgenFileset(dataSet)) {
        const std::string prefix = PgenPrefix(dataSet);
        return {prefix + ".pgen", prefix + ".pvar", prefix + ".psam"};
    }
    if (!IsPlinkFileset(dataSet)) return {dataSet};
    const std::string prefix = dataSet.ends_with(".bed") ? dataSet.substr(0, dataSet.size() - 4) : dataSet;
    return {prefix + ".bed", prefix + ".bim", prefix + ".fam"};
}

// The files a report reads: the data set's, unless it is held in arrays, and the truth.
std::vector<std::string> InputFiles(const ReportJob& job) {
    std::vector<std::string> files = job.arrays ? std::vector<std::string>{} : DataSetFiles(job.dataSet);
    if (job.truth) files.push_back(*job.truth);
    return files;
}

// No output overwrites an input or the other output.
void RequireOwnOutputs(const ReportJob& job) {
    if (job.html && job.json && SameFile(*job.html, *job.json))
        throw ReportRefusal(ErrorKind::Usage, "report: the HTML report and --json name the same file");
    for (const std::string& input : InputFiles(job))
        for (const std::optional<std::string>& output : {job.html, job.json})
            if (output && SameFile(input, *output))
                throw ReportRefusal(ErrorKind::Usage, fmt::format("report: {} is an input; the report would overwrite it", *output));
}

// The data set's files counted while the truth is read; its SNPs' codes are taken after.
DataSetTally TallyFiles(const ReportJob& job, std::optional<Truth>& truth) {
    std::optional<Truth> readTruth;   // on a thread of the pool
    PoolTask reading;
    if (job.truth) reading = StartOnPool([&] { readTruth = ReadTruth(*job.truth); });
    const auto read = [&] {
        if (!reading.valid()) return;
        reading.wait();
        truth = std::move(readTruth);
    };
    const auto chosen = [&] {
        read();
        return ChosenSnps(truth);
    };
    // a text file's missing calls are written in the truth's missing code
    const auto missingCode = [&] {
        read();
        return truth ? truth->missingCode : '\0';
    };
    DataSetTally tally;
    try {
        tally = ReadDataSet(job.dataSet, chosen, job.threads, missingCode);
    } catch (...) {
        reading = PoolTask();   // joined; the data set's failure is the one told
        throw;
    }
    read();   // a data set of no lines asks for none
    return tally;
}

Analysis Analysed(const ReportJob& job) {
    try {
        std::optional<Truth> truth;
        DataSetTally tally;
        if (job.arrays) {
            if (job.truth) truth = ReadTruth(*job.truth);
            tally = TallyArrays(*job.arrays, ChosenSnps(truth));
        } else {
            tally = TallyFiles(job, truth);
        }
        Analysis analysis = Analyse(job.dataSet, tally, truth, job.threads);
        const bool calls = !job.arrays && (IsPlinkFileset(job.dataSet) || IsVcf(job.dataSet));
        if (truth && truth->families) {
            if (calls) JudgeFamilies(job.dataSet, *truth, analysis, job.threads);
            else analysis.notes.push_back("Families: judged from a PLINK fileset (.bed, .bim, .fam) or a VCF or BCF only");
        }
        if (truth && truth->relatives && !truth->relatives->pairs.empty()) {
            if (calls) JudgeRelatives(job.dataSet, *truth, analysis, job.threads);
            else analysis.notes.push_back("Relatives: judged from a PLINK fileset (.bed, .bim, .fam) or a VCF or BCF only");
        }
        return analysis;
    } catch (const Error& e) {   // a data set or a truth file that cannot be read, or memory
        throw ReportRefusal(e.kind(), fmt::format("report: {}", e.what()));
    }
}

// The page and its JSON take their places together, or neither does.
void WriteFiles(const ReportJob& job, const Analysis& analysis) {
    try {
        std::vector<std::unique_ptr<ResultFile>> files;
        std::vector<ResultFile*> all;
        const auto add = [&](const std::string& path, const std::string& text) {
            files.push_back(std::make_unique<ResultFile>(path));
            files.back()->append(text.data(), text.size());
            all.push_back(files.back().get());
        };
        const bool cohort = analysis.kind == "cohort phenotypes";
        if (job.html) add(*job.html, cohort ? CohortReportHtml(analysis) : ReportHtml(analysis));
        if (job.json) add(*job.json, cohort ? CohortReportJson(analysis) : ReportJson(analysis));
        if (!all.empty()) ResultFile::CommitAll(all);
    } catch (const FileError& e) {
        throw ReportWriteFailure(fmt::format("report: {}", e.what()));
    }
}

}  // namespace

namespace {

// Phenotypes drawn on a cohort are judged against the cohort's own genotypes.
Analysis AnalysedCohort(const ReportJob& job) {
    try {
        return AnalyseCohort(job, ReadCohortTruth(*job.truth));
    } catch (const TruthError& e) {
        throw ReportRefusal(e.kind(), fmt::format("report: {}", e.what()));
    }
}

}  // namespace

Analysis MakeReport(const ReportJob& job) {
    const bool cohort = job.truth && !job.arrays && IsCohortTruth(*job.truth);
    if (!cohort) RequireOwnOutputs(job);
    Analysis analysis = cohort ? AnalysedCohort(job) : Analysed(job);
    WriteFiles(job, analysis);
    return analysis;
}

}  // namespace tarvex::report
