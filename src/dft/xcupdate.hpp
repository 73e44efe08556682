// The incremental exchange-correlation update of one batch: the full
// density of the last pass kept on the atom's density file (unit 43), the
// full potential on its potential file (unit 41), the change of the
// potential and the points where it matters, and the contraction of those
// points into the XC Fock matrix.
//
// Pass numbers: 0 or less, no file is touched and the density given is the
// full one; 1, the density given is full and every record is written; 2 or
// more, the density given is the change since the previous pass, every
// record is read and written back. The record number is the batch's ordinal
// within the atom's grid (from 1); a record holds the batch's arrays one
// after another (densities as absolute values), the gradient parts only for
// functional numbers >= 4. A record missing from its file is fatal, naming
// the file.
//
// Packed lists as in aocomp.hpp (n, l, vp, gp); Fock matrices are packed
// lower triangles by rows and are only added to.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

struct DenseFunctions;

inline constexpr int potential_unit = 41;
inline constexpr int density_unit = 43;

void densaccc(std::int32_t functional, std::int32_t pass, std::int32_t npts, std::int64_t record,
              std::span<const double> rho, std::span<const double> g, std::span<double> rho_acc,
              std::span<double> g_acc);
void densaccu(std::int32_t functional, std::int32_t pass, std::int32_t npts, std::int64_t record,
              std::span<const double> rho_a, std::span<const double> rho_b, std::span<const double> g_a,
              std::span<const double> g_b, std::span<double> rho_a_acc, std::span<double> rho_b_acc,
              std::span<double> g_a_acc, std::span<double> g_b_acc);

// Turns v and vg into the change since the last pass (pass >= 2) and keeps
// the points whose |v| (open shell |v_a| + |v_b|) exceeds the threshold:
// their numbers (from 1) in p, their values compacted to the front of v and
// vg. With pass >= 1 the record then holds the potential the Fock matrix
// has taken in: the new one at a point kept, the old one (zero in pass 1)
// at a point left out, whose change thus waits for a later pass. old_v and
// old_vg (read from the record, pass >= 2) are overwritten with it.
void potstoc(std::int32_t functional, std::int32_t pass, std::int32_t npts, double threshold, std::int64_t record,
             std::span<double> old_v, std::span<double> old_vg, std::span<double> v, std::span<double> vg,
             std::span<std::int32_t> p, std::int32_t& count);
void potstou(std::int32_t functional, std::int32_t pass, std::int32_t npts, double threshold, std::int64_t record,
             std::span<double> old_v_a, std::span<double> old_v_b, std::span<double> old_vg_a,
             std::span<double> old_vg_b, std::span<double> v_a, std::span<double> v_b, std::span<double> vg_a,
             std::span<double> vg_b, std::span<std::int32_t> p, std::int32_t& count);

// F(mu, nu) += sum over the selected points of w [v phi_mu phi_nu +
// vg . grad(phi_mu phi_nu)]; a row whose coefficient is at most thrsh in
// magnitude is left out.
void xcfockc(std::int32_t functional, std::int32_t count, std::int32_t ncf, std::span<const std::int32_t> n,
             double thrsh, std::span<const double> w, std::span<const double> v, std::span<const double> vg,
             std::span<const double> vp, std::span<const double> gp, std::span<const std::int32_t> l,
             std::span<const std::int32_t> p, std::span<double> fock);
void xcfocku(std::int32_t functional, std::int32_t count, std::int32_t ncf, std::span<const std::int32_t> n,
             double thrsh, std::span<const double> w, std::span<const double> v_a, std::span<const double> v_b,
             std::span<const double> vg_a, std::span<const double> vg_b, std::span<const double> vp,
             std::span<const double> gp, std::span<const std::int32_t> l, std::span<const std::int32_t> p,
             std::span<double> fock_a, std::span<double> fock_b);

// xcfockc / xcfocku on the batch's shared dense layout (xcbatch.hpp), the
// functional kind (LDA or GGA) being the layout's: the same products as the
// packed routines make on their dense route. False, with nothing added,
// when the selected points are not worth the dense route; the caller then
// takes the packed routines. The layout lends its working storage.
bool xcfockbatchc(DenseFunctions& fn, std::int32_t count, double thrsh, std::span<const double> w,
                  std::span<const double> v, std::span<const double> vg, std::span<const std::int32_t> p,
                  std::span<double> fock);
bool xcfockbatchu(DenseFunctions& fn, std::int32_t count, double thrsh, std::span<const double> w,
                  std::span<const double> v_a, std::span<const double> v_b, std::span<const double> vg_a,
                  std::span<const double> vg_b, std::span<const std::int32_t> p, std::span<double> fock_a,
                  std::span<double> fock_b);

} // namespace zam
