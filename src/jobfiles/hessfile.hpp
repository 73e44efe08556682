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
// <job>.hess, which a later card or a later run may start from, records
// behind its $end what it belongs to (written by WrJobHESS):
//   $owner                    the atoms it was made for, and the geometry
//   ('Atoms  ',I5)            na, the atoms of the first 3 na centres
//   name charge x y z         one line per atom, bohr, free format
//   $end
#pragma once

#include <cstdint>
#include <optional>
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

// The atoms a Hessian of <job>.hess belongs to, and their geometry.
struct HessOwner {
    std::vector<std::string> names;
    std::vector<double> charges;
    std::vector<double> xyz; // 3 per atom, bohr
};

// WrHESS for <job>.hess, n = 3 na, its owner the first na atoms of
// <job>.coord as it stands (the geometry the matrix was made at). The file
// counts from then on as made by this run.
void WrJobHESS(int type, std::int64_t n, std::span<const double> h);

// The same matrix written again under the header and owner it had (a Hessian
// turned with its molecule into another frame); it keeps whether this run
// made it.
void RewriteJobHESS(std::int64_t n, std::span<const double> h);

// Whether <job>.hess may be used for the first na atoms of <job>.coord as the
// file stands now: empty when it may (this run made it, or it records those
// atoms at the same geometry, or it records no owner at all: a matrix put
// there by hand), else why not ("another molecule", "another geometry").
// `from_earlier_run` tells whether the file was left by an earlier run.
std::string job_hess_mismatch(std::int64_t na, bool& from_earlier_run);

// The header line of <job>.hess ("$hessian approximate", ...); empty when
// there is no such file or it cannot be read.
std::string job_hess_header();

} // namespace zam
