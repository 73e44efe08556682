// zamgrid: orbitals, densities and potentials on grids; CHELP(G) charges.
#include <cstdio>

int main(int argc, char** argv)
{
    std::puts(" zamgrid: nothing to do");
    return 0;
}
