// Key access of <job>.control shared by the frequency, numerical-Hessian and
// reaction-path modules: one value per call on a unit the caller opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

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

} // namespace zam
