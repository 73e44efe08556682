// Segment integrals and potentials of the solvation model.
#include "cosmo/onel.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "integrals/oneel/boys.hpp"
#include "integrals/oneel/oneint.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

// Returns either the word "direct" or the name of the segment integral file, cut to the length
// nblen reports so that the comparison in direct() works.
std::string onel_name()
{
    std::string name;
    getchval("c_onel", name);
    name.resize(static_cast<std::size_t>(nblen(name, static_cast<i64>(name.size()))));
    return name;
}

bool direct(const std::string& name)
{
    return name == "direct";
}

int free_channel(std::string_view label)
{
    const int unit = io::free_unit(20);
    if (unit > 99)
        fatalerr(1, label, "cannot find a free channel", 0, 0);
    return unit;
}

// Full trace of two packed symmetric matrices.
double packed_trace(std::span<const double> a, std::span<const double> b, i64 ncf)
{
    // The packed triangle holds each off-diagonal element once, while the full trace needs it
    // twice; the two sums are kept apart for that. For ncf = 2, p = 0 and 2 are diagonal and p = 1
    // is doubled.
    double off = 0.0;
    double diag = 0.0;
    std::size_t p = 0;
    for (i64 i = 1; i <= ncf; ++i) {
        for (i64 j = 1; j < i; ++j, ++p)
            off += a[p] * b[p];
        diag += a[p] * b[p];
        ++p;
    }
    return 2.0 * off + diag;
}

// The integrals of each segment in turn, from the file or computed.
class SegmentSource {
public:
    // The caller's buffer and tables are held by reference or span and must outlive this object.
    // In direct mode the constructor returns early and unit_ stays -1, which get() takes as the
    // sign to compute.
    SegmentSource(std::string_view label, std::span<double> buffer, const InxTable& inx, const BasdatTable& basdat,
                  std::span<const double> cosurf, i64 ncs, i64 ntri)
        : buffer_(buffer.first(static_cast<std::size_t>(ntri))), inx_(inx), basdat_(basdat), cosurf_(cosurf),
          ncs_(ncs), name_(onel_name())
    {
        if (direct(name_))
            return;
        unit_ = free_channel(label);
        // The record length is one packed triangle in bytes and must equal the one cosmo_surfrep
        // wrote with, or record k would not be segment k.
        io::open_unit(unit_, name_, io::Status::Old, io::Form::Unformatted, io::Access::Direct,
                      ntri * static_cast<i64>(sizeof(double)));
    }
    ~SegmentSource()
    {
        if (unit_ > 0)
            io::close_unit(unit_);
    }
    // A copy would close the same unit a second time in its destructor.
    SegmentSource(const SegmentSource&) = delete;
    SegmentSource& operator=(const SegmentSource&) = delete;

    // Counts k from 1. The returned span is the shared buffer, so the next call overwrites it: use
    // one segment's matrix before asking for the next.
    std::span<const double> get(i64 k)
    {
        if (unit_ < 0) {
            cosmo_inton(k, buffer_, inx_, basdat_, cosurf_, ncs_);
        } else if (!io::read_direct(unit_, k, std::as_writable_bytes(buffer_))) {
            fatalerr(1, "cosmo_pot", "segment integral file ends before record", k, 0);
        }
        return buffer_;
    }

private:
    std::span<double> buffer_;
    const InxTable& inx_;
    const BasdatTable& basdat_;
    std::span<const double> cosurf_;
    i64 ncs_;
    std::string name_;
    int unit_ = -1;
};

} // namespace

