// zamgrid: orbitals, densities and potentials on grids; CHELP(G) charges.
#include "zamgrid/program.hpp"

int main(int argc, char** argv)
{
    return zamgrid::zamgrid_main(argc, argv);
}
