// The OpenBLAS kernels a test can run a deck under on this processor: the
// oldest x86-64 one and the newer ones whose instructions the processor has
// (a kernel it lacks dies of an illegal instruction). Each is named to the
// library by OPENBLAS_CORETYPE.
#pragma once

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zamtest {

// The instruction-set flags of the first processor.
inline std::set<std::string> processor_flags()
{
    std::ifstream in("/proc/cpuinfo");
    std::set<std::string> flags;
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("flags")) {
            std::istringstream words(line.substr(line.find(':') + 1));
            for (std::string word; words >> word;)
                flags.insert(word);
            break;
        }
    return flags;
}

inline std::vector<std::string> blas_kernels()
{
    const std::set<std::string> flags = processor_flags();
    std::vector<std::string> names{"Prescott"};
    if (flags.contains("sse4_2"))
        names.push_back("Nehalem");
    if (flags.contains("avx2") && flags.contains("fma"))
        names.insert(names.end(), {"Haswell", "Zen"});
    if (flags.contains("avx512f") && flags.contains("avx512bw") && flags.contains("avx512vl"))
        names.push_back("SkylakeX");
    return names;
}

} // namespace zamtest
