// Symmetry-unique atoms (see symatlist.hpp).
#include "hessian/symatlist.hpp"

#include "core/params.hpp"
#include "core/pool.hpp"
#include "gradient/derutil.hpp"
#include "integrals/setup/storage.hpp"

#include <vector>

namespace zam {

// Builds the symmetry-unique atom lists in the work array and publishes where they start. The atom
// images are copied from the work array into a vector, symuniq sorts the atoms into classes, and
// its four results are written to the blocks reserved at the start.
void symatlist(std::int64_t N)
{
    const std::int64_t lists[4] = {getimem(N), getimem(N), getimem(N), getimem(N)};
    const I4View U = i4view(lists[0], N);
    const I4View P = i4view(lists[1], N);
    const I4View K = i4view(lists[2], N);
    const I4View R = i4view(lists[3], N);
    const std::int64_t nsym = named_or_zero("nsym");
    std::vector<std::int32_t> image;
    // Without symmetry operations the image vector stays empty and `SymNuPr1` is not looked up.
    if (nsym > 0) {
        const I4View table = i4view(igetival("SymNuPr1"), N * nsym);
        for (std::int64_t k = 1; k <= N * nsym; ++k)
            image.push_back(table.get(k));
    }
    // The class search has no limit on the number of atoms.
    const SymUnique u = symuniq(N, nsym, image);
    for (std::int64_t i = 1; i <= N; ++i) {
        U.set(i, u.list[std::size_t(i - 1)]);
        P.set(i, u.rep[std::size_t(i - 1)]);
        K.set(i, u.oper[std::size_t(i - 1)]);
        R.set(i, u.pos[std::size_t(i - 1)]);
    }
    // The names hold block positions, not contents, so they are usable only while the four blocks
    // stay reserved.
    setival("natunq", std::int32_t(u.nuniq));
    setival("listunq", std::int32_t(lists[0]));
    setival("listall", std::int32_t(lists[1]));
    setival("listsym", std::int32_t(lists[2]));
    setival("listrea", std::int32_t(lists[3]));
}

} // namespace zam
