// A job of the zam program in a directory of its own: the deck written as
// job.inp, the program run there, and its job files read back.
#pragma once

#include "../driver/zam_process.hpp"

#include <filesystem>
#include <string>

namespace zamtest {

struct Job {
    std::filesystem::path dir;
    int run(const std::string& deck) const
    {
        spit(dir / "job.inp", deck);
        Launch l;
        l.args = {"job.inp"};
        l.cwd = dir;
        return run_zam(l).status;
    }
    std::string file(const char* ext) const { return slurp(dir / (std::string("job") + ext)); }
};

} // namespace zamtest
