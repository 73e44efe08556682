// Shell maxima and the shell order of the job files.
#include "zamgrid/shells.hpp"

#include <algorithm>

namespace zamgrid {

namespace {

template <typename Measure>
int largest(const Molecule& molecule, Measure measure)
{
    int result = 0;
    for (const Shell& shell : molecule.shells)
        if (shell.type >= 1 && shell.type <= max_shell_type)
            result = std::max(result, measure(shell));
    return result;
}

} // namespace

int get_lmax(const Molecule& molecule)
{
    return largest(molecule, [](const Shell& s) { return shell_l[s.type]; });
}

int get_maxcontr(const Molecule& molecule)
{
    return largest(molecule, [](const Shell& s) { return s.type == 3 ? 2 : s.ngc; });
}

int get_maxprim(const Molecule& molecule)
{
    return largest(molecule, [](const Shell& s) { return s.nprim; });
}

int get_maxcart(const Molecule& molecule)
{
    return largest(molecule, [](const Shell& s) { return cart_count[s.type]; });
}

int get_maxcc(const Molecule& molecule)
{
    return largest(molecule, [](const Shell& s) { return cart_count[s.type] * s.ngc; });
}

void sort_shells(Molecule& molecule)
{
    std::vector<Shell>& shells = molecule.shells;
    const auto atno = [](const Shell& s) { return s.center ? s.center->atno : 0; };
    // The order the main program gives its own shell table, on which the
    // coefficient rows of the orbital files depend; a stable sort keeps
    // equals in block order, then atom order.
    std::stable_sort(shells.begin(), shells.end(), [&](const Shell& first, const Shell& second) {
        if (first.type != second.type)
            return first.type < second.type;
        if (first.nprim != second.nprim)
            return first.nprim > second.nprim;
        return atno(first) > atno(second);
    });
    int nfirst = 1;
    for (Shell& shell : shells) {
        shell.nfirst = nfirst;
        nfirst += shell.size * shell.ngc;
    }
}

} // namespace zamgrid
