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
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zam {

// Writes the n x n matrix h (column by column; only its lower triangle is
// used) to the file `path` under the header of `type` (0 to 4), replacing
// any old content, and closes it. An unknown type is fatal and leaves an
// existing file untouched.
void WrHESS(std::string_view path, int type, std::int64_t n, std::span<const double> h);

} // namespace zam
