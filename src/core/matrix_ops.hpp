// The algebra of named matrices (core/matrices.hpp): copy and add between
// the six shapes, scaling, products with transposition and accumulation,
// similarity transformation, the trace of a product, transposition, and the
// named-matrix fronts of the eigensolver and the inverter.
//
// Sign rule of the algebra for an antisymmetric (`a`) matrix: the packed value
// at j(j-1)/2 + i, i <= j, is element (i,j) of the upper triangle and element
// (j,i) is its negative. Packed operands are expanded into square temporaries,
// packed and diagonal results packed back, so these conversions decide what a
// packed result receives. Temporaries are ordinary named matrices with fixed
// names ("MxQ27XZb", "QZ24tmpX", "QZ24tmpY", "XYZqg975", "XW7862&z",
// "MX97sqWH", "QZ37tmpY"), removed before the routine returns; a caller must
// not hold a matrix of one of these names.
//
// Every failure ends the run through fatalerr.
#pragma once

#include <cstdint>
#include <string_view>

namespace zam {

// B := A (op 1), B := B + A (op 2), B := B + f A (op 3), converting from the
// shape of A to the shape of B; B keeps its shape, dimensions and storage.
void matmanip(std::string_view a, std::string_view b, int op, double f);
void matcopy(std::string_view a, std::string_view b);
void matadd(std::string_view a, std::string_view b);
void mataddf(std::string_view a, double f, std::string_view b);
// Every stored value of A times f.
void matscal(std::string_view a, double f);

// R := op(A) op(B), or R := R + op(A) op(B) when fc is 'a' or 'A'; op
// transposes when its flag is 't' or 'T'. R may be A or B.
void matmmul2(std::string_view a, std::string_view b, std::string_view r, char fa, char fb, char fc);
// R := A B.
void matmmult(std::string_view a, std::string_view b, std::string_view r);
// R := U^T A U.
void matsimtr(std::string_view a, std::string_view u, std::string_view r);
// Sum over i,j of A(i,j) B(i,j) over the full matrices A and B stand for:
// Tr(A B) when either is symmetric.
double matprodtr(std::string_view a, std::string_view b);

// A := A^T in its own storage (not for a rectangular A).
void matpose(std::string_view a);
// B := A^T, or B := B + A^T when flag is 'a' or 'A'.
void matpose2(std::string_view a, std::string_view b, char flag);

// Eigenvalues (ascending) of the named `q` or `s` matrix into the named `d`
// matrix and eigenvectors into the columns of the named `q` matrix.
void matdiag(std::string_view a, std::string_view eigenvalues, std::string_view eigenvectors);
// Replaces the named `q`, `s` or `d` matrix by its inverse.
void matinv(std::string_view a);

} // namespace zam