// Fills the packed lower triangle with the potential integrals at segment k (from 1). Shell pairs
// with jcs <= ics are enough because the matrix is symmetric.
void cosmo_inton(i64 k, std::span<double> matrix, const InxTable& inx, const BasdatTable& basdat,
                 std::span<const double> cosurf, i64 ncs)
{
    // This sets shared state that stays changed after the return. An ithr of 1e-10, for example,
    // gives a threshold of 1e-12.
    boyscm().onethr = 0.01 * rgetrval("ithr");
    OneOp op;
    op.form = OneOp::Form::potential;
    const auto at = static_cast<std::size_t>(3 * (k - 1));
    op.point = {cosurf[at], cosurf[at + 1], cosurf[at + 2]};
    // A unit charge: the prefactor test alone decides.
    op.screen = 1.0;
    std::vector<ShellDesc> shells(static_cast<std::size_t>(ncs));
    // Descriptors are built once per call, so the double loop over shells does not rebuild them
    // for every pair.
    for (i64 s = 1; s <= ncs; ++s)
        shells[static_cast<std::size_t>(s - 1)] = shelldesc(inx, s, basdat.nprims());
    std::vector<double> block(static_cast<std::size_t>(onepair_block_size));
    for (i64 ics = 1; ics <= ncs; ++ics) {
        const ShellDesc& si = shells[static_cast<std::size_t>(ics - 1)];
        for (i64 jcs = 1; jcs <= ics; ++jcs) {
            const ShellDesc& sj = shells[static_cast<std::size_t>(jcs - 1)];
            pairblock(si, basdat, sj, basdat, op, block);
            std::size_t n = 0;
            // The bounds are inclusive: ngc = 0 still gives one pass. The loop order must follow
            // the layout of block, with jj running fastest.
            for (std::int32_t gi = 0; gi <= si.ngc; ++gi)
                for (std::int32_t gj = 0; gj <= sj.ngc; ++gj)
                    for (std::int32_t ii = 0; ii < si.nfun; ++ii) {
                        // first_fun counts from 0 and row from 1. With first_fun = 4, nfun = 3, gi
                        // = 1 and ii = 0, row is 8.
                        const i64 row = i64(si.first_fun) + i64(gi) * si.nfun + ii + 1;
                        // n advances for skipped elements too; otherwise later values would be
                        // taken from the wrong place in block.
                        for (std::int32_t jj = 0; jj < sj.nfun; ++jj, ++n) {
                            const i64 col = i64(sj.first_fun) + i64(gj) * sj.nfun + jj + 1;
                            // A shell paired with itself yields both halves of its block, and only
                            // the lower one is stored. Row 3, column 2 goes to index 3 + 2 - 1 =
                            // 4.
                            if (row >= col)
                                matrix[static_cast<std::size_t>(row * (row - 1) / 2 + col - 1)] = block[n];
                        }
                    }
        }
    }
    if (ncs < 1 || igetival("iprn") != 1)
        return;
    // The integral print level shows every segment's matrix, row by row.
    const int iout = igetival("iout");
    const i64 ncf = igetival("ncf");
    io::write_line(iout, " Matrix from cosmo_inton");
    for (i64 mu = 1; mu <= ncf; ++mu) {
        const std::size_t first = static_cast<std::size_t>(mu * (mu - 1) / 2);
        // Five values go on a line, so row 7 prints as five and then two.
        for (i64 nu = 0; nu < mu; nu += 5) {
            std::string line = "  ";
            // This k is a column counted from 0 and hides the segment number k of the function.
            for (i64 k = nu; k < std::min(mu, nu + 5); ++k)
                line += io::edit_f(matrix[first + static_cast<std::size_t>(k)], 14, 9);
            io::write_line(iout, line);
        }
        io::write_line(iout, "  ");
    }
}

// Precomputes what SegmentSource later reads, so with a file in use it must run before cosmo_pot
// and cosmo_h0. In direct mode there is nothing to store.
void cosmo_surfrep(std::span<double> buffer, std::span<const double> cosurf, const InxTable& inx,
                   const BasdatTable& basdat, i64 nseg, i64 ncs, i64 /*ncf*/, i64 ntri)
{
    const std::string name = onel_name();
    if (direct(name))
        return;
    const int unit = free_channel("cosmo_surfrep");
    // The scratch directory may be shared: the file is the user's own.
    io::open_unit(unit, name, io::Status::Private, io::Form::Unformatted, io::Access::Direct,
                  ntri * static_cast<i64>(sizeof(double)));
    const std::span<double> v = buffer.first(static_cast<std::size_t>(ntri));
    for (i64 k = 1; k <= nseg; ++k) {
        cosmo_inton(k, v, inx, basdat, cosurf, ncs);
        // Record number and segment number are the same, both from 1.
        io::write_direct(unit, k, std::as_bytes(v));
    }
    io::close_unit(unit);
}

