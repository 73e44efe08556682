// Component tables, the general product kernel and the selection of the
// generated ones.
#include "zamgrid/prodkern.hpp"

#include "zamgrid/molecule.hpp"

#include <utility>

namespace zamgrid {

namespace {

// Builds the table of Cartesian exponents at compile time and combines per-axis coefficient
// vectors with w into the block of a shell pair. which_intc_prod returns either an entry of
// prod_kernels or intc_prod_general; both have one signature, so the caller need not know which it
// got. The general kernel finds its rows in the table through cart_first and cart_count, so the
// order of the put calls has to agree with those arrays.
constexpr CartExponents make_cart_exponents()
{
    CartExponents t{};
    int at = 0;
    const auto put = [&](int x, int y, int z) {
        t.x[static_cast<std::size_t>(at)] = x;
        t.y[static_cast<std::size_t>(at)] = y;
        t.z[static_cast<std::size_t>(at)] = z;
        ++at;
    };
    put(0, 0, 0);                                   // s
    put(1, 0, 0), put(0, 1, 0), put(0, 0, 1);       // p
    put(0, 0, 0), put(1, 0, 0), put(0, 1, 0), put(0, 0, 1); // l
    put(2, 0, 0), put(0, 2, 0), put(0, 0, 2);       // d: the squares first
    put(1, 1, 0), put(1, 0, 1), put(0, 1, 1);
    // The rows above number 1 + 3 + 4 + 6 = 14, where cart_first places f; f to i add 10 + 15 + 21
    // + 28 = 74 and fill the 88 rows exactly. One put too many would index past the arrays and
    // stop the constant evaluation.
    for (int l = 3; l <= 6; ++l)
        for (int x = l; x >= 0; --x)
            for (int y = l - x; y >= 0; --y)
                put(x, y, l - x - y);
    return t;
}

constexpr CartExponents cart_table = make_cart_exponents();

} // namespace

const CartExponents& cart_exponents()
{
    return cart_table;
}

ProdKernel which_intc_prod(int type_a, int type_b)
{
    const int class_a = prod_class[static_cast<std::size_t>(type_a)];
    // Both class tests have to precede the lookup, since 5 * class_a + class_b is a valid index
    // only for classes up to 4. Types 6 and 2 have classes 4 and 1 and select entry 21.
    if (class_a > 4)
        return intc_prod_general;
    const int class_b = prod_class[static_cast<std::size_t>(type_b)];
    if (class_b > 4)
        return intc_prod_general;
    return prod_kernels[static_cast<std::size_t>(5 * class_a + class_b)];
}

void intc_prod_general(int type_a, int type_b, const double* const* px, const double* const* py,
                       const double* const* pz, const double* w, double* out)
{
    const int off_a = cart_first[static_cast<std::size_t>(type_a)];
    const int off_b = cart_first[static_cast<std::size_t>(type_b)];
    const int na = cart_count[static_cast<std::size_t>(type_a)];
    const int nb = cart_count[static_cast<std::size_t>(type_b)];
    const int stride = shell_l[static_cast<std::size_t>(type_b)] + 1;
    const CartExponents& e = cart_table;
    for (int i = 0; i < na; ++i) {
        const std::size_t ra = static_cast<std::size_t>(off_a + i);
        for (int j = 0; j < nb; ++j) {
            const std::size_t rb = static_cast<std::size_t>(off_b + j);
            struct Axis {
                int degree;
                const double* q;
            };
            // An axis with both exponents 0 has its pointer copied but not followed: the branches
            // below skip axes of degree 0, so such a factor counts as 1.
            Axis ax[3] = {{e.x[ra] + e.x[rb], px[e.x[ra] * stride + e.x[rb]]},
                          {e.y[ra] + e.y[rb], py[e.y[ra] * stride + e.y[rb]]},
                          {e.z[ra] + e.z[rb], pz[e.z[ra] * stride + e.z[rb]]}};
            // Smallest degree first, equal degrees in the order x, y, z, so
            // that the zero tests on the outer levels skip the most work.
            if (ax[1].degree < ax[0].degree)
                std::swap(ax[0], ax[1]);
            // Degrees 2, 1, 0 become 1, 2, 0 by the swap above, then 1, 0, 2 and finally 0, 1, 2
            // here.
            if (ax[2].degree < ax[1].degree) {
                std::swap(ax[1], ax[2]);
                if (ax[1].degree < ax[0].degree)
                    std::swap(ax[0], ax[1]);
            }
            const auto [d1, q1] = ax[0];
            const auto [d2, q2] = ax[1];
            const auto [d3, q3] = ax[2];
            double sum = 0.0;
            // After the sort, d1 > 0 implies that all three degrees are positive, so each branch
            // needs to test only one degree.
            if (d1 > 0) {
                for (int a = 0; a <= d1; ++a) {
                    if (q1[a] == 0.0)
                        continue;
                    for (int b = 0; b <= d2; ++b) {
                        const double t = q1[a] * q2[b];
                        if (t == 0.0)
                            continue;
                        for (int c = 0; c <= d3; ++c)
                            sum += w[a + b + c] * t * q3[c];
                    }
                }
            } else if (d2 > 0) {
                for (int b = 0; b <= d2; ++b) {
                    if (q2[b] == 0.0)
                        continue;
                    for (int c = 0; c <= d3; ++c)
                        sum += w[b + c] * q2[b] * q3[c];
                }
            } else if (d3 > 0) {
                for (int c = 0; c <= d3; ++c)
                    sum += w[c] * q3[c];
            } else {
                // Two s components have degree 0 on all axes, which leaves w[0] alone.
                sum = w[0];
            }
            out[i * nb + j] = sum;
        }
    }
}

} // namespace zamgrid
