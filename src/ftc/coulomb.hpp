// The FTC Coulomb build: the Coulomb matrix of the products of smooth basis
// functions and of sharp-smooth products from potentials on a regular grid,
// added to the Fock step's raw matrix, which it then finishes.
//
// Grids hold nx ny nz reals, z fastest, then y, then x; an x-plane is the
// block of ny nz values of one x index. A plane array has element (k, j)
// (z index k, row j, from 1) at (j - 1) ld + k. Shell grid boxes are six
// 4-byte integers a shell (x low, x high, y low, y high, z low, z high); the
// plane routines treat them as cubes of half width hw = (y high - y low)/2
// around (x low + hw + 1, y low + hw + 1).
//
// Grid sums are kept in working units (potentials as ftc_poisson returns
// them, plain sums over points) until the build's last stage scales them by
// dV cfftw.
#pragma once

#include "core/pool.hpp"
#include "ftc/poisson.hpp"
#include "ftc/sharp_setup.hpp"
#include "jobfiles/neighbours.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace zam {

// Component count of an FTC shell-type code (s 1, p 3, sp 4, d 5, d6 6,
// f 7, f10 10); 0 for any other code.
std::int32_t ftc_component_count(std::int32_t itype);

// One Gaussian primitive on one x-plane in separated form: fx holds the
// coefficient, normalisation and exp(-a dx^2) (dx = xp - ax), fxdx and
// fxdx2 its products with dx and dx^2; rsp the s/p coefficient ratio of an
// sp primitive (read for code 3 only).
struct PlanePrimitive {
    std::int32_t itype = 1;
    double rsp = 0.0;
    double fx = 0.0;
    double fxdx = 0.0;
    double fxdx2 = 0.0;
    double ax = 0.0;
    double ay = 0.0;
    double az = 0.0;
};

// Where the plane lies: x of the plane, y of row 1 and z of column 1, the
// leading dimension and the grid density (h = 1/rho).
struct PlaneGeometry {
    double xp = 0.0;
    double yorg = 0.0;
    double zorg = 0.0;
    std::int64_t ld = 0;
    double rho = 1.0;
};

// Rows jlo..jhi and columns klo..khi of a plane, from 1.
struct PlaneBox {
    std::int32_t jlo = 1;
    std::int32_t jhi = 0;
    std::int32_t klo = 1;
    std::int32_t khi = 0;
};

// Stores component icomp of the primitive times fy(j - jlo + 1) fz(k - klo
// + 1) into the box of gplane (overwriting). Codes outside 1..7, or a
// component outside the code's count (except for s), are fatal
// ("build_a_gridfunction").
void build_a_gridfunction(const PlanePrimitive& p, std::int32_t icomp, std::span<double> gplane, const PlaneBox& box,
                          const PlaneGeometry& g, std::span<const double> fy, std::span<const double> fz);

// pplane += qplane fy fz sum_m coef(m) C_m over the box.
void add_shell_gridproduct(const PlanePrimitive& p, const PlaneBox& box, const PlaneGeometry& g,
                           std::span<const double> fy, std::span<const double> fz, std::span<double> pplane,
                           std::span<const double> qplane, std::span<const double> coef);

// sums(m) := sum over the box of aplane bplane fy fz C_m, all ncomp entries.
void sum_shell_gridproduct(const PlanePrimitive& p, std::span<double> sums, const PlaneBox& box,
                           const PlaneGeometry& g, std::span<const double> fy, std::span<const double> fz,
                           std::span<const double> aplane, std::span<const double> bplane);

// The sharp-smooth kernel: g = fy fz iqplane(k - kqoff, j) (leading
// dimension ldq); pplane += sum_m coef(m) g C_m and sums(m) := sum of
// vplane g C_m over the box.
void make_gridfunctions_dpf(const PlanePrimitive& p, std::span<double> sums, const PlaneBox& box,
                            const PlaneGeometry& g, std::span<const double> fy, std::span<const double> fz,
                            std::span<double> pplane, std::span<const std::int32_t> iqplane,
                            std::span<const double> vplane, std::span<const double> coef, std::int64_t ldq,
                            std::int32_t kqoff);

// The column loops of the row-by-row kernels below run four columns as
// the lanes of one vector: on the baseline instruction set, or with AVX2
// where the processor has it. Both give the same bits; by default the
// widest available runs, and a request for AVX2 on a processor without
// it runs the baseline.
enum class PlaneLanes { baseline, avx2 };
bool plane_lanes_available(PlaneLanes lanes);
PlaneLanes widest_plane_lanes();

