// The second line of the stop at a basis function of g or higher angular
// momentum, which the quadrature does not evaluate: a set of the basis
// library that has none for the element of the atom concerned.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zam {

// For atom `atom` (1-based) of the job's molecule: its element, the set of
// the job ("$basis" of <job>.control, when there is one) and a library set
// without g functions for that element, tried in the order of the set's own
// family first (cc-pVQZ: cc-pVTZ, cc-pVDZ; def2-TZVPP: def2-TZVP; ...) and
// checked in the library files (BASDIR). Without a job, or without such a
// set, the line says to give a set without g functions for the atom.
std::string g_shell_remedy(std::int64_t atom);

// The first of the library sets tried for the set `current` (lower case)
// whose file in the directory `basdir` (ending in '/') has shells for the
// element `symbol` (lower case) and no g shell among them; empty if none.
std::string g_free_set(std::string_view symbol, std::string_view current, const std::string& basdir);

// Whether the library file `path` has shells for the element `symbol`
// (lower case) and none of them of g or higher angular momentum.
bool library_set_without_g(const std::string& path, std::string_view symbol);

} // namespace zam
