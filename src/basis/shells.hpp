// Shell-type codes of the basis and the way every module reaches the
// published basis tables.
//
// The basis lives in two work-array tables: the shell table `inx` (12
// four-byte integers per contracted shell, at the named integer `ictr`) and
// the primitive table `basdat` (13 reals per primitive, at `ibas`), with the
// counts `ncs`, `ncf`, `nsh` and `nbf`. Their word layouts are those of
// InxTable and BasdatTable (jobfiles/neighbours.hpp). Shells, primitives,
// words and functions are numbered from 1 throughout the basis module.
//
// Type codes 1..13: s p l d d6 f f10 g15 h21 i28 g h i, with l an sp shell
// on one set of exponents (component 1 s, components 2-4 p), d f g h i the
// spherical and d6 f10 g15 h21 i28 the Cartesian sets.
#pragma once

#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <string_view>

namespace zam {

inline constexpr std::int32_t shell_s = 1;
inline constexpr std::int32_t shell_p = 2;
inline constexpr std::int32_t shell_l = 3;
inline constexpr std::int32_t shell_i_spherical = 13;

// The most contractions one shell can carry: coefficient words 2-10.
inline constexpr std::int32_t max_contractions = 9;
// The most primitives of one contraction.
inline constexpr std::int32_t max_contraction_length = 30;

// The type code of a basis-text type word (its first four columns, lower
// case, blank-padded: "s   ", "d6  ", "f10 ", ...); 0 for any other text.
std::int32_t shell_type_code(std::string_view word);

// The input word of a type code as basis text carries it, 4 characters.
std::string_view shell_input_word(std::int32_t type);

// Angular class 1..8 (s p l d f g h i) on which the integral code
// dispatches; an unknown code is fatal.
std::int32_t shell_class(std::int32_t type);

// Angular momentum of the type; the l shell gives 1, its highest.
std::int32_t shell_momentum(std::int32_t type);

// Views of the tables at a work-array index.
InxTable inx_at(std::int64_t ictr, std::int64_t ncs);
BasdatTable basdat_at(std::int64_t ibas, std::int64_t nsh);

// The published tables, from the named integers `ictr`/`ncs` and `ibas`/`nsh`.
InxTable published_inx();
BasdatTable published_basdat();

// Number of contracted functions of shell: word3 x (word4 + 1).
std::int64_t shell_functions(const InxTable& inx, std::int64_t shell);
// Number of primitives of shell: word5 - word1.
std::int64_t shell_primitives(const InxTable& inx, std::int64_t shell);

} // namespace zam