// One partner primitive of a plane kernel with its box, factors (fy from
// row jlo, fz from column klo), density elements (the spreading kernels)
// and the sums it collects (the summing kernels).
struct PartnerTerm {
    PlanePrimitive p;
    PlaneBox box;
    std::span<const double> fy;
    std::span<const double> fz;
    std::span<const double> coef;
    std::array<double, 10> sums{};
};
// The kernels above for several partner primitives against the same
// planes, row by row over all of them, so that the rows of the planes are
// read once for all partners while they are in cache. Each point takes the
// terms in their order and each sum its rows in order, as with one call
// per term in turn; the sums of a term are left in it.
void add_shell_gridproduct_rows(std::span<PartnerTerm> terms, const PlaneGeometry& g, std::span<double> pplane,
                                std::span<const double> qplane, PlaneLanes lanes = widest_plane_lanes());
void sum_shell_gridproduct_rows(std::span<PartnerTerm> terms, const PlaneGeometry& g, std::span<const double> aplane,
                                std::span<const double> bplane, PlaneLanes lanes = widest_plane_lanes());
// The same sums with the product of the two planes formed beforehand, once
// for all terms (wplane = aplane * bplane point by point): the bits are
// those of sum_shell_gridproduct_rows, which forms that product first too.
void sum_weighted_gridproduct_rows(std::span<PartnerTerm> terms, const PlaneGeometry& g,
                                   std::span<const double> wplane, PlaneLanes lanes = widest_plane_lanes());
void make_gridfunctions_dpf_rows(std::span<PartnerTerm> terms, const PlaneGeometry& g, std::span<double> pplane,
                                 std::span<const std::int32_t> iqplane, std::span<const double> vplane,
                                 std::int64_t ldq, std::int32_t kqoff, PlaneLanes lanes = widest_plane_lanes());
// The same with the record's integers converted to reals beforehand (the
// conversion is exact, so the bits are those of the integer form): done
// once for all partners of a record instead of once per partner.
void make_gridfunctions_dpf_rows(std::span<PartnerTerm> terms, const PlaneGeometry& g, std::span<double> pplane,
                                 std::span<const double> qplane, std::span<const double> vplane, std::int64_t ldq,
                                 std::int32_t kqoff, PlaneLanes lanes = widest_plane_lanes());
// The edge window of the latest sharp set-up: rising R(t), R(0) = 0,
// R(W) = 1, and falling F(t) = R(W - t).
double window_rise(double t);
double window_fall(double t);

// Windowed copies of the y and z factors over rows ya..yb and columns
// za..zb against the inner box [yin1, yin2] x [zin1, zin2].
void taper_yz_factors(std::span<double> fyout, std::span<double> fzout, std::span<const double> fyin,
                      std::span<const double> fzin, std::int32_t yin1, std::int32_t yin2, std::int32_t zin1,
                      std::int32_t zin2, std::int32_t za, std::int32_t zb, std::int32_t ya, std::int32_t yb);

// ---- Grid-function drivers ------------------------------------------------------------

// Narrows the rows [lo, hi] of a shell's box to the disc that the sphere
// inscribed in the box (taken as a cube of half width (hi - lo)/2 whose
// first index along x is xlo) cuts from plane ixp; the range may come out
// empty.
void sphere_row_clip(std::int32_t& lo, std::int32_t& hi, std::int32_t xlo, std::int32_t ixp);

// Lengths of the y and z factor tables of the listed shells (1 plus the box
// extents of every primitive) and the largest last-primitive number.
void gridfun_sizes(std::int32_t n, const I4View& list, const InxTable& inx, const I4View& box, std::int64_t& ytot,
                   std::int64_t& ztot, std::int32_t& maxprim);

// One-dimensional Gaussians exp(-a (ymin + (j - 1) h - Y)^2) over each
// listed primitive's box rows (likewise z), with each primitive's start.
void yz_factor_tables(std::int32_t n, const I4View& list, const InxTable& inx, const BasdatTable& basdat,
                      const I4View& box, std::span<double> ytab, std::span<double> ztab, const I4View& ytoff,
                      const I4View& ztoff, double ymin, double zmin, double rho);

// The tables the plane drivers read.
struct FactorTables {
    std::span<const double> ytab;
    std::span<const double> ztab;
    I4View ytoff;
    I4View ztoff;
};

// The smooth shells of one x-plane: the density sum D_ab phi_a phi_b of
// all smooth pairs added to pplane, or the sums of vplane phi_a phi_b added
// to the packed cmat (off-diagonal pairs twice). Rows of the plane arrays
// are grid rows jfirst.. (nrows of them).
void smooth_density_plane(std::span<double> ascr, std::int32_t nrows, std::int64_t ld, const I4View& box,
                          std::span<double> qplane, std::int32_t ncs, const I4View& ftcclass,
                          std::span<const double> dens, const InxTable& inx, const BasdatTable& basdat, double xp,
                          double yorg, double zorg, std::span<double> pplane, std::int32_t ixp, std::int32_t jfirst,
                          std::int32_t ny, double rho, const FactorTables& tables);
