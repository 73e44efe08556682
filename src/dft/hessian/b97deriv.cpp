// B97-form second derivatives: the energy of xc_terms.hpp over a forward-mode
// number of (rho_a, rho_b, gamma_aa, gamma_bb), or of (r, g) along the
// spin-symmetric line for the closed shell.
#include "dft/hessian/b97deriv.hpp"

#include "dft/hessian/xc_terms.hpp"

#include <algorithm>

namespace zam {

using namespace xc_detail;

void b97d2_open(const B97Coefficients& c, double rho_a, double rho_b, double gamma_aa, double gamma_bb,
                B97OpenRecord& out)
{
    using H4 = Hd<4>;
    const double ra = std::max(rho_a, 0.0), rb = std::max(rho_b, 0.0);
    const H4 f = b97_energy(c, H4::variable(ra, 0), H4::variable(rb, 1), H4::variable(gamma_aa, 2),
                            H4::variable(gamma_bb, 3));
    out = {ra + rb > 0.0 ? f.v / (ra + rb) : 0.0,  f.d[0],         f.d[1],         f.d[2],         f.d[3],
           f.second(0, 0),   f.second(1, 1), f.second(1, 0), f.second(2, 0), f.second(3, 0),
           f.second(2, 1),   f.second(3, 1), f.second(2, 2), f.second(3, 3), f.second(3, 2)};
}

void b97d2_closed(const B97Coefficients& c, double rho_a, double gamma_aa, B97ClosedRecord& out)
{
    // F(r, g) = f(r, r, g, g): dF/dr = 2 df/drho_a, d2F/dr2 = 2 (vaa + vab),
    // and so on, so every closed value is half a partial of F.
    using H2 = Hd<2>;
    const H2 f = b97_symmetric_energy(c, H2::variable(rho_a, 0), H2::variable(gamma_aa, 1));
    out = {f.v / (2.0 * rho_a),   0.5 * f.d[0],         0.5 * f.d[1],
           0.5 * f.second(0, 0), 0.5 * f.second(1, 0), 0.5 * f.second(1, 1)};
}

#define ZAM_B97_D2(open_name, closed_name, set)                                                                       \
    void open_name(double rho_a, double rho_b, double gamma_aa, double gamma_bb, B97OpenRecord& out)                   \
    {                                                                                                                  \
        b97d2_open(b97_coefficients(set), rho_a, rho_b, gamma_aa, gamma_bb, out);                                      \
    }                                                                                                                  \
    void closed_name(double rho_a, double gamma_aa, B97ClosedRecord& out)                                              \
    {                                                                                                                  \
        b97d2_closed(b97_coefficients(set), rho_a, gamma_aa, out);                                                     \
    }
ZAM_B97_D2(b97d2o, b97d2c, B97Set::B97)
ZAM_B97_D2(b971d2o, b971d2c, B97Set::B97_1)
ZAM_B97_D2(b972d2o, b972d2c, B97Set::B97_2)
ZAM_B97_D2(hcthd2o, hcthd2c, B97Set::Hcth407)
ZAM_B97_D2(hcth147d2o, hcth147d2c, B97Set::Hcth147)
ZAM_B97_D2(hcth120d2o, hcth120d2c, B97Set::Hcth120)
ZAM_B97_D2(hcth93d2o, hcth93d2c, B97Set::Hcth93)
#undef ZAM_B97_D2

} // namespace zam
