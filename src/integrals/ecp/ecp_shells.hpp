// The basis shells and ECP centres as the ECP drivers see them, read once
// per driver call from the shell, primitive and atom tables and the ECP
// records the basis card publishes; shared by the matrix and the
// derivative drivers.
#pragma once

#include "core/nuctable.hpp"
#include "core/pool.hpp"
#include "jobfiles/neighbours.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zam {

// Per shell-type code 1..13: angular class (s p sp d f g h i), angular
// momentum and Cartesian components.
inline constexpr std::array<std::int32_t, 14> ecp_type_class{0, 1, 2, 3, 4, 4, 5, 5, 6, 7, 8, 6, 7, 8};
inline constexpr std::array<std::int32_t, 14> ecp_type_momentum{0, 0, 1, 1, 2, 2, 3, 3, 4, 5, 6, 4, 5, 6};
inline constexpr std::array<std::int32_t, 14> ecp_type_ncart{0, 1, 3, 4, 6, 6, 10, 10, 15, 21, 28, 15, 21, 28};
inline constexpr std::int32_t ecp_type_l_shell = 3;
inline constexpr std::int32_t ecp_type_spherical_i = 13;

inline bool ecp_spherical_type(std::int32_t type)
{
    return type == 4 || type == 6 || type >= 11;
}

struct EcpShell {
    std::int32_t type = 1;
    std::int32_t momentum = 0;
    std::int32_t ncart = 1;
    std::int32_t nf = 1;
    std::int32_t ncont = 1;
    std::int64_t first_prim = 0; // primitives first_prim + 1 .. first_prim + nprim
    std::int32_t nprim = 1;
    std::int64_t first_function = 0; // minus 1
    std::int32_t atom = 0;
    std::array<double, 3> centre{};
    bool spherical = false;
    bool segmented = false;
    std::span<const std::array<std::int8_t, 3>> powers;
    // (2 alpha_p)^(3/4) times the coefficient of primitive p in contraction
    // g at p + nprim g; an l shell's p coefficients follow as contraction 1.
    std::vector<double> coefs;

    double coef(std::size_t p, std::size_t g, std::size_t component) const
    {
        const std::size_t column = (type == ecp_type_l_shell && component >= 1) ? 1 : g;
        return coefs[p + std::size_t(nprim) * column];
    }
};

struct EcpCentre {
    std::int32_t atom = 0;
    std::array<double, 3> position{};
    std::int32_t lpmax = -1;
    std::vector<std::int32_t> nsl;
    std::int64_t first_term = 0; // 0-based
    std::int64_t nterms = 0;
    std::int32_t nloc = 0;
    double zeta_min = 0.0; // the most diffuse term
};

// The ECP radial terms of all centres and the centres themselves, from the
// named integers nradp, maxlpsp, iiecpdat, inrrad, iarad, icrad.
struct EcpData {
    std::int64_t maxlpsp = 6;
    I4View records;
    std::vector<std::int32_t> npow;
    std::span<const double> zeta, coef;
    std::vector<EcpCentre> centres;
};

EcpData ecp_data(std::int64_t npsp, const NucTable& nuc);

// The ncs shells; a spherical i shell is fatal under the label `caller`.
std::vector<EcpShell> ecp_shells(std::int64_t ncs, const InxTable& inx, const NucTable& nuc, const BasdatTable& bas,
                                 std::string_view caller);

} // namespace zam