void smooth_coulomb_plane(std::span<double> ascr, std::int32_t nrows, std::int64_t ld, const I4View& box,
                          std::span<double> qplane, std::int32_t ncs, const I4View& ftcclass, const InxTable& inx,
                          const BasdatTable& basdat, double xp, double yorg, double zorg,
                          std::span<const double> vplane, std::int32_t ixp, std::int32_t jfirst, std::int32_t ny,
                          std::span<double> cmat, double rho, const FactorTables& tables);

// ---- Sharp-smooth products ---------------------------------------------------------

// The sharp-stage data of one build that do not change from plane to plane.
struct SharpStage {
    I4View shbox;
    I4View ftcclass;
    I4View partner; // ldp x nsharp
    std::int32_t ldp = 0;
    I4View npart;
    I4View inbox;
    I4View outbox;
    FactorTables tables;
};

// Sharp function nfun of sharp shell ish (list position) on plane ixp: the
// record iqplane (rows jy1..jy2, ldq columns from z index kq0, compression
// coefficient ccoef) times every overlapping smooth partner function,
// windowed, into pplane (slab rows from jy1) and, against vplane, into
// cmat(nfun, partner function).
void sharp_smooth_plane(std::span<const std::int32_t> iqplane, std::int32_t nrows, std::int64_t ld,
                        const SharpStage& st, std::span<const double> dens, const InxTable& inx,
                        const BasdatTable& basdat, double xp, double yorg, double zorg, std::span<double> pplane,
                        std::int32_t ixp, std::int32_t jy1, std::int32_t jy2, std::int32_t ish, std::int32_t nfun,
                        std::int64_t ldq, std::int32_t kq0, std::span<const double> vplane, std::span<double> cmat,
                        double rho, double ccoef, std::int32_t itaper);

// ---- The build ------------------------------------------------------------------

// Component count, first and last function and the box of shell
// shlist(i) (type typelist(i)); with mode 1 the box is cut to box2(., i).
void shell_gridbox(std::int32_t i, const I4View& typelist, const I4View& shlist, std::int32_t& ncomp,
                   const I4View& box, std::int32_t& ixlo, std::int32_t& ixhi, std::int32_t& iylo,
                   std::int32_t& iyhi, std::int32_t& izlo, std::int32_t& izhi, const InxTable& inx,
                   std::int32_t& ifirst, std::int32_t& ilast, std::int32_t mode, const I4View& box2);

// <scrf>.sharpgrd, the file of the sharp set-up's records.
std::string sharp_grid_file();

// Reads the next record of the unformatted unit into n m 4-byte integers of
// buf. A missing record or one of another length is fatal, naming `file`.
void read_int_record(int unit, std::int32_t n, std::int32_t m, std::span<std::int32_t> buf, const std::string& file);

// The FTC set-up data the build reads (work-array positions of the tables,
// as the partition and the sharp set-up return them).
struct FtcGridData {
    double rho = 0.0;
    double xmin = 0.0, ymin = 0.0, zmin = 0.0;
    double xlen = 0.0, ylen = 0.0, zlen = 0.0;
    double fftxlen = 0.0, fftylen = 0.0, fftzlen = 0.0;
    double rcut = 0.0;
    std::int32_t nx = 0, ny = 0, nz = 0;
    std::int32_t nfx = 0, nfy = 0, nfz = 0;
    std::int64_t ftcclass = 0;
    std::int32_t nsharp = 0;
    std::int64_t smbox = 0;
    std::int64_t shbox = 0;
    std::int64_t sharplist = 0;
    std::int64_t smoothlist = 0;
    std::int64_t sharptype = 0;
    std::int32_t ldp = 0;
    std::int64_t partner = 0;
    std::int64_t npart = 0;
    std::int64_t ccoefs = 0;
    std::int32_t itaper = 1;
    std::int64_t inbox = 0;
    std::int64_t outbox = 0;
};

// Adds the grid part of the Coulomb matrix of dens to the raw fock of the
// Fock step and applies the finishing scale (off-diagonal thresh/2,
// diagonal thresh). Publishes `cfftw`; with wrpot writes the smooth and the
// total potential to <job>.potS and <job>.potM. Reads <scrf>.sharpgrd, which
// must exist and hold records of the boxes' sizes. The Poisson kernel is
// taken from `kept` when given (an SCF keeps one across its builds), else
// made for this build alone.
void ftc_coulomb(const FtcGridData& d, std::span<const double> dens, std::span<double> fock, double thresh,
                 bool wrpot, PoissonKernel* kept = nullptr);

// Work-array words ftc_coulomb takes at its peak, above the top it starts
// from, on grids of these counts with at most nprim primitives a shell.
std::int64_t ftc_coulomb_words(const FtcGridCounts& n, std::int64_t nprim);

} // namespace zam
