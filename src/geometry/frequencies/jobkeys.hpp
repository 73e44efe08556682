// Key access of <job>.control shared by the frequency, numerical-Hessian and
// reaction-path modules: one value per call on a unit the caller opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

// The key's value; an absent key is fatal (the key reader's report).
std::int64_t control_int(int unit, std::string_view key);
double control_real(int unit, std::string_view key);
// The value, or nothing when the key is absent.
std::optional<std::int64_t> control_int_if(int unit, std::string_view key);
std::optional<double> control_real_if(int unit, std::string_view key);
void put_control_int(int unit, std::string_view key, std::int64_t value);
void put_control_real(int unit, std::string_view key, double value);
void drop_control_key(int unit, std::string_view key);

// The symmetry of <job>.sym for natoms atoms: room for the largest group,
// the operations (the identity alone for c1) and the atom map (natoms
// 1-based images per operation) as 4-byte integers, and the unique atoms
// (every atom for c1).
struct JobSymmetry {
    std::string group;
    std::int64_t nops = 1, ndeg = 0, nuniq = 0;
    std::vector<double> rotation, ops;
    std::vector<std::int32_t> map;
    std::vector<std::int64_t> unique;
};
JobSymmetry read_job_symmetry(std::int64_t natoms);

} // namespace zam