// Sums charge over distance for each segment: a charge of 8 at distance 2 and one of 1 at distance
// 4 give 4.25. Unlike most loops here, k and a count from 0.
void cosmo_nucpot(std::span<const double> xyz, std::span<const std::int32_t> charges, std::span<double> phin,
                  std::span<const double> cosurf, i64 natoms, i64 nseg)
{
    for (i64 k = 0; k < nseg; ++k) {
        const double* s = &cosurf[static_cast<std::size_t>(3 * k)];
        double sum = 0.0;
        for (i64 a = 0; a < natoms; ++a) {
            const double* r = &xyz[static_cast<std::size_t>(3 * a)];
            sum += static_cast<double>(charges[static_cast<std::size_t>(a)]) /
                   std::sqrt((s[0] - r[0]) * (s[0] - r[0]) + (s[1] - r[1]) * (s[1] - r[1]) +
                             (s[2] - r[2]) * (s[2] - r[2]));
        }
        phin[static_cast<std::size_t>(k)] = sum;
    }
}

void cosmo_pot(std::span<const double> density, const InxTable& inx, const BasdatTable& basdat,
               std::span<const double> phin, std::span<double> phi, std::span<const double> cosurf,
               std::span<double> buffer, i64 nseg, i64 ncf, i64 ncs, i64 ntri)
{
    // Without segments no integral file is opened, so none needs to exist.
    if (nseg < 1)
        return;
    SegmentSource source("cosmo_pot", buffer, inx, basdat, cosurf, ncs, ntri);
    for (i64 k = 1; k <= nseg; ++k) {
        const std::span<const double> v = source.get(k);
        // The electrons carry negative charge, so their part is subtracted from the nuclear
        // potential. The density must be packed in the same order as the integrals.
        phi[static_cast<std::size_t>(k - 1)] = phin[static_cast<std::size_t>(k - 1)] - packed_trace(density, v, ncf);
    }
}

void cosmo_h0(std::span<double> h0c, std::span<double> buffer, const InxTable& inx, const BasdatTable& basdat,
              std::span<const double> cosurf, std::span<const double> q, double fepsi, i64 nseg, i64 /*ncf*/,
              i64 ncs, i64 ntri)
{
    // Cleared before the early return, so a cavity without segments yields a zero matrix rather
    // than old contents. Only the first ntri elements are touched.
    std::fill(h0c.begin(), h0c.begin() + ntri, 0.0);
    if (nseg < 1)
        return;
    SegmentSource source("cosmo_h0", buffer, inx, basdat, cosurf, ncs, ntri);
    for (i64 k = 1; k <= nseg; ++k) {
        const std::span<const double> v = source.get(k);
        // The minus sign is the electron's charge, matching the subtraction in cosmo_pot; fepsi
        // scales the screening charges here, so q must come in unscaled.
        const double w = -fepsi * q[static_cast<std::size_t>(k - 1)];
        for (i64 i = 0; i < ntri; ++i)
            h0c[static_cast<std::size_t>(i)] += w * v[static_cast<std::size_t>(i)];
    }
}

double cosmo_ener(std::span<const double> phi, std::span<const double> q, double factor, i64 n)
{
    double sum = 0.0;
    for (i64 k = 0; k < n; ++k)
        sum += phi[static_cast<std::size_t>(k)] * q[static_cast<std::size_t>(k)];
    // The half belongs to charges induced by the potential they interact with. With factor 1, phi
    // = (0.2, -0.1) and q = (-0.3, 0.1), the sum is -0.07 and the energy -0.035.
    return n <= 0 ? 0.0 : 0.5 * factor * sum;
}

} // namespace zam
