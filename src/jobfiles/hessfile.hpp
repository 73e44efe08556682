// The Hessian file: one symmetric matrix of second derivatives as text, the
// one format in which every module hands a Hessian on (<job>.hess, and the
// optimizer's internal-coordinate Hessian <job>.hint).
//
//   header by type            "$hessian", "$hessian approximate", "$hessint",
//                             "$hessprim", "$hessian forcefield"
//   ('Dimension  ',I5)        n
//   row i of the lower triangle, H(i,1) .. H(i,i), free format, each row
//   starting on a new line
//   $end
//
// <job>.hess, which a later card or a later run may start from, has an
// identity beside it (<job>.hess.id, see jobident.hpp): the atoms and the
// geometry it was made at, and whether it was computed, approximated by the
// optimizer or taken from a force field.
#pragma once

#include "jobfiles/reuse.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

// Writes the n x n matrix h (column by column; only its lower triangle is
// used) to the file `path` under the header of `type` (0 to 4), replacing
// any old content, and closes it. An unknown type is fatal and leaves an
// existing file untouched.
void WrHESS(std::string_view path, int type, std::int64_t n, std::span<const double> h);

// WrHESS for <job>.hess (type 0, 1 or 4), and its identity: the atoms and
// geometry of <job>.coord as it stands (the geometry the matrix was made
// at). The two go to the disk as a pair (JobFileWriter). The file counts
// from then on as made by this run.
void WrJobHESS(int type, std::int64_t n, std::span<const double> h);

// The frame <job>.hess was written in, as its identity records it, for the
// geometry card that turns it into the frame of a new <job>.coord:
// - unknown: no identity vouches for the file (it has none, it names other
//   bytes, or there is no file); where it was made cannot be read from it.
// - named: the identity names this molecule (the atoms of <job>.coord as it
//   stands, their charge and multiplicity; for a file taken as given and
//   turned before, the atoms alone); xyz holds the positions it was made at
//   or turned to, the first natoms centres (bohr, atom by atom).
// - other: the identity names another molecule or charge state.
struct JobHessFrame {
    enum class Kind { unknown, named, other };
    Kind kind = Kind::unknown;
    std::vector<double> xyz;
};
JobHessFrame job_hess_frame(std::int64_t natoms);

// The matrix of <job>.hess written again under the header it had, turned
// with its molecule into the frame of <job>.coord, with an identity that
// names that geometry: the one it had, or, for a file no identity vouched
// for, one that records nothing of its origin (unrecorded_origin), so that
// its readers still take it as given.
void RewriteJobHESS(std::int64_t n, std::span<const double> h);

// Why <job>.hess may not be used at the geometry of <job>.coord; empty when
// it may: its identity names this molecule (made by this run) or this
// molecule at this geometry (made by an earlier run), or it has none (a
// matrix put there by hand is taken as given).
// from_earlier_run: the file was not written by this run.
std::string job_hess_mismatch(bool& from_earlier_run);
// The verdict behind it, for a reader of `kind` (hessian: set aside;
// frequency_hessian: refused).
ReuseVerdict job_hess_verdict(ReuseKind kind, bool& from_earlier_run);

// What the identity of <job>.hess says it holds ("computed Hessian",
// "approximate Hessian", "force-field Hessian"); empty when it has none
// that names the file as it is.
std::string job_hess_holds();

} // namespace zam
