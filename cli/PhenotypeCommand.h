#pragma once
// `tarvex phenotype`: a scenario's models put on a real cohort's genotypes.
namespace CLI {
class App;
}

namespace tarvex::cli {

class PhenotypeCommand {
public:
    explicit PhenotypeCommand(CLI::App& app);
    ~PhenotypeCommand();
    PhenotypeCommand(const PhenotypeCommand&) = delete;
    PhenotypeCommand& operator=(const PhenotypeCommand&) = delete;

    bool parsed() const;
    int run() const;   // the exit status

    struct Options;   // what was given

private:
    Options* m_options;
    CLI::App* m_command;
};

}  // namespace tarvex::cli
